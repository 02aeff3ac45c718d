// Runs inside the test VM (tests/vm/run-vm.sh): swiftcrest-driverd takes the gadget from the
// kernel's HID driver through libusb and sends its OS input to a real uinput device.

#include "DaemonProcess.h"
#include "VmTestSupport.h"
#include "platform/core/KernelValues.h"
#include "platform/core/RunLoop.h"
#include "platform/iokit/user/IOHIDLib.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/IOUSBLib.h"
#include "platform/iokit/user/SocketTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>

using sc::core::make;
using sc::core::Ref;

using namespace std::chrono_literals;

namespace {

// The driver class name is used for matching notifications and for finding the driver instance
// whose properties are set.
constexpr const char* kDriverClass = "com_kavri_driver_KavriSwiftcrestDusklineDriver";
// The uinput device is found by this name among the input nodes.
constexpr const char* kUinputName = "Swiftcrest virtual input";

std::optional<InputNode> uinputNode()
{
    return findInputNode([](const InputNode& node) { return node.name == kUinputName; });
}

// How many driver instances came and went, told by the registry's notifications.
struct DriverWatch {
    int matched = 0;
    int terminated = 0;
};

// The iterator is drained and each entry is counted and released; draining is what arms the
// notification again, and the guard stops a single call after 100 entries.
void countEntries(void* refCon, io_iterator_t iterator, int DriverWatch::*counter)
{
    for (int guard = 0; guard < 100; ++guard) {
        const io_object_t entry = IOIteratorNext(iterator);
        if (!entry) break;
        ++(static_cast<DriverWatch*>(refCon)->*counter);
        IOObjectRelease(entry);
    }
}

// The pointer-to-member selects which of the two counters a callback raises.
void onMatched(void* refCon, io_iterator_t iterator) { countEntries(refCon, iterator, &DriverWatch::matched); }
void onTerminated(void* refCon, io_iterator_t iterator) { countEntries(refCon, iterator, &DriverWatch::terminated); }

// Runs the run loop until `done` or a real-time bound passes.
template <class Done>
bool runUntil(Done done)
{
    // The condition is checked before each 100 ms slice of the run loop, so it can become true
    // only while notifications are being delivered; false means 20 seconds passed first.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        sc::core::RunLoop::current().runOnce(100ms);
    }
    return true;
}

// Returns the first match, or 0 when the lookup fails or nothing matches; the caller must release
// the result, and the iterator is released here.
io_service_t firstService(const char* className)
{
    io_iterator_t found = 0;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(className), &found) != KERN_SUCCESS) return 0;
    const io_service_t service = IOIteratorNext(found);
    IOObjectRelease(found);
    return service;
}

// A USB device request made as the agent makes it, through the device interface.
IOReturn deviceRequest(IOUSBDevRequest& request)
{
    const io_service_t device = firstService("IOUSBDevice");
    if (!device) return kIOReturnNoDevice;
    IOCFPlugInInterface** plugIn = nullptr;
    SInt32 score = 0;
    // The plug-in interface is only needed to get the device interface, so it is destroyed right
    // after the query; a null result means the interface is not there.
    IOReturn status = IOCreatePlugInInterfaceForService(device, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID,
                                                        &plugIn, &score);
    IOObjectRelease(device);
    if (status != kIOReturnSuccess) return status;
    IOUSBDeviceInterface** usb = nullptr;
    (*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID), reinterpret_cast<LPVOID*>(&usb));
    IODestroyPlugInInterface(plugIn);
    if (!usb) return kIOReturnUnsupported;
    // The request is made only on an opened device and the device is closed right after; Release
    // runs whether or not opening worked.
    status = (*usb)->USBDeviceOpen(usb);
    if (status == kIOReturnSuccess) {
        status = (*usb)->DeviceRequest(usb, &request);
        (*usb)->USBDeviceClose(usb);
    }
    (*usb)->Release(usb);
    return status;
}

IOReturn setDriverProperties(const Ref<OSDictionary>& properties)
{
    const io_service_t driver = firstService(kDriverClass);
    if (!driver) return kIOReturnNoDevice;
    // The properties go to the first driver instance found, through the registry transport.
    const IOReturn status = IORegistryEntrySetCFProperties(driver, properties.get());
    IOObjectRelease(driver);
    return status;
}

