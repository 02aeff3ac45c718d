/*
 * Tests the simulated kernel end to end. A driver personality binds CountingDriver only to USB
 * devices with its vendor and product, and the bound driver sits between the device and the HID
 * system. Reports a SimulatedMouse sends pass through the device and driver into LogOutput lines.
 * Detaching a device terminates its driver and releases buttons still held. In threaded mode,
 * reports and property sets meet one at a time on the driver's work queue.
 */
#include "platform/devices/LogOutput.h"
#include "platform/devices/SimulatedMouse.h"
#include "platform/iokit/Kernel.h"
#include "CountingDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using sc::core::make;
using sc::core::Ref;

namespace {

constexpr UInt32 kVendor = 0xF05C;
constexpr UInt32 kProduct = 0x5C01;

// Returns the driver only when exactly one CountingDriver is registered, so a missing binding and
// a duplicate one both read as null.
Ref<CountingDriver> onlyDriver(sc::iokit::Kernel& kernel)
{
    auto found = kernel.registry().copyMatchingServices(*IORegistry::serviceMatching("CountingDriver"));
    return found.size() == 1 ? sc::core::dynamicCast<CountingDriver>(found[0]) : nullptr;
}

} // namespace

TEST(Kernel, APersonalityBindsItsDriverToMatchingDevicesOnly)
{
    sc::devices::LogOutput output;
    sc::iokit::Kernel kernel(IOWorkQueue::Mode::Inline, &output);
    kernel.addDriverPersonality("CountingDriver", kVendor, kProduct);
    std::vector<IOService*> gone;
    kernel.registry().addListener(IORegistry::Notification::Terminate, IORegistry::serviceMatching("CountingDriver"),
                                  [&](IOService* e) { gone.push_back(e); });

    sc::devices::SimulatedMouse other;
    // The product is one above the personality's, so the device attaches but nothing binds to it.
    auto otherDevice = kernel.attachUsbDevice(kVendor, kProduct + 1, 0x100, &other);
    EXPECT_EQ(onlyDriver(kernel), nullptr);

    sc::devices::SimulatedMouse mouse;
    auto device = kernel.attachUsbDevice(kVendor, kProduct, 0x100, &mouse);
    auto driver = onlyDriver(kernel);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->getProvider(), device.get());
    EXPECT_EQ(driver->usbDevice(), device.get());
    EXPECT_EQ(driver->getClient(), kernel.hidSystem());
    auto* vendor = OSDynamicCast(OSNumber, driver->getProperty("idVendor"));
    ASSERT_NE(vendor, nullptr);
    EXPECT_EQ(vendor->unsigned32BitValue(), kVendor);

    // Detaching terminates the driver, which the Terminate listener records once, and clears the
    // driver's usbDevice.
    kernel.detachUsbDevice(device.get());
    EXPECT_EQ(gone, std::vector<IOService*>{driver.get()});
    EXPECT_EQ(onlyDriver(kernel), nullptr);
    EXPECT_EQ(driver->usbDevice(), nullptr);
    EXPECT_EQ(kernel.hidSystem()->getProvider(), kernel.registry().root()); // the HID system stays
}

TEST(Kernel, ReportsReachTheOsThroughTheDriver)
{
    sc::devices::LogOutput output;
    sc::iokit::Kernel kernel(IOWorkQueue::Mode::Inline, &output);
    kernel.addDriverPersonality("CountingDriver", kVendor, kProduct);
    sc::devices::SimulatedMouse mouse;
    auto device = kernel.attachUsbDevice(kVendor, kProduct, 0x100, &mouse);
    mouse.setReportSink([&](std::span<const std::uint8_t> r) { device->deliverInputReport(r); });

    // Press has button bit 0 and motion 5 and 0xFE,0xFF, which is -2 little-endian. Release clears
    // the buttons and has wheel byte 0xFF, one step back, logged as hires -12.
    const std::uint8_t press[] = {0x01, 0, 0, 0, 5, 0, 0xFE, 0xFF};
    const std::uint8_t release[] = {0x00, 0, 0, 0xFF, 0, 0, 0, 0};
    mouse.sendReport(press);
    mouse.sendReport(release);
    EXPECT_EQ(output.lines(), (std::vector<std::string>{"button 1 down", "motion 5 -2", "button 1 up",
                                                  "wheel 0 hires -12"}));

    // Gone with a button held: the OS must not keep it pressed.
    mouse.sendReport(press);
    // Drop the press's lines so the check below sees only what detaching produced. lines() reads
    // the log without emptying it, which the size check after the last send relies on.
    output.takeLines();
    kernel.detachUsbDevice(device.get());
    EXPECT_EQ(output.lines(), std::vector<std::string>{"button 1 up"});
    mouse.sendReport(press); // nobody reads a detached device
    EXPECT_EQ(output.lines().size(), 1u);
}

