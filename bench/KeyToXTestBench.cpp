// A key event posted by the agent (DoHidKeyEvent, one IOHIDPostEvent), through swiftcrest-driverd, to the XTest
// request on a private Xvfb. IOHIDPostEvent returns when the daemon's reply arrives, and the
// daemon replies only after its XTest output has written the request to the X server's socket,
// so the round trip is an upper bound of "posted until the request left the daemon". The second
// figure goes on until the X server has the event (seen through RECORD, whose delivery the
// observer has to prod with a round trip of its own, so it is an upper bound too).
#include "DaemonProcess.h"
#include "XRecordObserver.h"
#include "XvfbServer.h"
#include "Daemon/HidKeyEvents.h"
#include "platform/iokit/user/IOHIDLib.h"
#include "platform/iokit/user/SocketTransport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Key A as the agent posts it, down on even iterations and up on odd ones, so the server never
// sees a held key repeat.
kern_return_t postKey(bool down) { return DoHidKeyEvent(0x00, down ? kAuxKeyDown : kAuxKeyUp, false, false); }

struct XTestDaemon {
    XvfbServer xvfb{1280, 1024};
    std::unique_ptr<DaemonProcess> daemon;

    bool start()
    {
        if (!xvfb.running()) return false;
        ::setenv("DISPLAY", xvfb.display().c_str(), 1);
        daemon = std::make_unique<DaemonProcess>(SWIFTCREST_DRIVERD_PATH, DaemonProcess::Options{.socket = {}, .maxDescriptors = 0, .arguments = {"--output", "xtest"}});
        if (!daemon->running()) return false;
        auto transport = std::make_shared<sc::iokit::SocketTransport>(daemon->socketPath());
        if (!transport->connected()) return false;
        sc::iokit::setRegistryTransport(transport);
        return postKey(false) == KERN_SUCCESS; // opens the agent's connection to the HID system
    }
    ~XTestDaemon() { sc::iokit::setRegistryTransport(nullptr); }
};

void reportPercentiles(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void BM_PostedKeyToXTestRequest(benchmark::State& state)
{
    XTestDaemon d;
    if (!d.start()) {
        state.SkipWithError("Xvfb or swiftcrest-driverd --output xtest did not start");
        return;
    }
    std::vector<double> micros;
    bool down = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const kern_return_t status = postKey(down);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (status != KERN_SUCCESS) {
            state.SkipWithError("post failed");
            break;
        }
        down = !down;
    }
    reportPercentiles(state, micros);
}
BENCHMARK(BM_PostedKeyToXTestRequest)->Iterations(2000)->UseRealTime();

void BM_PostedKeyToXServer(benchmark::State& state)
{
    XTestDaemon d;
    if (!d.start()) {
        state.SkipWithError("Xvfb or swiftcrest-driverd --output xtest did not start");
        return;
    }
    XRecordObserver observer(d.xvfb.display().c_str());
    if (!observer.recording()) {
        state.SkipWithError("the X server does not record");
        return;
    }
    std::vector<double> micros;
    bool down = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        postKey(down);
        const auto seen = observer.take(1);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (seen.size() != 1) {
            state.SkipWithError("the X server did not receive the key");
            break;
        }
        down = !down;
    }
    reportPercentiles(state, micros);
}
BENCHMARK(BM_PostedKeyToXServer)->Iterations(1000)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