IOReturn postKey(UInt32 type, UInt16 keyCode)
{
    const io_service_t hidSystem = firstService("IOHIDSystem");
    io_connect_t connect = 0;
    // The HID parameter connection is opened just for one posted event and closed afterwards.
    IOReturn status = IOServiceOpen(hidSystem, mach_task_self(), kIOHIDParamConnectType, &connect);
    IOObjectRelease(hidSystem);
    if (status != kIOReturnSuccess) return status;
    // Zero-initialising leaves every field but the key code at zero.
    NXEventData data{};
    data.key.keyCode = keyCode;
    status = IOHIDPostEvent(connect, type, IOGPoint{}, &data, 0, 0, 0);
    IOServiceClose(connect);
    return status;
}

// The gadget plugged in and owned by the kernel's HID driver, as a mouse is before the daemon
// starts; then a daemon with real mice and the uinput output.
struct DriverdFixture : ::testing::Test {
    void SetUp() override
    {
        std::string error;
        // Waiting for the kernel's own event node proves the kernel's HID driver owns the mouse
        // before the daemon is started.
        gadget = UsbGadget::create(mouseIdentity(), error);
        ASSERT_TRUE(gadget) << error;
        ASSERT_TRUE(gadget->plug(error)) << error;
        ASSERT_TRUE(devices.waitUntil([] { return kernelMouseNode().has_value(); }, 20s));
        startDaemon();
    }

    void startDaemon()
    {
        // The daemon is started with real devices and uinput as its output.
        daemon = std::make_unique<DaemonProcess>(
            SWIFTCREST_DRIVERD_PATH,
            DaemonProcess::Options{.socket = {}, .maxDescriptors = 0, .arguments = {"--output", "uinput"}, .simulate = false});
        ASSERT_TRUE(daemon->running()) << daemon->diagnostics();
        // Once this is the registry transport, the registry calls in this process go over the
        // daemon's socket.
        auto transport = std::make_shared<sc::iokit::SocketTransport>(daemon->socketPath());
        ASSERT_TRUE(transport->connected()) << transport->error();
        sc::iokit::setRegistryTransport(transport);

        port = IONotificationPortCreate(kIOMasterPortDefault);
        // The port's source must be on this run loop, or runUntil would never see the matching
        // callbacks.
        sc::core::RunLoop::current().addSource(IONotificationPortGetRunLoopSource(port));
        ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification, IOServiceMatching(kDriverClass),
                                                   onMatched, &watch, &matchedIterator),
                  KERN_SUCCESS);
        // The first drain also counts any driver instance that already matched before the
        // notification was added.
        onMatched(&watch, matchedIterator); // arms it
        ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOTerminatedNotification, IOServiceMatching(kDriverClass),
                                                   onTerminated, &watch, &terminatedIterator),
                  KERN_SUCCESS);
        onTerminated(&watch, terminatedIterator);
        // A matched driver instance means the daemon took the mouse; on failure daemonWords stops
        // the daemon to collect what it printed.
        ASSERT_TRUE(runUntil([&] { return watch.matched >= 1; })) << "the daemon did not take the mouse\n"
                                                                  << daemonWords();
        ASSERT_TRUE(devices.waitUntil([] { return uinputNode().has_value(); }, 20s)) << "no uinput device";
        uinput = std::make_unique<EventReader>(uinputNode()->path);
        ASSERT_TRUE(uinput->isOpen());
        ASSERT_TRUE(reportsFlow()) << daemonWords();
    }

    // The daemon drops what its reader takes before the mouse's driver has started, which may
    // be after the uinput device appeared: motion is sent until one comes out of uinput.
    bool reportsFlow()
    {
        // Each attempt sends a motion report with byte 4 set to 1 and waits 2 s for a frame; a
        // report the gadget could not deliver ends the attempts at once.
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (!gadget->sendReport({0, 0, 0, 0, 0x01, 0, 0, 0}, 10s)) return false;
            if (!uinput->nextFrame(2s).empty()) return true;
        }
        return false;
    }

    // All the daemon said, once it is stopped: for a failure's message.
    std::string daemonWords()
    {
        // The daemon is stopped first so its diagnostics are complete.
        daemon->stop();
        return daemon->diagnostics();
    }

    // Stops talking to the daemon; it goes on running.
    void disconnect()
    {
        // A null port makes a repeated call do nothing. The iterators are released before their
        // port is destroyed, and clearing the transport stops further registry calls from reaching
        // the daemon.
        if (!port) return;
        IOObjectRelease(matchedIterator);
        IOObjectRelease(terminatedIterator);
        IONotificationPortDestroy(port);
        port = nullptr;
        sc::iokit::setRegistryTransport(nullptr);
    }

    void TearDown() override
    {
        disconnect();
        // Each case ends by expecting the daemon to exit with status 0 on stop.
        if (daemon && daemon->pid() > 0) {
            EXPECT_EQ(daemon->stop(), 0) << "SIGTERM ends the daemon cleanly\n" << daemon->diagnostics();
        }
    }

    DeviceEvents devices;
    std::unique_ptr<UsbGadget> gadget;
    std::unique_ptr<DaemonProcess> daemon;
    std::unique_ptr<EventReader> uinput;
    IONotificationPortRef port = nullptr;
    io_iterator_t matchedIterator = 0;
    io_iterator_t terminatedIterator = 0;
    DriverWatch watch;
};

