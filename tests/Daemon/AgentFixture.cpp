/*
 * Builds a complete environment for agent tests: a per-test config folder, a virtual clock, an
 * in-process kernel and registry transport, and the fixture's own session and focus sources
 * installed process-wide. The destructor undoes these steps, and passing null to each setter
 * returns it to the real choice. The helpers attach and detach simulated mice, feed them reports,
 * simulate losing and regaining the registry, and run the loop on virtual time. Others read back
 * the stored preference domain, the HID parameters, the driver's last set and the settings
 * requests a mouse received.
 */
#include "AgentFixture.h"

#include "Daemon/Application.h"
#include "Daemon/Preferences.h"
#include "common/HidUtils.h"
#include "common/SwiftcrestIdentifiers.h"
#include "platform/core/CFRunLoop.h"
#include "platform/core/RunLoop.h"
#include "platform/iokit/IOHIDSystem.h"
#include "platform/iokit/user/InProcessTransport.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationInProcessTransport.h"
#include "platform/prefs/PreferenceStore.h"
#include "platform/focus/FocusSourceChoice.h"
#include "platform/session/Session.h"

#include <chrono>
#include <cstdlib>

using sc::core::Ref;

AgentFixture::AgentFixture()
{
    sc::core::setCurrentClock(&clock);
    // Combines the process id with the test name, so each test gets its own folder, and remove_all
    // clears anything left from an earlier run of the same name.
    folder = std::filesystem::temp_directory_path() /
             ("agent-test-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    // Cached domains are dropped so preferences are read again from the new folder.
    sc::prefs::PreferenceStore::shared().forgetAllDomains();

    // Lets mice attached with the fixture's vendor and product ids match the recording driver.
    kernel.addDriverPersonality(RecordingDriver::gMetaClass.getClassName(), kSwiftcrestVendorID, kSwiftcrestProductID);
    sc::iokit::setRegistryTransport(std::make_shared<sc::iokit::InProcessTransport>(server));
    RecordingDriver::received().clear();
    sc::session::setSessionSource(session);
    sc::focus::setFocusSource(focus);

    auto& center = sc::prefs::DistributedNotificationCenter::defaultCenter();
    center.setTransport(std::make_unique<sc::prefs::NotificationInProcessTransport>());
    // Records every notification of this name from any sender, since the object filter is nullopt.
    center.addObserver(this, [this](const sc::prefs::Notification& n) { heard.push_back(n); }, kNotificationName,
                       std::nullopt);
}

AgentFixture::~AgentFixture()
{
    // The app stops first, while the transports and sources it uses are still installed.
    Application::GetApp()->Terminate();
    ResetSwiftcrestIsV1();
    sc::prefs::DistributedNotificationCenter::defaultCenter().removeObserver(this);
    for (auto& [mouse, device] : mice) kernel.detachUsbDevice(device.get());
    // Releases the services that drivers() handed out, so the tests themselves need not release
    // them.
    for (io_service_t d : held) IOObjectRelease(d);
    sc::iokit::setRegistryTransport(nullptr);
    sc::session::setSessionSource(nullptr);
    sc::focus::setFocusSource(nullptr);
    sc::prefs::PreferenceStore::shared().forgetAllDomains();
    sc::core::setCurrentClock(nullptr);
    std::filesystem::remove_all(folder);
}

sc::devices::SimulatedMouse& AgentFixture::attach(int hardwareVersion, UInt16 firmwareVersion)
{
    sc::devices::SimulatedMouseIdentity identity;
    identity.vendorID = kSwiftcrestVendorID;
    identity.productID = kSwiftcrestProductID;
    identity.hardwareVersion = hardwareVersion;
    identity.firmwareVersion = firmwareVersion;
    auto mouse = std::make_unique<sc::devices::SimulatedMouse>(identity);
    auto device = kernel.attachUsbDevice(identity.vendorID, identity.productID, identity.releaseNumber, mouse.get());
    mice.emplace_back(std::move(mouse), device);
    return *mice.back().first;
}

void AgentFixture::detach(sc::devices::SimulatedMouse& mouse)
{
    // Returns right after erase, so the invalidated iterator is never advanced.
    for (auto it = mice.begin(); it != mice.end(); ++it) {
        if (it->first.get() != &mouse) continue;
        kernel.detachUsbDevice(it->second.get());
        mice.erase(it);
        return;
    }
    ADD_FAILURE() << "no such mouse";
}

void AgentFixture::sendReport(const sc::devices::SimulatedMouse& mouse, std::span<const std::uint8_t> report)
{
    for (auto& [m, device] : mice) {
        // A mouse that is no longer attached is skipped without error.
        if (m.get() == &mouse) device->deliverInputReport(report);
    }
}

void AgentFixture::restartDaemon()
{
    // Clearing the transport and detaching every mouse simulates the registry going away. After
    // RegistryLost, a new transport and fresh attachments replace each device handle in place, and
    // RegistryReturned lets the app find the devices again.
    sc::iokit::setRegistryTransport(nullptr);
    for (auto& [mouse, device] : mice) kernel.detachUsbDevice(device.get());
    Application::GetApp()->RegistryLost();
    sc::iokit::setRegistryTransport(std::make_shared<sc::iokit::InProcessTransport>(server));
    for (auto& [mouse, device] : mice) {
        device = kernel.attachUsbDevice(mouse->identity().vendorID, mouse->identity().productID,
                                        mouse->identity().releaseNumber, mouse.get());
    }
    Application::GetApp()->RegistryReturned();
}

void AgentFixture::runFor(double seconds)
{
    // A timer at the end keeps the loop on virtual time: without one, a loop with descriptor
    // sources would wait for real once no other timer is due.
    auto& loop = sc::core::RunLoop::current();
    const auto end = clock.now() + sc::core::durationFromSeconds(seconds);
    // A one-shot timer at the end time. With the clock at 5s, runFor(2) puts it at 7s, and each
    // pass waits at most the time still left until then.
    CFRunLoopTimerRef sentinel = CFRunLoopTimerCreate(kCFAllocatorDefault, sc::core::secondsFromDuration(end), 0, 0, 0,
                                                      [](CFRunLoopTimerRef, void*) {}, nullptr);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), sentinel, kCFRunLoopDefaultMode);
    // Stops when the sentinel has fired and become invalid, or after 10000 passes.
    for (int guard = 0; guard < 10000 && CFRunLoopTimerIsValid(sentinel); ++guard) {
        loop.runOnce(std::chrono::duration_cast<std::chrono::nanoseconds>(end - clock.now()));
    }
    // Still needed when the guard ran out before the timer fired.
    CFRunLoopTimerInvalidate(sentinel);
    CFRelease(sentinel);
    // Whatever is ready at the end.
    for (int guard = 0; guard < 100; ++guard) {
        // Drains work that is already due, up to 100 passes, and stops at the first pass that
        // handles nothing.
        if (loop.runOnce(std::chrono::nanoseconds(0)) != sc::core::RunResult::Handled) break;
    }
}

