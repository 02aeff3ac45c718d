// The agent against a real swiftcrest-driverd --simulate: from a mouse's attach to its
// profile's settings word at the simulated mouse, and what the agent costs while idle.
#include "AgentRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Context switches of every thread of a process: each is one wake-up or one preemption.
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

long residentKilobytes(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

bool startRig(AgentRig& rig, benchmark::State& state)
{
    if (!rig.startDaemon()) {
        state.SkipWithError(("swiftcrest-driverd did not start: " + rig.error).c_str());
        return false;
    }
    rig.startAgent();
    // The first mouse binds the agent and writes the defaults; later ones find them there.
    auto mouse = rig.attachMouse(1);
    if (!mouse || !rig.waitForFirmwareVersion(1)) {
        state.SkipWithError("the agent did not bind the first mouse");
        return false;
    }
    rig.detachMouse(mouse);
    if (!rig.waitForFirmwareVersion(0)) {
        state.SkipWithError(("the agent did not notice the detach: " + rig.agent->output()).c_str());
        return false;
    }
    return true;
}

void BM_AttachToSettingsWord(benchmark::State& state)
{
    AgentRig rig;
    if (!startRig(rig, state)) return;
    std::vector<double> millis;
    int firmware = 0x0100;
    for (auto _ : state) {
        ++firmware;
        const auto start = Clock::now();
        auto mouse = rig.attachMouse(firmware);
        // The word is the last thing the mouse is sent; asking the daemon every 100 µs costs it
        // little beside the agent's own requests.
        for (int guard = 0; guard < 100000 && rig.settingsWords(mouse).empty(); ++guard) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        millis.push_back(elapsed * 1000.0);
        // Settle before the next mouse: the agent has stored this one's version, then forgotten it.
        rig.waitForFirmwareVersion(firmware);
        rig.detachMouse(mouse);
        rig.waitForFirmwareVersion(0);
    }
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
    state.counters["max_ms"] = millis.back();
}
BENCHMARK(BM_AttachToSettingsWord)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// Once bound and past its 15-second re-send, the agent should sleep until something happens.
void BM_IdleOnceBound(benchmark::State& state)
{
    AgentRig rig;
    if (!startRig(rig, state)) return;
    auto mouse = rig.attachMouse(2);
    rig.waitForFirmwareVersion(2);
    std::this_thread::sleep_for(std::chrono::seconds(16));
    const int pid = rig.agent->pid();
    const auto window = std::chrono::seconds(state.range(0));
    for (auto _ : state) {
        const long before = contextSwitches(pid);
        std::this_thread::sleep_for(window);
        const long after = contextSwitches(pid);
        state.counters["wakeups_per_min"] = static_cast<double>(after - before) * 60.0 /
                                            static_cast<double>(window.count());
    }
    state.counters["rss_kB"] = static_cast<double>(residentKilobytes(pid));
}
BENCHMARK(BM_IdleOnceBound)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
