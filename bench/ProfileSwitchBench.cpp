// The agent's profile switch and on-the-fly sensitivity step, in process: the agent's
// Preferences against a stored domain, the real driver on a simulated mouse behind the in-process
// registry, notifications in process. One figure for a domain of the system's own size, one for
// a domain grown to about 16 MB (long recorded macros on every input of every profile), where
// each read of the file costs most. The domain lives in a fresh folder under $TMPDIR (or /tmp),
// so the figures include the fsyncs of that file system.
#include "Daemon/Application.h"
#include "Daemon/Preferences.h"
#include "Driver/KavriSwiftcrestDusklineDriver.h"
#include "common/DefaultPreferences.h"
#include "common/HidUtils.h"
#include "common/SwiftcrestIdentifiers.h"
#include "platform/core/PropertyList.h"
#include "platform/devices/SimulatedMouse.h"
#include "platform/iokit/Kernel.h"
#include "platform/iokit/RegistryServer.h"
#include "platform/iokit/user/InProcessTransport.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationInProcessTransport.h"
#include "platform/prefs/PreferenceStore.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace sc::core;

// A recorded macro of `entries` key presses and releases with delays: map type 4, then the aux
// text of comma-joined decimal entries.
Ref<Data> macro(std::size_t entries)
{
    std::string text(1, '\x04');
    for (std::size_t i = 0; i < entries; ++i) {
        text += i % 3 == 2 ? "2048,35" : std::to_string(0x200 | (i % 40));
        if (i + 1 < entries) text += ',';
    }
    return make<Data>(std::vector<std::uint8_t>(text.begin(), text.end()));
}

Ref<Dictionary> profile(int number, std::size_t macroEntries)
{
    auto p = makeDefaultProfile(1.0);
    p->set("Resolution", Number::int32(number % 4));
    if (macroEntries > 0) {
        auto mappings = make<Array>();
        for (int input = 0; input < 7; ++input) mappings->append(macro(macroEntries));
        p->set("ButtonMappings", mappings);
    }
    return p;
}

// The agent bound to one simulated mouse, with a domain of six profiles stored.
class AgentWorld {
public:
    explicit AgentWorld(std::size_t macroEntries)
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sc-profile-bench-XXXXXX";
        if (::mkdtemp(pattern.data())) folder_ = pattern;
        ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
        sc::prefs::PreferenceStore::shared().forgetAllDomains();

        auto profiles = make<Array>();
        for (int n = 0; n <= 5; ++n) profiles->append(profile(n, macroEntries));
        auto domain = make<Dictionary>();
        domain->set("ProfileNumber", Number::int32(1));
        domain->set("ProfileArray", profiles);
        std::string error;
        if (!writePropertyListFile(file(), domain.get(), error)) std::fprintf(stderr, "%s\n", error.c_str());

        kernel_.addDriverPersonality(com_kavri_driver_KavriSwiftcrestDusklineDriver::gMetaClass.getClassName(),
                                     kSwiftcrestVendorID, kSwiftcrestProductID);
        sc::iokit::setRegistryTransport(std::make_shared<sc::iokit::InProcessTransport>(server_));
        sc::prefs::DistributedNotificationCenter::defaultCenter().setTransport(
            std::make_unique<sc::prefs::NotificationInProcessTransport>());
        sc::devices::SimulatedMouseIdentity identity;
        identity.vendorID = kSwiftcrestVendorID;
        identity.productID = kSwiftcrestProductID;
        mouse_ = std::make_unique<sc::devices::SimulatedMouse>(identity);
        device_ = kernel_.attachUsbDevice(identity.vendorID, identity.productID, identity.releaseNumber, mouse_.get());

        Application* app = Application::GetApp();
        const io_service_t hid = FindHidSystem();
        app->SetHidSystem(hid);
        IOObjectRelease(hid);
        const io_service_t driver = FindSwiftcrest(0, false);
        app->SetSwiftcrest(driver);
        IOObjectRelease(driver);
    }
    ~AgentWorld()
    {
        Application::GetApp()->SetSwiftcrest(0);
        Application::GetApp()->SetHidSystem(0);
        kernel_.detachUsbDevice(device_.get());
        sc::iokit::setRegistryTransport(nullptr);
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    AgentWorld(const AgentWorld&) = delete;
    AgentWorld& operator=(const AgentWorld&) = delete;

    std::filesystem::path file() const { return folder_ / (std::string(kPrefsDomain) + ".plist"); }
    std::size_t settingsWords() const { return mouse_->receivedRequests().size(); }
    double fileBytes() const
    {
        std::error_code ec;
        return static_cast<double>(std::filesystem::file_size(file(), ec));
    }

private:
    std::filesystem::path folder_;
    sc::iokit::Kernel kernel_{IOWorkQueue::Mode::Inline, nullptr};
    sc::iokit::RegistryServer server_{kernel_};
    std::unique_ptr<sc::devices::SimulatedMouse> mouse_;
    Ref<IOUSBDevice> device_;
};

// Standard output goes nowhere while it lives: each sensitivity step prints a trace line.
class QuietStdout {
public:
    QuietStdout() : saved_(::dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_;
};

// Macro entries per input: none (the system's own size, about 8 kB) or enough for about 16 MB.
constexpr std::int64_t kSmall = 0;
constexpr std::int64_t kLarge = 46'000;

// The profile button or a profile command: ProfileNumber stored, the new profile pushed (the
// mouse gets a new settings word: the profiles differ in resolution), "ProfileChange" posted.
void BM_ProfileSwitch(benchmark::State& state)
{
    AgentWorld world(static_cast<std::size_t>(state.range(0)));
    Preferences prefs;
    int profile = 2;
    for (auto _ : state) {
        prefs.SetProfile(profile);
        profile = profile == 2 ? 3 : 2;
    }
    if (world.settingsWords() < static_cast<std::size_t>(state.iterations())) {
        state.SkipWithError("the mouse did not get every switch");
    }
    state.counters["file_bytes"] = world.fileBytes();
}
BENCHMARK(BM_ProfileSwitch)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime();

// One wheel step while an on-the-fly sensitivity input is held: the new sensitivity pushed,
// saved into the current profile and announced.
void BM_SensitivityStep(benchmark::State& state)
{
    AgentWorld world(static_cast<std::size_t>(state.range(0)));
    Preferences prefs;
    double sensitivity = 10.0;
    const QuietStdout quiet;
    for (auto _ : state) {
        sensitivity = sensitivity <= 1.0 ? 10.0 : sensitivity - 0.5;
        prefs.SetSensitivity(sensitivity, kSensCommon);
        prefs.SendSensToDriver();
        prefs.SaveSensToPrefs();
        prefs.PostOtfsNotification();
    }
    state.counters["file_bytes"] = world.fileBytes();
}
BENCHMARK(BM_SensitivityStep)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