std::filesystem::path AgentFixture::domainFile() const
{
    return folder / (std::string(kPrefsDomain) + ".plist");
}

Ref<OSDictionary> AgentFixture::storedDomain() const
{
    // Null when nothing has been stored yet; a file that fails to parse adds a failure, and a
    // non-dictionary yields null.
    if (!std::filesystem::exists(domainFile())) return nullptr;
    auto result = sc::core::readPropertyListFileAs<OSDictionary>(domainFile());
    EXPECT_TRUE(result) << result.error;
    return sc::core::dynamicCast<OSDictionary>(result.value);
}

void AgentFixture::writeDomain(const OSDictionary& domain) const
{
    std::string error;
    // ASSERT here ends only this helper, not the calling test.
    ASSERT_TRUE(sc::core::writePropertyListFile(domainFile(), &domain, error)) << error;
}

Ref<OSNumber> AgentFixture::hidParameter(const char* key) const
{
    auto parameters = kernel.hidSystem()->copyProperty(kIOHIDParametersKey);
    auto* dictionary = sc::core::dynamicCast<OSDictionary>(parameters.get());
    // Retained so the caller owns a reference; null when the parameters are not a dictionary or
    // the key is missing.
    return Ref<OSNumber>::retain(dictionary ? dictionary->getAs<OSNumber>(key) : nullptr);
}

Ref<OSDictionary> AgentFixture::lastDriverSet() const
{
    auto& sets = RecordingDriver::received();
    EXPECT_FALSE(sets.empty()) << "nothing reached the driver";
    // Expects at least one set and returns the most recent one.
    return sets.empty() ? nullptr : sets.back();
}

std::vector<std::vector<std::uint8_t>> AgentFixture::settingsWords(const sc::devices::SimulatedMouse& mouse)
{
    std::vector<std::vector<std::uint8_t>> words;
    for (const auto& request : mouse.receivedRequests()) {
        // Only control requests with type 0x21 and request 0x09 are kept, in the order they were
        // received.
        if (request.requestType == 0x21 && request.request == 0x09) words.push_back(request.data);
    }
    return words;
}

void AgentFixture::startAgent()
{
    Application* app = Application::GetApp();
    // Waits for login before Start, and the ASSERT fails the test when Start returns false.
    app->WaitForLogin();
    ASSERT_TRUE(app->Start());
}

std::vector<io_service_t> AgentFixture::drivers()
{
    std::vector<io_service_t> found;
    io_iterator_t all = 0;
    FindDevices(&all);
    if (!all) return found;
    while (const io_service_t d = IOIteratorNext(all)) found.push_back(d);
    IOObjectRelease(all);
    held.insert(held.end(), found.begin(), found.end());
    return found;
}

std::int64_t AgentFixture::storedFirmwareVersion() const
{
    auto domain = storedDomain();
    auto* version = domain ? domain->getAs<OSNumber>("FirmwareVersion") : nullptr;
    // Returns -1 when no domain is stored or it holds no FirmwareVersion number.
    return version ? version->int64Value() : -1;
}
