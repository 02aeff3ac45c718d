// The driver's report filter, called directly as the USB completion would, with no HID system
// attached and no message receiver, so the figure is the filter's own cost. Run it from a
// release build: build/release/bench/swiftcrest-driver-bench

#include "Driver/KavriSwiftcrestDusklineDriver.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

using sc::core::make;
using sc::core::Ref;
using Driver = com_kavri_driver_KavriSwiftcrestDusklineDriver;

namespace {

using Report = std::array<std::uint8_t, 8>;

Report report(std::uint8_t buttons, std::int8_t wheel = 0, std::int16_t x = 0, std::int16_t y = 0)
{
    const auto ux = static_cast<std::uint16_t>(x);
    const auto uy = static_cast<std::uint16_t>(y);
    return {buttons, 0, 0, static_cast<std::uint8_t>(wheel), static_cast<std::uint8_t>(ux),
            static_cast<std::uint8_t>(ux >> 8), static_cast<std::uint8_t>(uy), static_cast<std::uint8_t>(uy >> 8)};
}

// A profile as the agent pushes it: clicks on buttons 1 and 2, on-the-fly sensitivity on 3, a
// key on 4, a macro on 5, the wheel scrolling; sensitivities 7.5 and 5.0, wheel speed 3.0.
Ref<Driver> configuredDriver()
{
    auto driver = make<Driver>();
    auto mappings = make<OSArray>();
    for (std::vector<std::uint8_t> item : {std::vector<std::uint8_t>{0}, {1}, {8}, {3, '5', '2', '9'}, {4, '5', '2', '0'},
                                           {10}, {11}}) {
        mappings->append(make<OSData>(std::move(item)));
    }
    auto properties = make<OSDictionary>();
    properties->set("ButtonMappings", mappings);
    properties->set("Otfs", OSNumber::int32(1));
    properties->set("MasterSensitivityOn", OSNumber::int32(1));
    properties->set("MasterSensitivityX", OSNumber::int32(0x78000));
    properties->set("MasterSensitivityY", OSNumber::int32(0x50000));
    properties->set("ScrollWheelSpeed", OSNumber::int32(0x30000));
    driver->setProperties(properties.get());
    return driver;
}

// Mostly motion, with clicks, a drag, a key, a macro, wheel steps and an on-the-fly
// sensitivity hold, each press followed by its release.
std::vector<Report> realisticMix()
{
    std::vector<Report> mix;
    auto motion = [&](int count, std::uint8_t buttons) {
        for (int i = 0; i < count; ++i) {
            mix.push_back(report(buttons, 0, static_cast<std::int16_t>(i % 7 - 3), static_cast<std::int16_t>(2 - i % 5)));
        }
    };
    motion(24, 0);
    mix.push_back(report(0x01));           // click
    mix.push_back(report(0x00));
    motion(6, 0);
    mix.push_back(report(0x01));           // drag
    motion(8, 0x01);
    mix.push_back(report(0x00));
    for (int step : {1, 1, 1, -1, -1}) mix.push_back(report(0, static_cast<std::int8_t>(step)));
    mix.push_back(report(0x10));           // key
    motion(3, 0x10);
    mix.push_back(report(0x00));
    mix.push_back(report(0x08));           // macro
    mix.push_back(report(0x00));
    mix.push_back(report(0x04));           // on-the-fly sensitivity
    mix.push_back(report(0x04, 1));
    mix.push_back(report(0x04, 1));
    motion(2, 0x04);
    mix.push_back(report(0x00));
    motion(12, 0);
    return mix;
}

void runReports(benchmark::State& state, const std::vector<Report>& reports)
{
    auto driver = configuredDriver();
    std::size_t next = 0;
    for (auto _ : state) {
        Report bytes = reports[next];
        next = next + 1 == reports.size() ? 0 : next + 1;
        IOMemoryDescriptor descriptor(bytes);
        benchmark::DoNotOptimize(driver->handleReport(&descriptor, kIOHIDReportTypeInput, 0));
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ReportMix(benchmark::State& state) { runReports(state, realisticMix()); }

void BM_MotionOnly(benchmark::State& state)
{
    std::vector<Report> reports;
    for (int i = 0; i < 16; ++i) reports.push_back(report(0, 0, static_cast<std::int16_t>(i - 8), static_cast<std::int16_t>(3 - i % 7)));
    runReports(state, reports);
}

void BM_FilterMouseAxis(benchmark::State& state)
{
    auto driver = configuredDriver();
    SInt16 value = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(driver->filterMouseAxis(value, 0x78000));
        value = static_cast<SInt16>(value * 3 + 1);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_ReportMix);
BENCHMARK(BM_MotionOnly);
BENCHMARK(BM_FilterMouseAxis);

BENCHMARK_MAIN();