using DriverdMouse = DriverdFixture;
using DriverdLifecycle = DriverdFixture;

void expectBackWithTheKernel(DeviceEvents& devices, UsbGadget& gadget)
{
    std::optional<InputNode> node;
    // The node is caught inside the wait so the reader below opens the node that was found; a
    // left-button press must then come out there, which shows the kernel is reading the mouse
    // again.
    ASSERT_TRUE(devices.waitUntil([&] { return (node = kernelMouseNode()).has_value(); }, 20s))
        << "the mouse's own event node did not come back";
    EventReader reader(node->path);
    ASSERT_TRUE(gadget.sendReport({0x01, 0, 0, 0, 0, 0, 0, 0}, 10s));
    EXPECT_EQ(reader.nextFrame(10s), (std::vector<InputEvent>{{EV_KEY, BTN_LEFT, 1}}));
}

} // namespace

TEST_F(DriverdMouse, TheDaemonTakesTheMouseAsksItsFirmwareAndSendsOneSettingsWord)
{
    EXPECT_FALSE(kernelMouseNode()) << "the kernel's HID driver still has the mouse";

    auto settings = make<OSDictionary>();
    // The settings are set through the driver's properties; the single settings word the gadget
    // must receive is compared byte for byte below.
    for (auto [key, value] : {std::pair{"Resolution", 1}, {"PollingRate", 0}, {"GlowLogoOn", 1}, {"ScrollLightOn", 1},
                              {"ProfileNumber", 2}, {"DeviceVersion", 2}}) {
        settings->set(key, OSNumber::int32(value));
    }
    ASSERT_EQ(setDriverProperties(settings), kIOReturnSuccess);

    std::uint8_t version[2] = {};
    // 0xA1 is a class request from device to host addressed to an interface; the gadget answers
    // its two bytes with 02 07.
    IOUSBDevRequest firmware{.bmRequestType = 0xA1, .bRequest = 0x01, .wValue = 5, .wIndex = 0, .wLength = 2,
                             .pData = version, .wLenDone = 0};
    ASSERT_EQ(deviceRequest(firmware), kIOReturnSuccess);
    EXPECT_EQ(firmware.wLenDone, 2u);
    EXPECT_EQ(version[0], 0x02);
    EXPECT_EQ(version[1], 0x07);

    // Every class request the gadget saw since the kernel's HID driver let it go.
    std::vector<ControlRequest> settingsWords, firmwareRequests;
    // Under the HID class codes, 0x09 is SET_REPORT and 0x01 is GET_REPORT; exactly one of each
    // must have reached the gadget.
    for (const auto& request : gadget->requests()) {
        if (request.isClass() && request.request == 0x09) settingsWords.push_back(request);
        if (request.isClass() && request.request == 0x01) firmwareRequests.push_back(request);
    }
    ASSERT_EQ(settingsWords.size(), 1u);
    EXPECT_EQ(settingsWords[0].text(), "0x21 0x09 wValue 0x0010 wIndex 0x0000 wLength 4 data 03 03 02 03");
    ASSERT_EQ(firmwareRequests.size(), 1u);
    EXPECT_EQ(firmwareRequests[0].text(), "0xa1 0x01 wValue 0x0005 wIndex 0x0000 wLength 2");

    // The same settings again are not sent again.
    ASSERT_EQ(setDriverProperties(settings), kIOReturnSuccess);
    ASSERT_EQ(deviceRequest(firmware), kIOReturnSuccess);
    const auto all = gadget->requests();
    // After the same settings are set a second time, the count of 0x09 requests stays at one.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const ControlRequest& r) { return r.request == 0x09; }), 1);
}

