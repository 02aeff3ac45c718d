#include "IOUSBHIDDriver.h"

#include "IOHIDSystem.h"

#include <algorithm>
#include <array>

const OSMetaClass IOUSBHIDDriver::gMetaClass("IOUSBHIDDriver", &IOService::gMetaClass,
                                             []() -> OSObject* { return new IOUSBHIDDriver; });

const OSMetaClass* IOUSBHIDDriver::getMetaClass() const { return &gMetaClass; }

IOUSBHIDDriver::IOUSBHIDDriver() = default;
IOUSBHIDDriver::~IOUSBHIDDriver() = default;

namespace {
// Longest input report taken from a device; longer ones are cut to this.
constexpr std::size_t kMaxInputReport = 64;
} // namespace

bool IOUSBHIDDriver::start(IOService* provider)
{
    auto* device = OSDynamicCast(IOUSBDevice, provider);
    if (!device) return false;
    {
        std::lock_guard lock(queueMutex_);
        if (workQueue_) return false;
        workQueue_ = std::make_unique<IOWorkQueue>(workQueueMode_);
        workQueue_->runSync([&] { device_ = sc::core::Ref<IOUSBDevice>::retain(device); });
    }
    device->setInputReportReceiver([this](std::span<const std::uint8_t> report) { receiveReport(report); });
    return true;
}

void IOUSBHIDDriver::stop(IOService* provider)
{
    if (auto* device = OSDynamicCast(IOUSBDevice, provider)) device->setInputReportReceiver(nullptr);
    IOWorkQueue* queue = nullptr;
    {
        std::lock_guard lock(queueMutex_);
        queue = workQueue_.get();
    }
    if (!queue) return;
    // Not under the lock: the work under way may wait on the mouse, and clients' actions queue
    // meanwhile rather than wait for it.
    queue->runSync([&] { device_ = nullptr; });
    {
        // Without a device what is still queued asks nothing of the mouse, and actions that come
        // later, run at once, cannot overlap it.
        std::lock_guard lock(queueMutex_);
        workQueue_.reset(); // runs what is still queued, then stops
    }
    for (IOService* entry = getClient(); entry; entry = entry->getClient()) {
        if (auto* hidSystem = OSDynamicCast(IOHIDSystem, entry)) hidSystem->forgetSender(this);
    }
}

void IOUSBHIDDriver::runAction(const std::function<void()>& action)
{
    std::unique_lock lock(queueMutex_);
    if (workQueue_) {
        workQueue_->runSync(action);
    } else {
        lock.unlock();
        action();
    }
}

void IOUSBHIDDriver::runActionAsync(std::function<void()> action)
{
    std::unique_lock lock(queueMutex_);
    if (workQueue_) {
        workQueue_->runAsync(std::move(action));
    } else {
        lock.unlock();
        action();
    }
}

void IOUSBHIDDriver::receiveReport(std::span<const std::uint8_t> report)
{
    if (!workQueue_) return;
    // The device's buffer is reused for the next report: the queue gets a copy.
    std::array<std::uint8_t, kMaxInputReport> copy{};
    const std::size_t length = std::min(report.size(), copy.size());
    std::copy_n(report.begin(), length, copy.begin());
    // No reference is taken: stop drains the queue before the driver can go away, and a
    // reference released on the queue's own thread could not join that thread.
    // On the bus's event thread when the queue is idle: a report then costs no thread wake-up.
    workQueue_->runHereOrAsync([this, copy, length]() mutable {
        IOMemoryDescriptor descriptor(std::span<std::uint8_t>(copy.data(), length));
        handleReport(&descriptor, kIOHIDReportTypeInput, 0);
    });
}

void IOUSBHIDDriver::setUsbDevice(IOUSBDevice* device)
{
    device_ = sc::core::Ref<IOUSBDevice>::retain(device);
}

IOReturn IOUSBHIDDriver::handleReport(IOMemoryDescriptor* report, IOHIDReportType reportType, IOOptionBits)
{
    if (!report) return kIOReturnBadArgument;
    if (reportType != kIOHIDReportTypeInput) return kIOReturnUnsupported;
    for (IOService* entry = getClient(); entry; entry = entry->getClient()) {
        if (auto* hidSystem = OSDynamicCast(IOHIDSystem, entry)) return hidSystem->dispatchReport(this, report->bytes());
    }
    return kIOReturnNotAttached;
}
