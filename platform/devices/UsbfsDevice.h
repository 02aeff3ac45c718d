#pragma once

#include "UsbBus.h"

#include <linux/usbdevice_fs.h>

#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

namespace sc::devices {

// A device whose interface 0 is claimed through its usbfs node (/dev/bus/usb/BBB/DDD), taken from
// the kernel's driver and given back when this goes.
//
// Its interrupt IN endpoint is read by a thread of its own that waits in the kernel for the next
// finished read (one system call), hands the report on and queues that read again. Several reads
// stay queued, so the endpoint always has one pending while a report is handed on, and no poll
// or empty reap stands between a report and the thread that takes it.
class UsbfsDevice {
public:
    using ReportHandler = std::function<void(std::span<const std::uint8_t> report)>;
    using FailureHandler = std::function<void(UsbResult result)>;

    // Both handlers are called on the reader thread; `failed` at most once, when the endpoint
    // fails or the device goes (never after stopReading began). On failure, null and `result`
    // says why.
    static std::unique_ptr<UsbfsDevice> claim(const std::string& path, std::uint8_t endpoint, std::size_t packetSize,
                                              ReportHandler report, FailureHandler failed, UsbResult& result);
    // Stops reading (waiting for the reader: call stopReading first where that may not end),
    // releases interface 0 and lets the kernel's driver bind it again.
    ~UsbfsDevice();
    UsbfsDevice(const UsbfsDevice&) = delete;
    UsbfsDevice& operator=(const UsbfsDevice&) = delete;

    // Lets the kernel's driver bind interface 0 of a device nobody here claims; one already bound
    // is fine.
    static UsbResult giveBack(const std::string& path);

    // A control transfer, waiting for itself alone (reading goes on meanwhile).
    UsbResult controlTransfer(const UsbSetup& setup, std::span<std::uint8_t> data, unsigned timeoutMs,
                              std::size_t& transferred);

    // Cancels the queued reads and waits, at most `bound`, for the reader to end; false when it
    // did not (the device must then be left alone: the kernel may still write into its reads).
    bool stopReading(std::chrono::milliseconds bound);

    // Reads kept queued on the endpoint.
    static constexpr std::size_t kQueuedReads = 3;
    static constexpr std::size_t kMaxReport = 64;

private:
    UsbfsDevice(int fd, ReportHandler report, FailureHandler failed);

    bool submit(usbdevfs_urb& read);
    void readLoop();
    void discardQueued();
    // Tells of the endpoint's failure, once and only while not stopping, and cancels the rest.
    void fail(UsbResult result);

    const int fd_;
    const ReportHandler report_;
    const FailureHandler failed_;
    std::array<usbdevfs_urb, kQueuedReads> reads_{};
    std::array<std::array<std::uint8_t, kMaxReport>, kQueuedReads> buffers_{};
    std::mutex submitMutex_; // held while stopping_ is set, and while a read is queued unless it is
    std::atomic<bool> stopping_{false};
    std::mutex endedMutex_;
    std::condition_variable endedSignal_;
    bool ended_ = false;
    std::thread reader_;
};

} // namespace sc::devices
