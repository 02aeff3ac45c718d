/*
 * Runs UsbMouseSource against a scripted bus and an in-process kernel. The source claims only
 * devices with the given vendor and product and publishes an IOUSBDevice entry for each, which the
 * registered driver matches. It then hands reports to that driver, whose output LogOutput records
 * as text lines. ScriptedBus plays the hardware: it plugs, unplugs and fails devices, delivers
 * reports to claimed devices only, and answers and records control transfers. The fixture builds
 * the source only in start() and captures its log in a memory stream.
 */
#include "Driver/KavriSwiftcrestDusklineDriver.h"
#include "platform/devices/LogOutput.h"
#include "platform/devices/UsbMouseSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <set>
#include <thread>

using sc::devices::UsbBus;
using sc::devices::UsbBusListener;
using sc::devices::UsbDeviceDescription;
using sc::devices::UsbMouseSource;
using sc::devices::UsbResult;
using sc::devices::UsbSetup;

namespace {

constexpr std::uint16_t kVendor = 0xF05C;
constexpr std::uint16_t kProduct = 0x5C01;
// Two mice of the wanted product with different release numbers, so entryOf can tell their entries
// apart, and two near misses that must not be claimed.
const UsbDeviceDescription kMouseA{sc::devices::usbDeviceName(1, 4), kVendor, kProduct, 0x0102};
const UsbDeviceDescription kMouseB{sc::devices::usbDeviceName(2, 7), kVendor, kProduct, 0x0103};
const UsbDeviceDescription kOtherProduct{sc::devices::usbDeviceName(1, 5), kVendor, kProduct + 1, 0x0100};
const UsbDeviceDescription kOtherVendor{sc::devices::usbDeviceName(1, 6), kVendor + 1, kProduct, 0x0100};

// A bus played by the test: it plugs and unplugs devices, sends their reports, answers control
// transfers and keeps a record of what the source asked of it.
class ScriptedBus final : public UsbBus {
public:
    // One recorded control transfer; data is kept only for host-to-device requests, while
    // device-to-host requests record an empty vector.
    struct Transfer {
        std::uint64_t device;
        UsbSetup setup;
        std::vector<std::uint8_t> data; // host to device: what went out
        unsigned timeoutMs;
    };

