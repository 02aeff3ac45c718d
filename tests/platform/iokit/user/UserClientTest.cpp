/*
 * Runs the user-side IOKit, IOUSB and IOHID calls against an in-process kernel with inline work
 * queues, so each call's effects are done when it returns. The fixture installs an
 * InProcessTransport over its RegistryServer, so every library call reaches the kernel through it,
 * and adds a CountingDriver personality so each attached mouse gets a driver. Tests attach
 * SimulatedMice, look entries up by handle, and serve notification ports with pump. Teardown
 * clears the transport before detaching whatever devices are still attached.
 */
#include "../CountingDriver.h"
#include "platform/core/RunLoop.h"
#include "platform/devices/LogOutput.h"
#include "platform/devices/SimulatedMouse.h"
#include "platform/iokit/Kernel.h"
#include "platform/iokit/user/IOHIDLib.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/IOUSBLib.h"
#include "platform/iokit/user/InProcessTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using sc::core::make;
using sc::core::Ref;

namespace {

// The personality, attach and mouseMatching all use this pair, so every attached mouse gets a
// CountingDriver and is seen by the mouse notifications.
constexpr UInt32 kVendor = 0xF05C;
constexpr UInt32 kProduct = 0x5C01;

// Collects handles until IOIteratorNext returns null; the cap of 100 makes an iterator that never
// ends fail the test instead of looping forever.
std::vector<io_object_t> drain(io_iterator_t iterator)
{
    std::vector<io_object_t> out;
    for (int guard = 0; guard < 100; ++guard) {
        const io_object_t next = IOIteratorNext(iterator);
        if (!next) break;
        out.push_back(next);
    }
    return out;
}

// Builds a new dictionary on each call, so each of the two registrations in the notification test
// gets its own.
CFMutableDictionaryRef mouseMatching()
{
    auto* matching = IOServiceMatching("IOUSBDevice");
    matching->set("idVendor", OSNumber::int32(kVendor));
    matching->set("idProduct", OSNumber::int32(kProduct));
    return matching;
}

// A program's view of an in-process kernel, the way the simulator runs it.
struct UserFixture : ::testing::Test {
    // The personality has to be in place before any attach, or attached mice would get no
    // CountingDriver.
    UserFixture()
    {
        kernel.addDriverPersonality("CountingDriver", kVendor, kProduct);
        sc::iokit::setRegistryTransport(std::make_shared<sc::iokit::InProcessTransport>(server));
    }
    ~UserFixture() override
    {
        sc::iokit::setRegistryTransport(nullptr);
        for (auto& d : devices) kernel.detachUsbDevice(d.get());
    }
    // Keeps the device so the destructor detaches it if the test does not.
    Ref<IOUSBDevice> attach(sc::devices::SimulatedMouse& mouse)
    {
        devices.push_back(kernel.attachUsbDevice(kVendor, kProduct, 0x0102, &mouse));
        return devices.back();
    }
    // Dropping it from the list keeps the destructor from detaching it a second time.
    void detach(const Ref<IOUSBDevice>& device)
    {
        kernel.detachUsbDevice(device.get());
        std::erase(devices, device);
    }
    // Serves what the port has queued; bounded so a missing callback fails instead of hanging.
    void pump(IONotificationPortRef port)
    {
        // Runs the loop with a zero timeout until a pass handles nothing, at most ten passes, then
        // removes the source so the loop is left as it was.
        auto* source = IONotificationPortGetRunLoopSource(port);
        ASSERT_NE(source, nullptr);
        auto& loop = sc::core::RunLoop::current();
        loop.addSource(source);
        for (int i = 0; i < 10; ++i) {
            if (loop.runOnce(std::chrono::milliseconds(0)) != sc::core::RunResult::Handled) break;
        }
        loop.removeSource(source);
    }
    // Returns the first match in registry order, or IO_OBJECT_NULL when nothing matches; the
    // iterator itself is released here.
    io_service_t findOne(const char* className)
    {
        io_iterator_t it = 0;
        EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(className), &it), KERN_SUCCESS);
        auto found = drain(it);
        IOObjectRelease(it);
        return found.empty() ? IO_OBJECT_NULL : found.front();
    }

    // Declaration order matters: the kernel takes the address of output and the server takes the
    // kernel, and members are destroyed in reverse, so the server goes first.
    sc::devices::LogOutput output;
    sc::iokit::Kernel kernel{IOWorkQueue::Mode::Inline, &output};
    sc::iokit::RegistryServer server{kernel};
    std::vector<Ref<IOUSBDevice>> devices;
};