TEST_F(DriverdMouse, ReportsComeOutOfTheUinputDeviceAsTheDriverRemapsAndScalesThem)
{
    // The primary and secondary inputs swapped; motion doubled; the wheel at the default speed
    // (one notch a notch).
    // Map types of the seven inputs: menu, click, pass-through (three), scroll up, scroll down.
    auto mappings = make<OSArray>();
    // One single-byte OSData is made per input, in the order that the comment above lists.
    for (int type : {0x01, 0x00, 0x09, 0x09, 0x09, 0x0A, 0x0B}) {
        mappings->append(make<OSData>(std::vector<std::uint8_t>{static_cast<std::uint8_t>(type)}));
    }
    auto properties = make<OSDictionary>();
    properties->set("ButtonMappings", mappings);
    properties->set("Sensitivity", OSNumber::int32(0x140000));
    properties->set("ScrollWheelSpeed", OSNumber::int32(0xA0000));
    ASSERT_EQ(setDriverProperties(properties), kIOReturnSuccess);

    struct Case {
        const char* what;
        UsbGadget::Report report;
        std::vector<InputEvent> events;
    };
    // Bytes 4-5 and 6-7 carry X and Y: 03 00 is 3 and FE FF is -2, which doubled gives 6 and -4. A
    // wheel byte of 1 gives one REL_WHEEL step and 120 hi-res units.
    const Case cases[] = {
        {"the primary input gives the secondary button", {0x01, 0, 0, 0, 0, 0, 0, 0}, {{EV_KEY, BTN_RIGHT, 1}}},
        {"and lets it go", {0x00, 0, 0, 0, 0, 0, 0, 0}, {{EV_KEY, BTN_RIGHT, 0}}},
        {"the secondary input gives the primary button", {0x02, 0, 0, 0, 0, 0, 0, 0}, {{EV_KEY, BTN_LEFT, 1}}},
        {"motion doubled, the button still held",
         {0x02, 0, 0, 0, 0x03, 0x00, 0xFE, 0xFF},
         {{EV_REL, REL_X, 6}, {EV_REL, REL_Y, -4}}},
        {"released", {0x00, 0, 0, 0, 0, 0, 0, 0}, {{EV_KEY, BTN_LEFT, 0}}},
        {"one wheel notch", {0x00, 0, 0, 0x01, 0, 0, 0, 0}, {{EV_REL, REL_WHEEL, 1}, {EV_REL, REL_WHEEL_HI_RES, 120}}},
    };
    // Each report must produce exactly one frame, in order, before the next report is sent.
    for (const auto& c : cases) {
        ASSERT_TRUE(gadget->sendReport(c.report, 10s)) << c.what << ": the daemon did not read the report";
        EXPECT_EQ(uinput->nextFrame(10s), c.events) << c.what;
    }
}

// The interrupt reads the virtual bus's host controller has queued for the mouse's endpoint.
int queuedInterruptReads()
{
    // Each line in dummy_hcd's urbs file with in-int is an interrupt IN transfer that is still
    // queued.
    std::ifstream urbs("/sys/devices/platform/dummy_hcd.0/urbs");
    int queued = 0;
    for (std::string line; std::getline(urbs, line);) {
        if (line.find("in-int") != std::string::npos) ++queued;
    }
    return queued;
}

TEST_F(DriverdMouse, ReportsSentBackToBackAllComeOutInOrderAndTheEndpointKeepsReadsQueued)
{
    // The endpoint is never without a read: while one report is on its way to uinput, the next
    // is taken by another read already queued.
    EXPECT_GE(queuedInterruptReads(), 2);
    // All twelve reports, alternating press and release, are sent before any frame is read, so
    // each must come out in the order it was sent.
    constexpr int kReports = 12;
    for (int i = 0; i < kReports; ++i) {
        const auto buttons = static_cast<std::uint8_t>(i % 2 == 0 ? 0x01 : 0x00);
        ASSERT_TRUE(gadget->sendReport({buttons, 0, 0, 0, 0, 0, 0, 0}, 10s)) << "report " << i;
    }
    for (int i = 0; i < kReports; ++i) {
        EXPECT_EQ(uinput->nextFrame(10s), (std::vector<InputEvent>{{EV_KEY, BTN_LEFT, i % 2 == 0 ? 1 : 0}}))
            << "report " << i;
    }
    EXPECT_GE(queuedInterruptReads(), 2);
}