    // Announces every device already present, so the source sees mice attached before it started.
    bool start(UsbBusListener* newListener, std::string&) override
    {
        listener = newListener;
        for (const auto& device : present) listener->deviceArrived(device);
        return true;
    }
    void stop() override
    {
        listener = nullptr;
        ++stops;
    }
    std::vector<UsbDeviceDescription> devices() override { return present; }
    // A device listed in claimRefusals fails with that result and is not added to claimed.
    UsbResult claim(std::uint64_t device) override
    {
        auto refused = claimRefusals.find(device);
        if (refused != claimRefusals.end()) return refused->second;
        claimed.insert(device);
        return UsbResult::Ok;
    }
    UsbResult controlTransfer(std::uint64_t device, const UsbSetup& setup, std::span<std::uint8_t> data,
                              unsigned timeoutMs, std::size_t& transferred) override
    {
        // The lock guards the transfer record and the hold flags, which both the test thread and a
        // caller thread touch.
        std::unique_lock lock(mutex);
        transfers.push_back({device, setup, {}, timeoutMs});
        // Under the USB standard, bit 0x80 of the request type set means device to host. So only
        // outgoing data is recorded here, and only incoming requests get the reply copied in
        // below.
        if ((setup.requestType & 0x80) == 0) transfers.back().data.assign(data.begin(), data.end());
        // For the held device, the transfer signals through held that it is waiting, then blocks
        // until the test clears holding; wait_for gives up the lock meanwhile so the test can set
        // the flag.
        if (device == heldDevice) {
            held = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return !holding; });
        }
        // At most the buffer's size is copied: a 2-byte reply into a 4-byte buffer reports 2
        // transferred.
        transferred = std::min(data.size(), reply.size());
        if ((setup.requestType & 0x80) != 0) std::copy_n(reply.begin(), transferred, data.begin());
        return transferResult;
    }
    void release(std::uint64_t device) override
    {
        claimed.erase(device);
        released.push_back(device);
    }
    UsbResult giveBack(std::uint64_t device) override
    {
        givenBack.push_back(device);
        // kMouseB refuses to be given back, which
        // ReleaseDevicesGivesBackOurMiceOnlyAndSaysWhichFailed relies on.
        return device == kMouseB.device ? UsbResult::Access : UsbResult::Ok;
    }

    void plug(const UsbDeviceDescription& device)
    {
        present.push_back(device);
        if (listener) listener->deviceArrived(device);
    }
    void unplug(std::uint64_t device)
    {
        std::erase_if(present, [&](const auto& d) { return d.device == device; });
        if (listener) listener->deviceLeft(device);
    }
    void send(std::uint64_t device, std::span<const std::uint8_t> report)
    {
        // Reports for unclaimed devices are dropped, so a refused or released mouse delivers
        // nothing.
        if (listener && claimed.count(device)) listener->reportReceived(device, report);
    }
    void failRead(std::uint64_t device, UsbResult result)
    {
        if (listener) listener->readFailed(device, result);
    }
    // Returns and clears the record under the lock, so each check sees only the transfers made
    // since the previous call.
    std::vector<Transfer> takeTransfers()
    {
        std::lock_guard lock(mutex);
        return std::exchange(transfers, {});
    }

    UsbBusListener* listener = nullptr;
    std::vector<UsbDeviceDescription> present;
    std::map<std::uint64_t, UsbResult> claimRefusals;
    std::set<std::uint64_t> claimed;
    std::vector<std::uint64_t> released;
    std::vector<std::uint64_t> givenBack;
    int stops = 0;
    UsbResult transferResult = UsbResult::Ok;
    std::vector<std::uint8_t> reply;
    // A transfer to `heldDevice` waits (at most 10 s) until `holding` is cleared.
    std::uint64_t heldDevice = 0;
    bool holding = false;
    // Set by the held transfer once it is waiting, so the test knows the caller is blocked.
    bool held = false;
    std::mutex mutex;
    std::condition_variable changed;

private:
    std::vector<Transfer> transfers;
};

struct SourceFixture : ::testing::Test {
    SourceFixture()
    {
        // Registers the driver class for kVendor and kProduct, so each claimed mouse's device
        // entry gets a driver instance.
        kernel.addDriverPersonality(com_kavri_driver_KavriSwiftcrestDusklineDriver::gMetaClass.getClassName(), kVendor,
                                    kProduct);
    }
    ~SourceFixture() override
    {
        // The source is destroyed before the log stream it writes to is closed, and the memstream
        // buffer is freed only after fclose.
        source.reset();
        std::fclose(log);
        std::free(logText);
    }
    void start()
    {
        // Built only here so that each test can set bus.present, refusals and listeners before the
        // source first sees the bus.
        source = std::make_unique<UsbMouseSource>(bus, kernel, kVendor, kProduct, IOWorkQueue::Mode::Inline, log);
        std::string error;
        ASSERT_TRUE(source->start(error)) << error;
    }
    std::vector<sc::core::Ref<IOService>> entries(const char* className)
    {
        return kernel.registry().copyMatchingServices(*IORegistry::serviceMatching(className));
    }
    // The USB device entry of a mouse, by its release number (each test mouse has its own).
    IOUSBDevice* entryOf(std::uint16_t releaseNumber)
    {
        for (const auto& entry : entries("IOUSBDevice")) {
            auto* number = OSDynamicCast(OSNumber, entry->getProperty("bcdDevice"));
            if (number && number->unsigned32BitValue() == releaseNumber) return OSDynamicCast(IOUSBDevice, entry.get());
        }
        return nullptr;
    }
    std::string logged()
    {
        // fflush brings logText and logSize up to date with what the memory stream holds; without
        // it recent lines may be missing.
        std::fflush(log);
        return logText ? std::string(logText, logSize) : std::string();
    }