// Handed to the callbacks as refCon; the message and argument vectors grow in step, one entry per
// message.
struct Seen {
    std::vector<io_object_t> added, removed;
    std::vector<UInt32> messages;
    std::vector<void*> arguments;
};

// Also called directly by the test to make the first drain that arms the notification.
void onAdded(void* refCon, io_iterator_t it)
{
    auto& seen = *static_cast<Seen*>(refCon);
    for (auto e : drain(it)) seen.added.push_back(e);
}
void onRemoved(void* refCon, io_iterator_t it)
{
    auto& seen = *static_cast<Seen*>(refCon);
    for (auto e : drain(it)) seen.removed.push_back(e);
}
void onMessage(void* refCon, io_service_t, UInt32 message, void* argument)
{
    auto& seen = *static_cast<Seen*>(refCon);
    seen.messages.push_back(message);
    seen.arguments.push_back(argument);
}

} // namespace

TEST_F(UserFixture, LookupsFindEntriesInRegistryOrderAndHandlesAreCounted)
{
    // Starts at 99 so the next check shows IOMasterPort wrote the default port.
    mach_port_t master = 99;
    ASSERT_EQ(IOMasterPort(MACH_PORT_NULL, &master), KERN_SUCCESS);
    EXPECT_EQ(master, kIOMasterPortDefault);

    sc::devices::SimulatedMouse first, second;
    attach(first);
    attach(second);
    io_iterator_t it = 0;
    // Two mice, so two CountingDriver entries.
    ASSERT_EQ(IOServiceGetMatchingServices(master, IOServiceMatching("CountingDriver"), &it), KERN_SUCCESS);
    auto drivers = drain(it);
    ASSERT_EQ(drivers.size(), 2u);
    // An iterator that is used up keeps answering null.
    EXPECT_EQ(IOIteratorNext(it), IO_OBJECT_NULL);
    IOObjectRelease(it);

    CFMutableDictionaryRef properties = nullptr;
    ASSERT_EQ(IORegistryEntryCreateCFProperties(drivers[0], &properties, kCFAllocatorDefault, 0), KERN_SUCCESS);
    EXPECT_EQ(properties->getAs<OSNumber>("idVendor")->unsigned32BitValue(), kVendor);
    CFRelease(properties);

    // A superclass name matches too; the same entry keeps its handle.
    ASSERT_EQ(IOServiceGetMatchingServices(master, IOServiceMatching("IOUSBHIDDriver"), &it), KERN_SUCCESS);
    EXPECT_EQ(drain(it), drivers);
    IOObjectRelease(it);

    // Two references now: after two releases the handle names nothing.
    EXPECT_EQ(IOObjectRetain(drivers[0]), KERN_SUCCESS);
    // drivers[0] was handed out by two lookups and retained once; the three releases that follow
    // all succeed.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(IOObjectRelease(drivers[0]), KERN_SUCCESS);
    EXPECT_NE(IORegistryEntryCreateCFProperties(drivers[0], &properties, kCFAllocatorDefault, 0), KERN_SUCCESS);
    // Once the handle names nothing, a further release is refused, as is a release of the iterator
    // already released above.
    EXPECT_EQ(IOObjectRelease(drivers[0]), kIOReturnBadArgument);
    EXPECT_EQ(IOObjectRelease(it), kIOReturnBadArgument);
}

TEST_F(UserFixture, MatchingNotificationsCallBackOnlyOnceArmedAndOnTheRunLoop)
{
    sc::devices::SimulatedMouse present, later;
    attach(present);
    Seen seen;
    auto* port = IONotificationPortCreate(kIOMasterPortDefault);
    ASSERT_NE(port, nullptr);
    io_iterator_t added = 0, removed = 0;
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification, mouseMatching(), onAdded, &seen, &added),
              KERN_SUCCESS);
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOTerminatedNotification, mouseMatching(), onRemoved, &seen,
                                               &removed),
              KERN_SUCCESS);

    // Not yet drained: a new device waits in the iterator without a callback.
    auto laterDevice = attach(later);
    // The port is served, but nothing is called back: the notification is not armed until its
    // iterator has been drained once.
    pump(port);
    EXPECT_TRUE(seen.added.empty());

    // Drains both the mouse attached before registering and the one attached after, which arms the
    // notification.
    onAdded(&seen, added); // the first drain: both devices, and the notification is armed
    onRemoved(&seen, removed);
    ASSERT_EQ(seen.added.size(), 2u);

    sc::devices::SimulatedMouse third;
    attach(third);
    // With the notification armed, attach still calls nothing back directly; the callback only
    // runs when the port is served.
    EXPECT_EQ(seen.added.size(), 2u) << "callbacks wait for the run loop";
    pump(port);
    EXPECT_EQ(seen.added.size(), 3u);

    detach(laterDevice);
    pump(port);
    ASSERT_EQ(seen.removed.size(), 1u);
    // The mice were attached in order present, later, third, so the detached later mouse is
    // added[1].
    EXPECT_EQ(seen.removed[0], seen.added[1]);

    // Releasing the iterator ends the notification.
    IOObjectRelease(added);
    sc::devices::SimulatedMouse fourth;
    attach(fourth);
    pump(port);
    EXPECT_EQ(seen.added.size(), 3u);
    IONotificationPortDestroy(port);
}

