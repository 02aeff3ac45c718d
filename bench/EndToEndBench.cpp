// The road of one event across the processes: a report entering swiftcrest-driverd --simulate to
// the key event leaving its output, with the agent in between. Each press of button 5 (the
// default profile's "show all windows") is timed from the report sent to the chord's first
// event read from the daemon's output; a motion report, which the driver alone turns into
// output, gives the part of that which is not the agent's.
#include "AgentRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool startBound(AgentRig& rig, sc::core::Ref<OSObject>& mouse, benchmark::State& state)
{
    if (!rig.startDaemon()) {
        state.SkipWithError(("swiftcrest-driverd did not start: " + rig.error).c_str());
        return false;
    }
    rig.startAgent();
    mouse = rig.attachMouse(1);
    if (!mouse || !rig.waitForFirmwareVersion(1)) {
        state.SkipWithError("the agent did not bind the mouse");
        return false;
    }
    return true;
}

void report(benchmark::State& state, std::vector<double>& micros)
{
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["max_us"] = micros.back();
}

// Report in, the chord's first key event out: the driver, its message to the agent, the
// agent's dispatch and its post back into the daemon's HID system.
void BM_ReportToKeyEvent(benchmark::State& state)
{
    AgentRig rig;
    sc::core::Ref<OSObject> mouse;
    if (!startBound(rig, mouse, state)) return;
    std::vector<double> micros;
    for (auto _ : state) {
        const std::size_t from = rig.daemon->output().size();
        const auto start = Clock::now();
        rig.sendReport(mouse, {0x08, 0, 0, 0, 0, 0, 0, 0});
        if (!rig.daemon->waitForOutput("flags 0x100000\n", 2000, from)) {
            state.SkipWithError("no chord at the output");
            return;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        micros.push_back(elapsed * 1e6);
        // The chord's last event, then the release, before the next press.
        rig.daemon->waitForOutput("flags 0x0\nflags 0x0\n", 2000, from);
        const std::size_t agentFrom = rig.agent->output().size();
        rig.sendReport(mouse, {0x00, 0, 0, 0, 0, 0, 0, 0});
        rig.agent->waitForOutput("[0x00100400]", 2000, agentFrom);
    }
    report(state, micros);
}
BENCHMARK(BM_ReportToKeyEvent)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

// Report in, its motion out: the same hops into and out of the daemon without the agent.
void BM_ReportToMotion(benchmark::State& state)
{
    AgentRig rig;
    sc::core::Ref<OSObject> mouse;
    if (!startBound(rig, mouse, state)) return;
    std::vector<double> micros;
    for (auto _ : state) {
        const std::size_t from = rig.daemon->output().size();
        const auto start = Clock::now();
        rig.sendReport(mouse, {0x00, 0, 0, 0, 3, 0, 0, 0});
        if (!rig.daemon->waitForOutput("motion", 2000, from)) {
            state.SkipWithError("no motion at the output");
            return;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        micros.push_back(elapsed * 1e6);
    }
    report(state, micros);
}
BENCHMARK(BM_ReportToMotion)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