    ScriptedBus bus;
    sc::devices::LogOutput output;
    // Declared after output because it keeps a pointer to it; members are initialised in
    // declaration order.
    sc::iokit::Kernel kernel{IOWorkQueue::Mode::Inline, &output};
    char* logText = nullptr;
    std::size_t logSize = 0;
    // Declared after logText and logSize, whose addresses open_memstream keeps and updates on each
    // flush and on close.
    std::FILE* log = open_memstream(&logText, &logSize);
    std::unique_ptr<UsbMouseSource> source;
};

// The tests below expect kPress to log "button 1 down" and "motion 5 -2", and kRelease to log
// "button 1 up".
const std::uint8_t kPress[] = {0x01, 0, 0, 0, 5, 0, 0xFE, 0xFF};
const std::uint8_t kRelease[] = {0x00, 0, 0, 0, 0, 0, 0, 0};

TEST_F(SourceFixture, ClaimsOurMiceAtStartAndWhenPluggedInOnly)
{
    bus.present = {kMouseA, kOtherProduct};
    start();
    // kOtherProduct is present but is neither claimed nor given an entry.
    EXPECT_EQ(bus.claimed, std::set<std::uint64_t>{kMouseA.device});
    ASSERT_EQ(entries("IOUSBDevice").size(), 1u);
    auto device = entries("IOUSBDevice")[0];
    for (const char* key : {"idVendor", "idProduct", "bcdDevice"}) ASSERT_NE(device->getProperty(key), nullptr) << key;
    EXPECT_EQ(OSDynamicCast(OSNumber, device->getProperty("idVendor"))->unsigned32BitValue(), kVendor);
    EXPECT_EQ(OSDynamicCast(OSNumber, device->getProperty("idProduct"))->unsigned32BitValue(), kProduct);
    EXPECT_EQ(OSDynamicCast(OSNumber, device->getProperty("bcdDevice"))->unsigned32BitValue(), 0x0102u);
    EXPECT_EQ(entries("com_kavri_driver_KavriSwiftcrestDusklineDriver").size(), 1u);

    bus.plug(kOtherVendor);
    bus.plug(kMouseB);
    // A second arrival of a device already held adds no mouse and no driver.
    bus.plug(kMouseB); // told twice: still one mouse
    EXPECT_EQ(bus.claimed, (std::set<std::uint64_t>{kMouseA.device, kMouseB.device}));
    EXPECT_EQ(source->mouseCount(), 2u);
    EXPECT_EQ(entries("com_kavri_driver_KavriSwiftcrestDusklineDriver").size(), 2u);
    // The log names a device by bus and address, three digits each, as usbDeviceName(2, 7) shows
    // up as 002:007.
    EXPECT_NE(logged().find("the mouse at 002:007 is attached"), std::string::npos) << logged();
}

TEST_F(SourceFixture, ReportsGoThroughTheDriverToTheOs)
{
    bus.present = {kMouseA};
    start();
    bus.send(kMouseA.device, kPress);
    bus.send(kMouseA.device, kRelease);
    EXPECT_EQ(output.takeLines(), (std::vector<std::string>{"button 1 down", "motion 5 -2", "button 1 up"}));
}

// The mouse's first report comes as soon as its driver is there (here, from whoever hears of the
// driver first, as the agent would): it reaches the OS, at start and after a re-plug alike.
TEST_F(SourceFixture, AReportRightAfterAttachingIsNotLost)
{
    // The reports are sent from inside the driver's first-match notification, so the source must
    // already route that mouse's reports by the time it fires.
    auto token = kernel.registry().addListener(
        IORegistry::Notification::FirstMatch,
        IORegistry::serviceMatching(com_kavri_driver_KavriSwiftcrestDusklineDriver::gMetaClass.getClassName()),
        [&](IOService*) {
            bus.send(kMouseA.device, kPress);
            bus.send(kMouseA.device, kRelease);
        });
    bus.present = {kMouseA};
    start();
    EXPECT_EQ(output.takeLines(), (std::vector<std::string>{"button 1 down", "motion 5 -2", "button 1 up"}));
    bus.unplug(kMouseA.device);
    // Discards any lines from the unplug, so the next check sees only what follows the re-plug.
    output.takeLines();
    bus.plug(kMouseA);
    EXPECT_EQ(output.takeLines(), (std::vector<std::string>{"button 1 down", "motion 5 -2", "button 1 up"}));
    kernel.registry().removeListener(token);
}

