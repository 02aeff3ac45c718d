// Round trips through swiftcrest-driverd's socket: a property set on the driver (answered once
// the driver has taken it), and a report whose driver message comes back to a client callback.
// Also the most one frame can cost the daemon's poll thread: decoding a frame of the largest
// size packed with the smallest objects.
#include "DaemonProcess.h"
#include "platform/core/KernelValues.h"
#include "platform/core/RunLoop.h"
#include "platform/iokit/FrameCodec.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/RegistryClient.h"
#include "platform/iokit/user/SocketTransport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using sc::core::make;
using sc::core::Ref;
using sc::iokit::RegistryClient;

namespace {

struct Connected {
    DaemonProcess daemon{SWIFTCREST_DRIVERD_PATH};
    Ref<OSObject> mouse;
    io_service_t driver = IO_OBJECT_NULL;

    bool start()
    {
        if (!daemon.running()) return false;
        auto transport = std::make_shared<sc::iokit::SocketTransport>(daemon.socketPath());
        if (!transport->connected()) return false;
        sc::iokit::setRegistryTransport(transport);
        IOReturn status;
        auto attached = RegistryClient::shared().call("simAttach", {}, status);
        if (status != kIOReturnSuccess) return false;
        mouse = Ref<OSObject>::retain(attached->get("mouse"));
        io_iterator_t it = 0;
        IOServiceGetMatchingServices(kIOMasterPortDefault,
                                     IOServiceMatching("com_kavri_driver_KavriSwiftcrestDusklineDriver"), &it);
        driver = IOIteratorNext(it);
        IOObjectRelease(it);
        return driver != IO_OBJECT_NULL;
    }
    ~Connected() { sc::iokit::setRegistryTransport(nullptr); }
};

void reportMedian(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void BM_PropertySetRoundTrip(benchmark::State& state)
{
    Connected c;
    if (!c.start()) {
        state.SkipWithError("swiftcrest-driverd did not start");
        return;
    }
    auto properties = make<OSDictionary>();
    properties->set("Sensitivity", OSNumber::int32(0xA0000));
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const IOReturn status = IORegistryEntrySetCFProperties(c.driver, properties.get());
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (status != KERN_SUCCESS) state.SkipWithError("property set failed");
    }
    reportMedian(state, micros);
}
BENCHMARK(BM_PropertySetRoundTrip)->Iterations(2000)->UseRealTime();

int sMessages = 0;
// Only the profile button's word counts: a release may bring words of its own.
void onMessage(void*, io_service_t, UInt32 message, void*)
{
    if (message == 0xFFFFFF00u) ++sMessages;
}

void BM_ReportToClientCallback(benchmark::State& state)
{
    Connected c;
    if (!c.start()) {
        state.SkipWithError("swiftcrest-driverd did not start");
        return;
    }
    auto* port = IONotificationPortCreate(kIOMasterPortDefault);
    auto& loop = sc::core::RunLoop::current();
    loop.addSource(IONotificationPortGetRunLoopSource(port));
    io_object_t interest = 0;
    IOServiceAddInterestNotification(port, c.driver, kIOGeneralInterest, onMessage, nullptr, &interest);
    // A press of the profile button makes the driver message its clients; each iteration
    // releases it first (not timed) so that every timed report is a new press.
    const std::uint8_t profileButton[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
    const std::uint8_t nothing[8] = {};
    auto press = make<OSData>(std::span<const std::uint8_t>(profileButton));
    auto release = make<OSData>(std::span<const std::uint8_t>(nothing));
    std::vector<double> micros;
    for (auto _ : state) {
        IOReturn status;
        RegistryClient::shared().call("simReport", {{"mouse", c.mouse}, {"report", release}}, status);
        loop.runOnce(std::chrono::milliseconds(0));
        const int before = sMessages;
        const auto start = std::chrono::steady_clock::now();
        RegistryClient::shared().call("simReport", {{"mouse", c.mouse}, {"report", press}}, status);
        for (int i = 0; i < 100 && sMessages == before; ++i) loop.runOnce(std::chrono::milliseconds(100));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (sMessages == before) {
            state.SkipWithError("no driver message arrived");
            break;
        }
    }
    reportMedian(state, micros);
    IOObjectRelease(interest);
    IONotificationPortDestroy(port);
}
BENCHMARK(BM_ReportToClientCallback)->Iterations(2000)->UseRealTime();

// A request just under the frame limit whose "pad" array holds as many small distinct values as
// fit: numbers (argument 0) or eight-character strings (argument 1).
std::vector<std::uint8_t> largestFrame(bool strings, std::size_t& values)
{
    auto pad = make<OSArray>();
    auto request = make<OSDictionary>();
    request->set("op", make<OSString>("ping"));
    request->set("pad", pad);
    std::vector<std::uint8_t> frame;
    for (std::int64_t n = 0;; ++n) {
        if (strings) {
            pad->append(make<OSString>(std::to_string(10000000 + n)));
        } else {
            pad->append(OSNumber::int64(n));
        }
        // Encoding grows linearly; checking every 4096 values keeps the setup quick.
        if (n % 4096 != 0) continue;
        auto next = sc::iokit::encodeFrame(*request);
        if (next.empty() || next.size() > sc::iokit::kMaxFrameSize - 64 * 1024) return frame;
        frame = std::move(next);
        values = pad->count();
    }
}

void BM_DecodeLargestFrame(benchmark::State& state)
{
    std::size_t values = 0;
    const auto frame = largestFrame(state.range(0) == 1, values);
    for (auto _ : state) {
        sc::iokit::FrameDecoder decoder;
        if (!decoder.feed(frame) || !decoder.takeMessage()) state.SkipWithError("the frame did not decode");
    }
    state.counters["frame_bytes"] = static_cast<double>(frame.size());
    state.counters["values"] = static_cast<double>(values);
}
BENCHMARK(BM_DecodeLargestFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
