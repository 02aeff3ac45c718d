#include "UsbfsDevice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sc::devices {
namespace {

constexpr unsigned kInterface = 0;

UsbResult resultOfErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ESHUTDOWN: return UsbResult::NoDevice;
    case ETIMEDOUT: return UsbResult::Timeout;
    case EPIPE: return UsbResult::Stall;
    case EACCES:
    case EPERM: return UsbResult::Access;
    case EBUSY: return UsbResult::Busy;
    default: return UsbResult::Failed;
    }
}

// Lets the kernel's driver bind the interface again: bound now, or already bound before.
UsbResult giveToKernel(int fd)
{
    usbdevfs_ioctl connect{};
    connect.ifno = kInterface;
    connect.ioctl_code = USBDEVFS_CONNECT;
    const int bound = ioctl(fd, USBDEVFS_IOCTL, &connect);
    if (bound > 0 || (bound < 0 && errno == EBUSY)) return UsbResult::Ok;
    return bound == 0 ? UsbResult::Failed : resultOfErrno(errno); // 0: no driver took it
}

} // namespace

std::unique_ptr<UsbfsDevice> UsbfsDevice::claim(const std::string& path, std::uint8_t endpoint,
                                                std::size_t packetSize, ReportHandler report, FailureHandler failed,
                                                UsbResult& result)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        result = resultOfErrno(errno);
        return nullptr;
    }
    // The kernel's HID driver lets go of the interface as we take it, in one step; another
    // program's claim is left alone (and refuses ours).
    usbdevfs_disconnect_claim take{};
    take.interface = kInterface;
    take.flags = USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER;
    std::strncpy(take.driver, "usbfs", sizeof take.driver - 1);
    if (ioctl(fd, USBDEVFS_DISCONNECT_CLAIM, &take) != 0) {
        result = resultOfErrno(errno);
        giveToKernel(fd);
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<UsbfsDevice> device(new UsbfsDevice(fd, std::move(report), std::move(failed)));
    const int length = static_cast<int>(std::clamp<std::size_t>(packetSize, 1, kMaxReport));
    std::size_t queued = 0;
    for (std::size_t i = 0; i < kQueuedReads; ++i) {
        usbdevfs_urb& read = device->reads_[i];
        read.type = USBDEVFS_URB_TYPE_INTERRUPT;
        read.endpoint = endpoint;
        read.buffer = device->buffers_[i].data();
        read.buffer_length = length;
        if (!device->submit(read)) break;
        ++queued;
    }
    if (queued < kQueuedReads) {
        result = resultOfErrno(errno);
        // What was queued is given up with the descriptor; nobody has read it.
        device->discardQueued();
        for (std::size_t reaped = 0; reaped < queued;) {
            usbdevfs_urb* done = nullptr;
            if (ioctl(fd, USBDEVFS_REAPURB, &done) == 0) ++reaped;
            else if (errno != EINTR) break;
        }
        return nullptr;
    }
    device->reader_ = std::thread([raw = device.get()] { raw->readLoop(); });
    result = UsbResult::Ok;
    return device;
}

UsbResult UsbfsDevice::giveBack(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return resultOfErrno(errno);
    const UsbResult result = giveToKernel(fd);
    ::close(fd);
    return result;
}

UsbfsDevice::UsbfsDevice(int fd, ReportHandler report, FailureHandler failed)
    : fd_(fd), report_(std::move(report)), failed_(std::move(failed))
{
}

UsbfsDevice::~UsbfsDevice()
{
    if (reader_.joinable()) {
        discardQueued();
        reader_.join();
    }
    unsigned interface = kInterface;
    ioctl(fd_, USBDEVFS_RELEASEINTERFACE, &interface);
    giveToKernel(fd_);
    ::close(fd_);
}

bool UsbfsDevice::submit(usbdevfs_urb& read)
{
    std::lock_guard lock(submitMutex_);
    if (stopping_) {
        errno = ECANCELED;
        return false;
    }
    return ioctl(fd_, USBDEVFS_SUBMITURB, &read) == 0;
}

void UsbfsDevice::discardQueued()
{
    std::lock_guard lock(submitMutex_);
    stopping_ = true;
    // A read already finished is refused (EINVAL): the reader reaps it anyway.
    for (auto& read : reads_) ioctl(fd_, USBDEVFS_DISCARDURB, &read);
}

bool UsbfsDevice::stopReading(std::chrono::milliseconds bound)
{
    discardQueued();
    std::unique_lock lock(endedMutex_);
    return endedSignal_.wait_for(lock, bound, [this] { return ended_; });
}

void UsbfsDevice::readLoop()
{
    std::size_t queued = kQueuedReads;
    bool failed = false;
    while (queued > 0) {
        usbdevfs_urb* done = nullptr;
        if (ioctl(fd_, USBDEVFS_REAPURB, &done) != 0) {
            if (errno == EINTR) continue;
            // Nothing left to reap: the device is gone, and its reads with it.
            if (!failed) fail(resultOfErrno(errno));
            break;
        }
        --queued;
        if (failed || stopping_) continue;
        if (done->status == 0) {
            // Handed on first: the other queued reads take the reports that come meanwhile, and
            // the report needs no copy since its read is queued again only afterwards.
            report_(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(done->buffer),
                                                  static_cast<std::size_t>(done->actual_length)));
            if (submit(*done)) {
                ++queued;
                continue;
            }
            if (errno == ECANCELED) continue; // stopping
        }
        // The endpoint failed (a stall, an error, the device going): nothing more is read.
        failed = true;
        fail(resultOfErrno(done->status == 0 ? errno : -done->status));
    }
    std::lock_guard lock(endedMutex_);
    ended_ = true;
    endedSignal_.notify_all();
}

void UsbfsDevice::fail(UsbResult result)
{
    std::lock_guard lock(submitMutex_);
    if (stopping_) return; // stopped on purpose: nobody is told
    failed_(result);
    stopping_ = true;
    for (auto& read : reads_) ioctl(fd_, USBDEVFS_DISCARDURB, &read);
}

UsbResult UsbfsDevice::controlTransfer(const UsbSetup& setup, std::span<std::uint8_t> data, unsigned timeoutMs,
                                       std::size_t& transferred)
{
    transferred = 0;
    usbdevfs_ctrltransfer control{};
    control.bRequestType = setup.requestType;
    control.bRequest = setup.request;
    control.wValue = setup.value;
    control.wIndex = setup.index;
    control.wLength = static_cast<std::uint16_t>(data.size());
    control.timeout = timeoutMs;
    control.data = data.data();
    const int done = ioctl(fd_, USBDEVFS_CONTROL, &control);
    if (done < 0) return resultOfErrno(errno);
    transferred = static_cast<std::size_t>(done);
    return UsbResult::Ok;
}

} // namespace sc::devices
