// Latency of a distributed notification from post to observer callback.
//
// Between processes: this process posts to the notification peer, which echoes it back on the
// session bus; one iteration is that round trip, and its half is taken as the one-way figure.
// The median of the one-way samples is reported as a counter. Run under a session bus, e.g.
//   dbus-run-session -- build/release/bench/notification_bench
#include "platform/core/RunLoop.h"
#include "platform/prefs/DbusNotificationTransport.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationInProcessTransport.h"
#include "tests/platform/prefs/NotificationTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

// Passed to posix_spawn so the peer inherits this process's environment, the session bus address
// among it.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using sc::core::RunLoop;
using sc::prefs::DistributedNotificationCenter;
using sc::prefs::Notification;

// Takes its argument by value, so sorting leaves the caller's vector untouched. With an even count
// it returns the upper middle: 4 samples give index 2. Empty input gives 0.
double median(std::vector<double> samples)
{
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Range 0 posts with no user info; any other value attaches the nested dictionary from the test
// support, which matches Arg(0) and Arg(1).
sc::core::Ref<sc::core::Dictionary> userInfoFor(std::int64_t kind)
{
    return kind == 0 ? nullptr : sc::prefs::test::nestedUserInfo();
}

void BM_PostToCallbackBetweenProcesses(benchmark::State& state)
{
    std::string error;
    auto transport = sc::prefs::DbusNotificationTransport::connectToSessionBus(error);
    if (!transport) {
        state.SkipWithError(("no session bus: " + error).c_str());
        return;
    }
    DistributedNotificationCenter center(std::move(transport));
    const std::string name = sc::prefs::test::uniqueNotificationName();
    int echoes = 0;
    bool ready = false;
    // The peer's first message, with object "ready", sets ready; every later one counts as an
    // echo, and comparing echoes with its value before the post shows that the reply arrived.
    center.addObserver(nullptr, [&](const Notification& n) {
        if (n.objectText() == "ready") ready = true;
        else ++echoes;
    }, name + ".echo", std::nullopt);

    const char* peer = NOTIFICATION_PEER_PATH;
    char* argv[] = {const_cast<char*>(peer), const_cast<char*>(name.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, peer, nullptr, nullptr, argv, environ) != 0) {
        state.SkipWithError("cannot start the notification peer");
        return;
    }
    RunLoop& loop = RunLoop::current();
    // If the peer never announces itself, the run is skipped, but the quit is still posted and the
    // peer reaped below.
    if (!sc::prefs::test::pumpUntil(loop, [&] { return ready; })) {
        state.SkipWithError("the notification peer did not announce itself");
    } else {
        const auto info = userInfoFor(state.range(0));
        std::vector<double> oneWay;
        for (auto _ : state) {
            const int before = echoes;
            const auto start = Clock::now();
            center.postNotification(name, "ping", info.get());
            if (!sc::prefs::test::pumpUntil(loop, [&] { return echoes > before; })) {
                state.SkipWithError("an echo did not come back");
                break;
            }
            // Half the round trip is taken as the one-way time, and that half is what
            // SetIterationTime and the samples get.
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / 2;
            state.SetIterationTime(seconds);
            oneWay.push_back(seconds * 1e6);
        }
        state.counters["one_way_median_us"] = median(oneWay);
    }
    // Posted whether or not the measurement finished, so the peer exits and waitpid does not block
    // forever.
    center.postNotification(name, "quit", nullptr);
    int status = 0;
    waitpid(pid, &status, 0);
}
BENCHMARK(BM_PostToCallbackBetweenProcesses)->Arg(0)->Arg(1)->ArgName("nested_user_info")->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PostToCallbackInProcess(benchmark::State& state)
{
    DistributedNotificationCenter center(std::make_unique<sc::prefs::NotificationInProcessTransport>());
    int received = 0;
    center.addObserver(nullptr, [&](const Notification&) { ++received; }, "SwiftcrestTest", std::nullopt);
    const auto info = userInfoFor(state.range(0));
    RunLoop& loop = RunLoop::current();
    for (auto _ : state) {
        center.postNotification("SwiftcrestTest", "ping", info.get());
        // One non-blocking pass of the run loop after each post, so delivery that waits on the
        // loop happens inside the timed iteration.
        loop.runOnce(sc::core::Duration::zero());
    }
    // Keeps the callback's counter alive so the observer work is not optimized away.
    benchmark::DoNotOptimize(received);
}
BENCHMARK(BM_PostToCallbackInProcess)->Arg(0)->Arg(1)->ArgName("nested_user_info")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
