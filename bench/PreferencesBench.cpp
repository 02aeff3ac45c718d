// Synchronize of a domain as large as the system's own: six profiles of about eighteen keys and
// seven mapping data each, plus the top-level keys. The domain lives in a fresh folder under
// $TMPDIR (or /tmp), so the figures include both fsyncs on that file system.
#include "platform/prefs/PreferenceFunctions.h"
#include "platform/prefs/PreferenceStore.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

using namespace sc::core;

const char* const kDomain = "com.example.PrefsBench";

Ref<Dictionary> profile(int number)
{
    auto p = make<Dictionary>();
    p->set("Sensitivity", Number::float64(10.0));
    p->set("MasterSensitivityX", Number::float64(8.5));
    p->set("MasterSensitivityY", Number::float64(9.25));
    p->set("MasterSensitivityOn", Number::int32(0));
    p->set("MasterAccel", Number::float64(1.0));
    p->set("MasterAccelOn", Number::int32(0));
    p->set("Otfs", Number::int32(1));
    p->set("OtfsOnScreen", Number::int32(1));
    p->set("ScrollWheelSpeed", Number::float64(10.0));
    p->set("DblClickSpeed", Number::float64(6.0));
    p->set("Resolution", Number::int32(2));
    p->set("PollingRate", Number::int32(1));
    p->set("GlowLogoOn", Number::int32(1));
    p->set("ScrollLightOn", Number::int32(1));
    p->set("LeftHanded", Ref<Object>::retain(sc::core::Boolean::falseValue()));
    p->set("UniversalScroll", Number::int32(1));
    p->set("ProfileNumber", Number::int32(number));
    p->set("Name", make<String>("Profile " + std::to_string(number)));
    auto mappings = make<Array>();
    for (std::uint8_t input = 0; input < 7; ++input) {
        std::vector<std::uint8_t> bytes{3, '1', '1', '7', '7', '6', ',', '5', '0', ',', '1', '1', '0', '0', '8', input};
        mappings->append(make<Data>(std::move(bytes)));
    }
    p->set("ButtonMappings", mappings);
    return p;
}

// A private config folder with the domain already stored once.
class BenchDomain {
public:
    BenchDomain()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sc-prefs-bench-XXXXXX";
        if (::mkdtemp(pattern.data())) root_ = pattern;
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        auto profiles = make<Array>();
        for (int n = 0; n <= 5; ++n) profiles->append(profile(n));
        auto top = make<Dictionary>();
        top->set("ProfileNumber", Number::int32(1));
        top->set("ProfileArray", profiles);
        top->set("PrefIsActive", Number::int16(0));
        top->set("FirmwareVersion", Number::int16(0x0213));
        CFPreferencesSetMultiple(top.get(), nullptr, domain_.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
        synchronize();
    }
    ~BenchDomain()
    {
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    bool synchronize() { return CFPreferencesSynchronize(domain_.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost); }
    void set(const char* key, CFPropertyListRef value)
    {
        CFPreferencesSetValue(make<String>(key).get(), value, domain_.get(), kCFPreferencesCurrentUser,
                              kCFPreferencesAnyHost);
    }
    std::uintmax_t fileSize() const
    {
        std::error_code ec;
        return std::filesystem::file_size(root_ / "config" / (std::string(kDomain) + ".plist"), ec);
    }

private:
    std::filesystem::path root_;
    Ref<String> domain_ = make<String>(kDomain);
};

// The agent's and the configurator's common case: one key changed, then synchronize.
void BM_SynchronizeOneChangedKey(benchmark::State& state)
{
    BenchDomain domain;
    std::int64_t profileNumber = 1;
    for (auto _ : state) {
        profileNumber = profileNumber % 5 + 1; // differs from the stored value every time
        domain.set("ProfileNumber", Number::int32(profileNumber).get());
        if (!domain.synchronize()) state.SkipWithError("synchronize failed");
    }
    state.counters["file_bytes"] = static_cast<double>(domain.fileSize());
}
BENCHMARK(BM_SynchronizeOneChangedKey)->Unit(benchmark::kMicrosecond);

// Nothing pending: only the lock and the re-read of the file.
void BM_SynchronizeNothingPending(benchmark::State& state)
{
    BenchDomain domain;
    for (auto _ : state) {
        if (!domain.synchronize()) state.SkipWithError("synchronize failed");
    }
}
BENCHMARK(BM_SynchronizeNothingPending)->Unit(benchmark::kMicrosecond);

// The agent's SaveCurrentProfile: the whole profile array written back.
void BM_SynchronizeChangedProfileArray(benchmark::State& state)
{
    BenchDomain domain;
    std::int64_t resolution = 0;
    for (auto _ : state) {
        auto profiles = make<Array>();
        for (int n = 0; n <= 5; ++n) profiles->append(profile(n));
        resolution = (resolution + 1) % 4;
        dynamicCast<Dictionary>(profiles->at(1))->set("Resolution", Number::int32(resolution));
        domain.set("ProfileArray", profiles.get());
        if (!domain.synchronize()) state.SkipWithError("synchronize failed");
    }
}
BENCHMARK(BM_SynchronizeChangedProfileArray)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