TEST_F(SourceFixture, AMouseTheBusWillNotGiveIsSkippedAndSaidWhy)
{
    bus.present = {kMouseA, kMouseB};
    // A refusal with Access is logged as "permission denied"; the refused mouse is left out and
    // the other is still claimed.
    bus.claimRefusals[kMouseA.device] = UsbResult::Access;
    start();
    EXPECT_EQ(bus.claimed, std::set<std::uint64_t>{kMouseB.device});
    EXPECT_EQ(source->mouseCount(), 1u);
    EXPECT_NE(logged().find("cannot take the mouse at 001:004: permission denied"), std::string::npos) << logged();
}

// An unplugged mouse and one whose endpoint failed both leave the registry and go back to the
// bus; the other mouse goes on.
struct Loss {
    const char* name;
    void (*lose)(ScriptedBus& bus, std::uint64_t device);
    const char* said;
};
class MouseLoss : public SourceFixture, public ::testing::WithParamInterface<Loss> {};

TEST_P(MouseLoss, DetachesThatMouseOnly)
{
    bus.present = {kMouseA, kMouseB};
    start();
    std::vector<IOService*> terminated;
    const auto listening = kernel.registry().addListener(
        IORegistry::Notification::Terminate, IORegistry::serviceMatching("IOService"),
        [&](IOService* entry) { terminated.push_back(entry); });
    bus.send(kMouseA.device, kPress); // held while lost: the OS must not keep it pressed
    output.takeLines();

    GetParam().lose(bus, kMouseA.device);
    EXPECT_EQ(bus.released, std::vector<std::uint64_t>{kMouseA.device});
    EXPECT_EQ(terminated.size(), 2u); // the device and its driver
    EXPECT_EQ(entries("IOUSBDevice").size(), 1u);
    EXPECT_EQ(source->mouseCount(), 1u);
    // The button that was down at the loss is released to the OS.
    EXPECT_EQ(output.takeLines(), std::vector<std::string>{"button 1 up"});
    EXPECT_NE(logged().find(std::string("the mouse at 001:004 is detached (") + GetParam().said + ")"),
              std::string::npos)
        << logged();
    kernel.registry().removeListener(listening);

    GetParam().lose(bus, kMouseA.device); // told again (the endpoint fails as the device leaves)
    // A second loss report for a mouse already gone releases nothing more.
    EXPECT_EQ(bus.released.size(), 1u);
    bus.send(kMouseB.device, kPress);
    EXPECT_EQ(output.takeLines(), (std::vector<std::string>{"button 1 down", "motion 5 -2"}));
}

// Both ways of losing a mouse run the same test; said is the reason text expected inside the log's
// parentheses.
INSTANTIATE_TEST_SUITE_P(
    Lost, MouseLoss,
    ::testing::Values(Loss{"Unplugged", [](ScriptedBus& bus, std::uint64_t d) { bus.unplug(d); }, "unplugged"},
                      Loss{"EndpointFailed",
                           [](ScriptedBus& bus, std::uint64_t d) { bus.failRead(d, UsbResult::Stall); },
                           "the device refused it"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SourceFixture, TheDriversSettingsWordGoesToTheMouseAsBuilt)
{
    bus.present = {kMouseA};
    start();
    auto driver = entries("com_kavri_driver_KavriSwiftcrestDusklineDriver").at(0);
    auto settings = sc::core::make<OSDictionary>();
    settings->set("DeviceVersion", OSNumber::int32(2));
    settings->set("Resolution", OSNumber::int32(1));
    settings->set("PollingRate", OSNumber::int32(0));
    settings->set("GlowLogoOn", OSNumber::int32(1));
    settings->set("ScrollLightOn", OSNumber::int32(1));
    settings->set("ProfileNumber", OSNumber::int32(2));
    // One setProperties call must produce exactly one control transfer, to the mouse behind this
    // driver.
    driver->setProperties(settings.get());

    const auto transfers = bus.takeTransfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].device, kMouseA.device);
    // Under the USB and HID standards, 0x21 is a host-to-device class request to an interface and
    // 0x09 is SET_REPORT. The data is compared byte for byte with what the driver built.
    EXPECT_EQ(transfers[0].setup.requestType, 0x21);
    EXPECT_EQ(transfers[0].setup.request, 0x09);
    EXPECT_EQ(transfers[0].setup.value, 0x0010);
    EXPECT_EQ(transfers[0].setup.index, 0);
    EXPECT_EQ(transfers[0].data, (std::vector<std::uint8_t>{0x03, 0x03, 0x02, 0x03}));
    EXPECT_EQ(transfers[0].timeoutMs, 5000u);
}