TEST_F(UserFixture, InterestCarriesEachMessageWordWithANullArgument)
{
    sc::devices::SimulatedMouse mouse;
    attach(mouse);
    const io_service_t driver = findOne("CountingDriver");
    ASSERT_NE(driver, IO_OBJECT_NULL);
    Seen seen;
    auto* port = IONotificationPortCreate(kIOMasterPortDefault);
    io_object_t interest = 0, second = 0;
    ASSERT_EQ(IOServiceAddInterestNotification(port, driver, kIOGeneralInterest, onMessage, &seen, &interest),
              KERN_SUCCESS);
    // Only general interest is accepted; the second iterator is left unset.
    EXPECT_EQ(IOServiceAddInterestNotification(port, driver, "IOBusyInterest", onMessage, &seen, &second),
              kIOReturnUnsupported);

    // 0xFFFFFF00 is negative as an int32, so it checks that the word comes back as the same UInt32
    // after the cast.
    for (UInt32 word : {0x00100400u, 0xFFFFFF00u}) {
        auto properties = make<OSDictionary>();
        properties->set("Echo", OSNumber::int32(static_cast<std::int32_t>(word)));
        // The driver has the dictionary (and has sent its message) when the call returns.
        ASSERT_EQ(IORegistryEntrySetCFProperties(driver, properties.get()), KERN_SUCCESS);
    }
    pump(port);
    EXPECT_EQ(seen.messages, (std::vector<UInt32>{0x00100400u, 0xFFFFFF00u}));
    EXPECT_EQ(seen.arguments, (std::vector<void*>{nullptr, nullptr}));

    // Once the interest is released, the Echo of 7 sent after it reaches no callback, so the count
    // stays at two.
    IOObjectRelease(interest);
    auto properties = make<OSDictionary>();
    properties->set("Echo", OSNumber::int32(7));
    IORegistryEntrySetCFProperties(driver, properties.get());
    pump(port);
    EXPECT_EQ(seen.messages.size(), 2u);
    IONotificationPortDestroy(port);
}