// Reports from the mouse's thread and property sets from a client's thread meet on the driver's
// work queue: the driver is never entered twice at once, and a set has run when its call returns.
TEST(Kernel, ReportsAndPropertySetsAreSerialisedOnTheDriversQueue)
{
    sc::devices::LogOutput output;
    sc::iokit::Kernel kernel(IOWorkQueue::Mode::Threaded, &output);
    kernel.addDriverPersonality("CountingDriver", kVendor, kProduct);
    sc::devices::SimulatedMouse mouse;
    auto device = kernel.attachUsbDevice(kVendor, kProduct, 0x100, &mouse);
    mouse.setReportSink([&](std::span<const std::uint8_t> r) { device->deliverInputReport(r); });
    auto driver = onlyDriver(kernel);
    ASSERT_NE(driver, nullptr);

    constexpr int kCount = 500;
    std::thread mouseThread([&] {
        // Each report moves 1,1 with no buttons or wheel, so it logs exactly one motion line, 500
        // in all.
        const std::uint8_t move[] = {0, 0, 0, 0, 1, 0, 1, 0};
        for (int i = 0; i < kCount; ++i) mouse.sendReport(move);
    });
    for (int i = 0; i < kCount; ++i) {
        auto properties = make<OSDictionary>();
        properties->set("Sensitivity", OSNumber::int32(i));
        IOReturn status = kIOReturnError;
        // setProperties is called only inside runAction, and so is each read of the driver's
        // counters below, so these are touched on the queue alone.
        driver->runAction([&] { status = driver->setProperties(properties.get()); });
        EXPECT_EQ(status, kIOReturnSuccess);
        int sets = 0;
        driver->runAction([&] { sets = driver->sets; });
        ASSERT_EQ(sets, i + 1); // the set ran before runAction returned
    }
    mouseThread.join();
    int reports = 0;
    driver->runAction([&] { reports = driver->reports; });
    EXPECT_EQ(reports, kCount);
    EXPECT_FALSE(driver->overlapped);
    EXPECT_EQ(output.lines().size(), static_cast<std::size_t>(kCount));
}

TEST(SimulatedMouse, AnswersTheFirmwareRequestBigEndian)
{
    sc::devices::SimulatedMouseIdentity identity;
    // 0x0124 comes back as 0x01 then 0x24, the most significant byte first.
    identity.firmwareVersion = 0x0124;
    sc::devices::SimulatedMouse mouse(identity);
    std::uint8_t reply[2] = {};
    IOUSBDevRequest request;
    request.bmRequestType = 0xA1;
    request.bRequest = 0x01;
    request.wValue = 5;
    request.wLength = 2;
    request.pData = reply;
    EXPECT_EQ(mouse.deviceRequest(request, 5000, 0), kIOReturnSuccess);
    EXPECT_EQ(reply[0], 0x01);
    EXPECT_EQ(reply[1], 0x24);
    EXPECT_EQ(request.wLenDone, 2u);

    request.wValue = 6; // a report this mouse does not have
    EXPECT_EQ(mouse.deviceRequest(request, 5000, 0), kIOReturnUnsupported);
    // Both requests are recorded, the refused one included.
    EXPECT_EQ(mouse.receivedRequests().size(), 2u);
}