TEST_F(SourceFixture, TheFirmwareRequestReadsTheMousesReply)
{
    bus.present = {kMouseA};
    start();
    bus.reply = {0x01, 0x24};
    std::uint8_t version[2] = {};
    // The fields follow IOUSBDevRequest order: type, request, value, index, length, buffer, length
    // done. 0xA1 with 0x01 is a HID GET_REPORT read from the device.
    IOUSBDevRequest request{0xA1, 0x01, 5, 0, 2, version, 0};
    EXPECT_EQ(entryOf(0x0102)->DeviceRequest(&request, 5000, 0), kIOReturnSuccess);
    EXPECT_EQ(request.wLenDone, 2u);
    // The two reply bytes arrive in order and are read here most significant first: 0x01 << 8 |
    // 0x24 = 0x0124.
    EXPECT_EQ(version[0] << 8 | version[1], 0x0124);
    const auto transfers = bus.takeTransfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].setup.requestType, 0xA1);
    EXPECT_EQ(transfers[0].setup.request, 0x01);
    EXPECT_EQ(transfers[0].setup.value, 5);
    EXPECT_EQ(transfers[0].setup.index, 0);
}

TEST_F(SourceFixture, RequestTimeoutsAndFailures)
{
    bus.present = {kMouseA};
    start();
    IOUSBDevice* entry = entryOf(0x0102);
    std::uint8_t word[4] = {1, 2, 3, 4};
    struct Case {
        UInt32 noData, completion;
        UsbResult result;
        unsigned timeout;
        IOReturn expected;
    };
    // A nonzero completion timeout bounds the transfer in place of the no-data one, and when both
    // are zero kDefaultTimeoutMs is used. Bus results map to IOReturn codes, with a stall reported
    // as unsupported.
    const Case cases[] = {
        {5000, 0, UsbResult::Ok, 5000, kIOReturnSuccess},
        {5000, 250, UsbResult::Ok, 250, kIOReturnSuccess},             // the whole transfer's bound
        {0, 0, UsbResult::Ok, UsbMouseSource::kDefaultTimeoutMs, kIOReturnSuccess}, // never unbounded
        {5000, 0, UsbResult::Timeout, 5000, kIOReturnTimeout},
        {5000, 0, UsbResult::NoDevice, 5000, kIOReturnNoDevice},
        {5000, 0, UsbResult::Stall, 5000, kIOReturnUnsupported},
        {5000, 0, UsbResult::Failed, 5000, kIOReturnError},
    };
    for (const auto& c : cases) {
        bus.transferResult = c.result;
        IOUSBDevRequest request{0x21, 0x09, 0x0010, 0, 4, word, 0};
        EXPECT_EQ(entry->DeviceRequest(&request, c.noData, c.completion), c.expected) << describe(c.result);
        const auto transfers = bus.takeTransfers();
        ASSERT_EQ(transfers.size(), 1u);
        EXPECT_EQ(transfers[0].timeoutMs, c.timeout);
    }
    // A request that claims data but has no buffer never reaches the bus.
    IOUSBDevRequest broken{0xA1, 0x01, 5, 0, 2, nullptr, 0};
    EXPECT_EQ(entry->DeviceRequest(&broken), kIOReturnBadArgument);
    EXPECT_TRUE(bus.takeTransfers().empty());
}

