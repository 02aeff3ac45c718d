// The road of one event across the processes: a report entering swiftcrest-driverd --simulate to
// the key event leaving its output, with the agent in between. Each press of button 5 (the
// default profile's "show all windows") is timed from the report sent to the chord's first
// event read from the daemon's output; a motion report, which the driver alone turns into
// output, gives the part of that which is not the agent's. Last, what the two processes cost
// while nothing happens: the CPU time and the wake-ups of all their threads.
#include "AgentRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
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

// The CPU time (user and system, in clock ticks) of all the process's threads.
long cpuTicks(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long user = 0;
    long system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stol(field);
        if (i == 15) system = std::stol(field);
    }
    return user + system;
}

// Voluntary and involuntary context switches of all the process's threads: its wake-ups.
long contextSwitches(int pid)
{
    long total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return -1;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
                total += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    ::closedir(dir);
    return total;
}

// The daemon and the agent, the mouse bound and the agent's 15-second re-send past, left alone
// for the argument's seconds.
void BM_IdleCpu(benchmark::State& state)
{
    AgentRig rig;
    sc::core::Ref<OSObject> mouse;
    if (!startBound(rig, mouse, state)) return;
    std::this_thread::sleep_for(std::chrono::seconds(16));
    const auto window = std::chrono::seconds(state.range(0));
    const double tickMs = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const int daemon = rig.daemon->pid();
    const int agent = rig.agent->pid();
    for (auto _ : state) {
        const long daemonTicks = cpuTicks(daemon);
        const long agentTicks = cpuTicks(agent);
        const long daemonSwitches = contextSwitches(daemon);
        const long agentSwitches = contextSwitches(agent);
        std::this_thread::sleep_for(window);
        const double minutes = static_cast<double>(window.count()) / 60.0;
        state.counters["daemon_cpu_ms"] = static_cast<double>(cpuTicks(daemon) - daemonTicks) * tickMs;
        state.counters["agent_cpu_ms"] = static_cast<double>(cpuTicks(agent) - agentTicks) * tickMs;
        state.counters["daemon_wakeups_per_min"] = static_cast<double>(contextSwitches(daemon) - daemonSwitches) / minutes;
        state.counters["agent_wakeups_per_min"] = static_cast<double>(contextSwitches(agent) - agentSwitches) / minutes;
    }
}
BENCHMARK(BM_IdleCpu)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
