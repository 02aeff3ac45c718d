// Apply pressed in the configurator's window (this process, offscreen) to the settings word
// recorded at the simulated mouse: the store of the domain file, "PrefsChange" on the session
// bus, the agent's re-read and push, and swiftcrest-driverd --simulate. Each press switches
// between 900 and 1800 dpi so that every Apply changes the word. Run under dbus-run-session.
#include "AgentRig.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RunLoop.h"
#include "platform/prefs/PreferenceStore.h"
#include "platform/qt/QtRunLoopHost.h"

#include "configurator/APrefsController.h"
#include "configurator/MainWindow.h"
#include "configurator/WindowControllers.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads the CPU time used so far by every thread of this process, in milliseconds; the difference
// of two readings is this process's own cost over that span, which leaves out the daemon and the
// agent running as other processes.
double processCpuMillis()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void BM_ApplyToSettingsWord(benchmark::State& state)
{
    AgentRig rig;
    ::setenv("XDG_CONFIG_HOME", rig.domainFile().parent_path().c_str(), 1);
    sc::prefs::PreferenceStore::shared().forgetAllDomains();
    if (!rig.startDaemon()) {
        state.SkipWithError(("swiftcrest-driverd did not start: " + rig.error).c_str());
        return;
    }
    rig.startAgent();
    // Each Apply needs a bound mouse to reach, so the agent must have reported this firmware
    // version before the first click.
    auto mouse = rig.attachMouse(0x0201);
    if (!mouse || !rig.waitForFirmwareVersion(0x0201)) {
        state.SkipWithError("the agent did not bind the mouse");
        return;
    }

    sc::qt::QtRunLoopHost host(sc::core::RunLoop::current());
    APrefsController prefs;
    MainWindow window;
    WindowControllers controllers(window, prefs);
    MainController& controller = controllers.controller;
    // The controller is driven through the steps of an application start, in this order, before
    // the first measured click.
    controller.awakeFromNib();
    window.show();
    controller.applicationDidFinishLaunching();

    std::vector<double> millis;
    double cpu = 0;
    bool to1800 = true;
    for (auto _ : state) {
        // An Apply counts as arrived when the number of recorded words grows past this count,
        // whatever the new word's value.
        const std::size_t before = rig.settingsWords(mouse).size();
        const double cpuStart = processCpuMillis();
        const auto start = Clock::now();
        // The choice alternates each iteration, so every Apply changes the word from the previous
        // one.
        QTest::mouseClick(to1800 ? window.dpi1800Button : window.dpi900Button, Qt::LeftButton);
        QTest::mouseClick(window.applyButton, Qt::LeftButton);
        // This process's own share: the clicks, the store and the post (not the polling below).
        cpu += processCpuMillis() - cpuStart;
        bool arrived = false;
        // Polls every 200 µs and keeps Qt's events running between polls, giving up after 5 s from
        // the first click.
        while (!(arrived = rig.settingsWords(mouse).size() > before)) {
            if (Clock::now() - start > std::chrono::seconds(5)) break;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto end = Clock::now();
        // A timeout marks the benchmark skipped and ends the loop; only completed Applies are in
        // millis.
        if (!arrived) {
            state.SkipWithError("no settings word within 5 s");
            break;
        }
        millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        to1800 = !to1800;
    }
    controller.applicationWillTerminate();
    // Empty when the first Apply already timed out, and then no counters are set.
    if (millis.empty()) return;
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
    // With the 200 iterations, the index is 200 * 99 / 100 = 198, the second-largest time.
    state.counters["p99_ms"] = millis[millis.size() * 99 / 100];
    state.counters["max_ms"] = millis.back();
    state.counters["cpu_ms_per_apply"] = cpu / static_cast<double>(millis.size());
}

BENCHMARK(BM_ApplyToSettingsWord)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Offscreen is only a default when the caller chose no platform; QApplication takes its own
    // arguments out of argv before the benchmark library parses the rest.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
