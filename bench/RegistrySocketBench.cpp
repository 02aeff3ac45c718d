// Round trips through swiftcrest-driverd's socket: a property set on the driver (answered once
// the driver has taken it), and a report whose driver message comes back to a client callback.
// The same two with the daemon's kernel and socket server hosted in this process, timed at each
// hand-over between threads, show where a round trip's time goes.
// Also the most one frame can cost the daemon's poll thread: decoding a frame of the largest
// size packed with the smallest objects.
#include "DaemonProcess.h"
#include "Driver/KavriSwiftcrestDusklineDriver.h"
#include "common/SwiftcrestIdentifiers.h"
#include "platform/devices/SimulatedMouse.h"
#include "platform/core/KernelValues.h"
#include "platform/core/RunLoop.h"
#include "platform/iokit/FrameCodec.h"
#include "platform/iokit/HopTrace.h"
#include "platform/iokit/Kernel.h"
#include "platform/iokit/SocketServer.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/RegistryClient.h"
#include "platform/iokit/user/SocketTransport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using sc::core::make;
using sc::core::Ref;
using sc::iokit::Hop;
using sc::iokit::RegistryClient;

namespace {

// The driver's map types, every input a click: only with map types does it message its
// clients (the profile button's word is what the report benchmarks wait for).
bool giveMapTypes(io_service_t driver)
{
    auto mappings = make<OSArray>();
    for (int input = 0; input < 7; ++input) mappings->append(make<OSData>(std::vector<std::uint8_t>{0}));
    auto properties = make<OSDictionary>();
    properties->set("ButtonMappings", mappings);
    return IORegistryEntrySetCFProperties(driver, properties.get()) == KERN_SUCCESS;
}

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
        return driver != IO_OBJECT_NULL && giveMapTypes(driver);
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
    // Reports come in over a connection of their own, as from a mouse source that is not this
    // client: the callback's client is idle when its driver's message arrives.
    sc::iokit::SocketTransport mouseLink(c.daemon.socketPath());
    auto* port = IONotificationPortCreate(kIOMasterPortDefault);
    auto& loop = sc::core::RunLoop::current();
    loop.addSource(IONotificationPortGetRunLoopSource(port));
    io_object_t interest = 0;
    IOServiceAddInterestNotification(port, c.driver, kIOGeneralInterest, onMessage, nullptr, &interest);
    // A press of the profile button makes the driver message its clients; each iteration
    // releases it first (not timed) so that every timed report is a new press.
    const std::uint8_t profileButton[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
    const std::uint8_t nothing[8] = {};
    auto report = [&](const std::uint8_t(&bytes)[8]) {
        auto request = make<OSDictionary>();
        request->set("op", make<OSString>("simReport"));
        request->set("mouse", c.mouse);
        request->set("report", make<OSData>(std::span<const std::uint8_t>(bytes)));
        return mouseLink.call(*request);
    };
    std::vector<double> micros;
    for (auto _ : state) {
        report(nothing);
        loop.runOnce(std::chrono::milliseconds(0));
        const int before = sMessages;
        const auto start = std::chrono::steady_clock::now();
        report(profileButton);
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

// swiftcrest-driverd's parts in this process: its kernel with threaded work queues, the socket
// server on a thread of its own, and one simulated mouse whose reports this thread sends, as
// a USB source's thread would.
struct Hosted {
    sc::iokit::Kernel kernel{IOWorkQueue::Mode::Threaded, nullptr};
    sc::iokit::RegistryServer registry{kernel};
    sc::iokit::SocketServer server{registry};
    sc::devices::SimulatedMouse mouse;
    Ref<IOUSBDevice> device;
    std::filesystem::path folder;
    std::thread serving;
    io_service_t driver = IO_OBJECT_NULL;

    bool start()
    {
        char pattern[] = "/tmp/swiftcrest-hops-XXXXXX";
        if (!::mkdtemp(pattern)) return false;
        folder = pattern;
        kernel.addDriverPersonality(com_kavri_driver_KavriSwiftcrestDusklineDriver::gMetaClass.getClassName(),
                                    kSwiftcrestVendorID, kSwiftcrestProductID);
        if (!server.listen((folder / "registry.sock").string()).empty()) return false;
        serving = std::thread([this] { server.serve(); });
        device = kernel.attachUsbDevice(kSwiftcrestVendorID, kSwiftcrestProductID, 0x100, &mouse);
        IOUSBDevice* entry = device.get();
        mouse.setReportSink([entry](std::span<const std::uint8_t> bytes) { entry->deliverInputReport(bytes); });
        auto transport = std::make_shared<sc::iokit::SocketTransport>((folder / "registry.sock").string());
        if (!transport->connected()) return false;
        sc::iokit::setRegistryTransport(transport);
        io_iterator_t it = 0;
        IOServiceGetMatchingServices(kIOMasterPortDefault,
                                     IOServiceMatching("com_kavri_driver_KavriSwiftcrestDusklineDriver"), &it);
        driver = IOIteratorNext(it);
        IOObjectRelease(it);
        return driver != IO_OBJECT_NULL && giveMapTypes(driver);
    }
    ~Hosted()
    {
        sc::iokit::setRegistryTransport(nullptr);
        server.stop();
        if (serving.joinable()) serving.join();
        mouse.setReportSink(nullptr);
        if (device) kernel.detachUsbDevice(device.get());
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

using Clock = std::chrono::steady_clock;
std::array<std::atomic<Clock::rep>, static_cast<std::size_t>(Hop::Count)> sHopAt;

void recordHop(Hop hop) { sHopAt[static_cast<std::size_t>(hop)].store(Clock::now().time_since_epoch().count()); }

Clock::rep stamp(Hop hop) { return sHopAt[static_cast<std::size_t>(hop)].load(); }
Clock::rep now() { return Clock::now().time_since_epoch().count(); }

void clearHops()
{
    for (auto& at : sHopAt) at.store(0);
}

// The time between consecutive points of one round trip, a column per stretch.
class Stretches {
public:
    explicit Stretches(std::vector<const char*> names) : names_(std::move(names)), micros_(names_.size()) {}

    // `points` has one more element than there are stretches; a point not reached (0) or out of
    // order leaves its stretches out of this round.
    void add(const std::vector<Clock::rep>& points)
    {
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            if (points[i] == 0 || points[i + 1] < points[i]) continue;
            micros_[i].push_back(std::chrono::duration<double, std::micro>(Clock::duration(points[i + 1] - points[i])).count());
        }
    }

    void report(benchmark::State& state)
    {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            auto& m = micros_[i];
            if (m.empty()) continue;
            std::sort(m.begin(), m.end());
            state.counters[std::string(names_[i]) + "_med"] = m[m.size() / 2];
            state.counters[std::string(names_[i]) + "_p99"] = m[m.size() * 99 / 100];
        }
    }

private:
    std::vector<const char*> names_;
    std::vector<std::vector<double>> micros_;
};

// A property set: the caller's request to the poll thread, on to the driver's queue, the work,
// back to the socket, to the client's reading thread, and to the caller.
void BM_PropertySetHops(benchmark::State& state)
{
    Hosted h;
    if (!h.start()) {
        state.SkipWithError("the hosted server did not start");
        return;
    }
    auto properties = make<OSDictionary>();
    properties->set("Sensitivity", OSNumber::int32(0xA0000));
    Stretches stretches({"1_to_poll", "2_to_queue", "3_work", "4_to_socket", "5_to_reader", "6_to_caller"});
    sc::iokit::setHopRecorder(recordHop);
    for (auto _ : state) {
        clearHops();
        const auto start = now();
        const IOReturn status = IORegistryEntrySetCFProperties(h.driver, properties.get());
        const auto end = now();
        if (status != KERN_SUCCESS) state.SkipWithError("property set failed");
        stretches.add({start, stamp(Hop::RequestDecoded), stamp(Hop::WorkStarted), stamp(Hop::WorkFinished),
                       stamp(Hop::FrameSent), stamp(Hop::FrameReceived), end});
    }
    sc::iokit::setHopRecorder(nullptr);
    stretches.report(state);
}
BENCHMARK(BM_PropertySetHops)->Iterations(2000)->UseRealTime();

std::atomic<Clock::rep> sCallbackAt{0};
void onTimedMessage(void*, io_service_t, UInt32 message, void*)
{
    if (message == 0xFFFFFF00u) sCallbackAt.store(now());
}

// A report from the mouse's thread: to the driver's queue, the driver's message to the client's
// socket, to its reading thread, and to the callback on its run loop.
void BM_ReportHops(benchmark::State& state)
{
    Hosted h;
    if (!h.start()) {
        state.SkipWithError("the hosted server did not start");
        return;
    }
    auto* port = IONotificationPortCreate(kIOMasterPortDefault);
    auto& loop = sc::core::RunLoop::current();
    loop.addSource(IONotificationPortGetRunLoopSource(port));
    io_object_t interest = 0;
    IOServiceAddInterestNotification(port, h.driver, kIOGeneralInterest, onTimedMessage, nullptr, &interest);
    const std::uint8_t profileButton[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
    const std::uint8_t nothing[8] = {};
    Stretches stretches({"1_to_queue", "2_to_socket", "3_to_reader", "4_to_callback"});
    Stretches work({"work"});
    sc::iokit::setHopRecorder(recordHop);
    for (auto _ : state) {
        h.mouse.sendReport(nothing);
        // The release's own words, if any, are served before the timed press.
        for (int i = 0; i < 20 && loop.runOnce(std::chrono::milliseconds(1)) == sc::core::RunResult::Handled; ++i) {
        }
        clearHops();
        sCallbackAt.store(0);
        const auto start = now();
        h.mouse.sendReport(profileButton);
        for (int i = 0; i < 100 && sCallbackAt.load() == 0; ++i) loop.runOnce(std::chrono::milliseconds(100));
        if (sCallbackAt.load() == 0) {
            state.SkipWithError("no driver message arrived");
            break;
        }
        stretches.add({start, stamp(Hop::WorkStarted), stamp(Hop::FrameSent), stamp(Hop::FrameReceived),
                       sCallbackAt.load()});
        work.add({stamp(Hop::WorkStarted), stamp(Hop::WorkFinished)});
    }
    sc::iokit::setHopRecorder(nullptr);
    stretches.report(state);
    work.report(state);
    IOObjectRelease(interest);
    IONotificationPortDestroy(port);
}
BENCHMARK(BM_ReportHops)->Iterations(2000)->UseRealTime();

// The CPU every frame costs at each end: an interest event as the daemon writes it and the
// client reads it.
void BM_EventFrameCodec(benchmark::State& state)
{
    auto event = make<OSDictionary>();
    event->set("event", make<OSString>("interest"));
    event->set("notification", OSNumber::int64(3));
    event->set("handle", OSNumber::int64(0x1004));
    event->set("message", OSNumber::int64(0xFFFFFF00u));
    const bool decode = state.range(0) == 1;
    const auto frame = sc::iokit::encodeFrame(*event);
    for (auto _ : state) {
        if (decode) {
            sc::iokit::FrameDecoder decoder;
            if (!decoder.feed(frame) || !decoder.takeMessage()) state.SkipWithError("the frame did not decode");
        } else {
            benchmark::DoNotOptimize(sc::iokit::encodeFrame(*event));
        }
    }
}
BENCHMARK(BM_EventFrameCodec)->Arg(0)->Arg(1);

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