// A mouse that does not answer holds up its own caller only: the other mouse's reports and
// requests go on, and so do the silent mouse's reports.
TEST_F(SourceFixture, ARequestWaitsOnItsOwnMouseOnly)
{
    bus.present = {kMouseA, kMouseB};
    start();
    IOUSBDevice* silent = entryOf(0x0102);
    bus.heldDevice = kMouseA.device;
    bus.holding = true;
    std::uint8_t version[2] = {};
    IOReturn silentResult = kIOReturnError;
    // The request to mouse A runs on its own thread because it blocks inside the bus until holding
    // is cleared.
    std::thread caller([&] {
        IOUSBDevRequest request{0xA1, 0x01, 5, 0, 2, version, 0};
        silentResult = silent->DeviceRequest(&request);
    });
    {
        std::unique_lock lock(bus.mutex);
        // Waits until the transfer is in progress, so the checks below run while A's request is
        // outstanding.
        ASSERT_TRUE(bus.changed.wait_for(lock, std::chrono::seconds(10), [&] { return bus.held; }));
    }

    bus.send(kMouseB.device, kPress);
    // kRelease on A changes nothing that A holds, so only mouse B's lines are expected.
    bus.send(kMouseA.device, kRelease);
    EXPECT_EQ(output.takeLines(), (std::vector<std::string>{"button 1 down", "motion 5 -2"}));
    auto other = entries("IOUSBDevice");
    std::erase_if(other, [&](const auto& e) { return e.get() == silent; });
    ASSERT_EQ(other.size(), 1u);
    std::uint8_t word[4] = {};
    IOUSBDevRequest request{0x21, 0x09, 0x0010, 0, 4, word, 0};
    // B's request must complete while A's is still blocked.
    EXPECT_EQ(OSDynamicCast(IOUSBDevice, other[0].get())->DeviceRequest(&request), kIOReturnSuccess);

    {
        // holding is cleared under the bus mutex, so the waiting transfer cannot miss the change
        // between its check and its wait.
        std::lock_guard lock(bus.mutex);
        bus.holding = false;
    }
    bus.changed.notify_all();
    caller.join();
    EXPECT_EQ(silentResult, kIOReturnSuccess);
}

TEST_F(SourceFixture, GoingGivesEveryMouseBack)
{
    bus.present = {kMouseA, kMouseB};
    start();
    // Destroying the source stops the bus once, releases every claimed mouse and removes all of
    // their registry entries.
    source.reset();
    EXPECT_EQ(bus.stops, 1);
    EXPECT_EQ(std::set<std::uint64_t>(bus.released.begin(), bus.released.end()),
              (std::set<std::uint64_t>{kMouseA.device, kMouseB.device}));
    EXPECT_TRUE(entries("IOUSBDevice").empty());
    EXPECT_TRUE(entries("com_kavri_driver_KavriSwiftcrestDusklineDriver").empty());
}

TEST_F(SourceFixture, ReleaseDevicesGivesBackOurMiceOnlyAndSaysWhichFailed)
{
    bus.present = {kMouseA, kOtherProduct, kMouseB, kOtherVendor};
    // Needs no started source: it gives back only devices matching the vendor and product, in bus
    // order, and kMouseB's refusal comes from ScriptedBus::giveBack.
    const auto released = UsbMouseSource::releaseDevices(bus, kVendor, kProduct, log); // B refuses
    EXPECT_EQ(released.given, 1);
    EXPECT_EQ(released.failed, 1);
    EXPECT_EQ(bus.givenBack, (std::vector<std::uint64_t>{kMouseA.device, kMouseB.device}));
    EXPECT_TRUE(bus.claimed.empty());
    EXPECT_NE(logged().find("cannot give the mouse at 002:007 back: permission denied"), std::string::npos)
        << logged();
}

} // namespace