TEST_F(UserFixture, UsbDeviceOpensForOneProgramAndAnswersRequests)
{
    // The firmware version is what the device request below returns; the release number comes from
    // the third argument of attach instead.
    sc::devices::SimulatedMouse mouse({.hardwareVersion = 2, .firmwareVersion = 0x0207});
    attach(mouse);
    const io_service_t device = findOne("IOUSBDevice");
    IOCFPlugInInterface** plugIn = nullptr;
    SInt32 score = 0;
    ASSERT_EQ(IOCreatePlugInInterfaceForService(device, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, &plugIn,
                                                &score),
              KERN_SUCCESS);
    IOObjectRelease(device); // the plug-in holds its own reference
    IOUSBDeviceInterface** usb = nullptr;
    ASSERT_EQ((*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID), reinterpret_cast<LPVOID*>(&usb)),
              S_OK);
    // The plug-in is destroyed once the device interface has been obtained; the interface stays
    // usable until its own Release.
    IODestroyPlugInInterface(plugIn);

    UInt16 vendor = 0, release = 0;
    EXPECT_EQ((*usb)->GetDeviceVendor(usb, &vendor), kIOReturnSuccess);
    EXPECT_EQ((*usb)->GetDeviceReleaseNumber(usb, &release), kIOReturnSuccess);
    EXPECT_EQ(vendor, kVendor);
    EXPECT_EQ(release, 0x0102);

    // Only the first open is refused with this code; the next one succeeds.
    server.refuseNextUsbOpens(1); // as when another program holds the device
    EXPECT_EQ((*usb)->USBDeviceOpen(usb), static_cast<IOReturn>(0xE00002C5));
    ASSERT_EQ((*usb)->USBDeviceOpen(usb), kIOReturnSuccess);

    std::uint8_t reply[2] = {};
    // Request type 0xA1 is device-to-host, so the mouse fills the two-byte buffer; value 5, index
    // 0, length 2.
    IOUSBDevRequest request{0xA1, 0x01, 5, 0, 2, reply, 0};
    EXPECT_EQ((*usb)->DeviceRequest(usb, &request), kIOReturnSuccess);
    // The bytes come most significant first: 0x02 * 256 + 0x07 = 0x0207.
    EXPECT_EQ(reply[0] * 256 + reply[1], 0x0207);
    EXPECT_EQ(request.wLenDone, 2u);

    // A second program would be refused now; closing frees the device again.
    EXPECT_EQ((*usb)->USBDeviceClose(usb), kIOReturnSuccess);
    // Closing twice fails, and a request after closing is refused the same way.
    EXPECT_EQ((*usb)->USBDeviceClose(usb), kIOReturnNotOpen);
    EXPECT_EQ((*usb)->DeviceRequest(usb, &request), kIOReturnNotOpen);
    (*usb)->Release(usb);

    // Wrong identifiers or a non-USB entry get no plug-in.
    EXPECT_NE(IOCreatePlugInInterfaceForService(findOne("IOHIDSystem"), kIOUSBDeviceUserClientTypeID,
                                                kIOCFPlugInInterfaceID, &plugIn, &score),
              KERN_SUCCESS);
    // Asking for the generic plug-in type instead of the USB user-client type is unsupported.
    EXPECT_EQ(IOCreatePlugInInterfaceForService(device, kIOCFPlugInInterfaceID, kIOCFPlugInInterfaceID, &plugIn, &score),
              kIOReturnUnsupported);
}

TEST_F(UserFixture, HidSystemConnectionPostsKeysAndKeepsAcceleration)
{
    const io_service_t hid = findOne("IOHIDSystem");
    io_connect_t connect = 0;
    ASSERT_EQ(IOServiceOpen(hid, mach_task_self(), kIOHIDParamConnectType, &connect), KERN_SUCCESS);
    // A connect type other than the parameter one is refused; the connection is then opened again
    // for the rest of the test.
    EXPECT_NE(IOServiceOpen(hid, mach_task_self(), 7, &connect), KERN_SUCCESS) << "only the parameter connection";
    ASSERT_EQ(IOServiceOpen(hid, mach_task_self(), kIOHIDParamConnectType, &connect), KERN_SUCCESS);

    NXEventData event{};
    event.key.keyCode = 0x08;
    // A repeat of 1 shows as "repeat" in the logged line.
    event.key.repeat = 1;
    EXPECT_EQ(IOHIDPostEvent(connect, NX_KEYDOWN, {}, &event, 0, 0, 0), KERN_SUCCESS);
    event = {};
    event.compound.subType = 8;
    // (7 << 16) | 0x0A00 = 0x00070A00, logged in lower-case hex after subtype 8.
    event.compound.misc.L[0] = (7 << 16) | 0x0A00;
    EXPECT_EQ(IOHIDPostEvent(connect, NX_SYSDEFINED, {}, &event, 2, 0, 0), KERN_SUCCESS);
    // An unknown event type is rejected and logs nothing, so only two lines follow.
    EXPECT_EQ(IOHIDPostEvent(connect, 99, {}, &event, 0, 0, 0), kIOReturnBadArgument);
    const auto lines = output.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "key 0x08 down repeat flags 0x0");
    EXPECT_EQ(lines[1], "system 8 0x00070a00");

    auto key = make<OSString>(kIOHIDMouseAccelerationType);
    EXPECT_EQ(IOHIDSetAccelerationWithKey(connect, key.get(), 1.5), KERN_SUCCESS);
    double value = 0;
    EXPECT_EQ(IOHIDGetAccelerationWithKey(connect, key.get(), &value), KERN_SUCCESS);
    EXPECT_DOUBLE_EQ(value, 1.5);

    EXPECT_EQ(IOServiceClose(connect), KERN_SUCCESS);
    // After IOServiceClose the connection handle is no longer accepted.
    EXPECT_EQ(IOHIDGetAccelerationWithKey(connect, key.get(), &value), kIOReturnBadArgument);
}
