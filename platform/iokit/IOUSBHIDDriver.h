#pragma once

#include "IOMemoryDescriptor.h"
#include "IOUSBDevice.h"
#include "IOWorkQueue.h"

#include <memory>

// The USB HID driver family's base class. Started on a USB device, it reads the device's input
// reports and hands each to handleReport on the driver's serial work queue; its own
// handleReport publishes the report to the HID system on its client chain. Property sets from
// clients run on the same queue (runAction), so a driver's fields are never touched by two
// threads at once.
class IOUSBHIDDriver : public IOService {
public:
    static const OSMetaClass gMetaClass;
    const OSMetaClass* getMetaClass() const override;

    IOUSBHIDDriver();

    // How the next start runs the work queue: threaded (the daemon) or inline (simulator, tests).
    void setWorkQueueMode(IOWorkQueue::Mode mode) noexcept { workQueueMode_ = mode; }

    bool start(IOService* provider) override;
    void stop(IOService* provider) override;
    void runAction(const std::function<void()>& action) override;
    void runActionAsync(std::function<void()> action) override;

    // Given by start, taken away by stop (null). Direct use is for hosts without a queue.
    void setUsbDevice(IOUSBDevice* device);
    IOUSBDevice* usbDevice() const noexcept { return device_.get(); }

    virtual IOReturn handleReport(IOMemoryDescriptor* report, IOHIDReportType reportType = kIOHIDReportTypeInput,
                                  IOOptionBits options = 0);

protected:
    ~IOUSBHIDDriver() override;

private:
    void receiveReport(std::span<const std::uint8_t> report);

    sc::core::Ref<IOUSBDevice> device_;
    IOWorkQueue::Mode workQueueMode_ = IOWorkQueue::Mode::Threaded;
    // Guards the queue's pointer: actions arrive from clients' threads while stop takes it away.
    // Recursive, as an action may ask for another action of the same driver.
    std::recursive_mutex queueMutex_;
    std::unique_ptr<IOWorkQueue> workQueue_;
};