TEST_F(DriverdMouse, AKeyPostedThroughTheHidSystemComesOutAsAKeyEvent)
{
    ASSERT_EQ(postKey(NX_KEYDOWN, 0x00), kIOReturnSuccess); // the virtual key of A
    EXPECT_EQ(uinput->nextFrame(10s), (std::vector<InputEvent>{{EV_KEY, KEY_A, 1}}));
    ASSERT_EQ(postKey(NX_KEYUP, 0x00), kIOReturnSuccess);
    EXPECT_EQ(uinput->nextFrame(10s), (std::vector<InputEvent>{{EV_KEY, KEY_A, 0}}));
}

// An unplug must be seen as a terminated instance and a replug as a new match. reportsFlow is
// called again because the daemon drops reports read before the driver has started.
TEST_F(DriverdLifecycle, UnplugAndReplugAreFollowed)
{
    std::string error;
    ASSERT_TRUE(gadget->unplug(error)) << error;
    ASSERT_TRUE(runUntil([&] { return watch.terminated >= 1; })) << daemonWords();
    const int matchedBefore = watch.matched;
    ASSERT_TRUE(gadget->plug(error)) << error;
    ASSERT_TRUE(runUntil([&] { return watch.matched > matchedBefore; })) << daemonWords();
    ASSERT_TRUE(reportsFlow()) << daemonWords();
    ASSERT_TRUE(gadget->sendReport({0x01, 0, 0, 0, 0, 0, 0, 0}, 10s));
    EXPECT_EQ(uinput->nextFrame(10s), (std::vector<InputEvent>{{EV_KEY, BTN_LEFT, 1}}));
    ASSERT_TRUE(gadget->sendReport({0x00, 0, 0, 0, 0, 0, 0, 0}, 10s));
    EXPECT_EQ(uinput->nextFrame(10s), (std::vector<InputEvent>{{EV_KEY, BTN_LEFT, 0}}));
}

TEST_F(DriverdLifecycle, AnEndpointErrorDetachesTheMouseBackToTheKernelAndTheDaemonGoesOn)
{
    // A halted endpoint must end the driver instance, while IOHIDSystem can still be found through
    // the daemon.
    ASSERT_TRUE(gadget->haltEndpoint());
    ASSERT_TRUE(runUntil([&] { return watch.terminated >= 1; })) << daemonWords();
    const io_service_t hidSystem = firstService("IOHIDSystem");
    EXPECT_NE(hidSystem, 0u) << "the daemon still serves";
    IOObjectRelease(hidSystem);
    // The kernel's HID driver clears the halt and reads the mouse again.
    expectBackWithTheKernel(devices, *gadget);
}

TEST_F(DriverdLifecycle, AtACleanExitTheMouseGoesBackToTheKernel)
{
    // The notifications and transport are dropped first so that nothing talks to the daemon while
    // it exits.
    disconnect();
    EXPECT_EQ(daemon->stop(), 0) << daemon->diagnostics();
    expectBackWithTheKernel(devices, *gadget);
}

TEST_F(DriverdLifecycle, AfterSigkillReleaseDevicesGivesTheMouseBack)
{
    disconnect();
    // A SIGKILL ends the daemon before it can give the mouse back, so the kernel's node must stay
    // absent until --release-devices has run; std::system returns 0 only if that command exits
    // with 0 within the 30 s timeout.
    ASSERT_EQ(::kill(daemon->pid(), SIGKILL), 0);
    daemon->stop(); // reaps it
    EXPECT_FALSE(kernelMouseNode()) << "the mouse came back without being given back";
    const std::string release = std::string("timeout 30 ") + SWIFTCREST_DRIVERD_PATH + " --release-devices";
    ASSERT_EQ(std::system(release.c_str()), 0);
    expectBackWithTheKernel(devices, *gadget);
}
