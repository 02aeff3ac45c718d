// A real mouse's motion reports through swiftcrest-driverd's path: the USB bus's event thread
// hands each report to the mouse source, the driver filters it on its work queue, the HID system
// turns it into events and the uinput output writes them, one SYN per report, into a pipe
// standing for /dev/uinput. Run it from a release build: build/release/bench/swiftcrest-uinput-bench
//
// BM_MotionReport: CPU per report with the driver's queue inline (no thread hand-over).
// BM_MotionAt1000PerSecond: the daemon's threads at the mouse's 1000 reports a second, paced on
// the real clock; "cpu_%" is the process's CPU time over the wall time, in percent of one core.
// BM_PacingAlone: the same pacing with nothing sent, the share of the stand-in event thread.

#include "Driver/KavriSwiftcrestDusklineDriver.h"
#include "platform/devices/UinputOutput.h"
#include "platform/devices/UsbMouseSource.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <vector>

using sc::devices::UsbBus;
using sc::devices::UsbBusListener;
using sc::devices::UsbDeviceDescription;
using sc::devices::UsbResult;

namespace {

constexpr std::uint16_t kVendor = 0xF05C;
constexpr std::uint16_t kProduct = 0x5C01;
const UsbDeviceDescription kMouse{sc::devices::usbDeviceName(1, 2), kVendor, kProduct, 0x0100};

// One mouse on a bus whose event thread is the benchmark's own.
class OneMouseBus final : public UsbBus {
public:
    bool start(UsbBusListener* newListener, std::string&) override
    {
        listener = newListener;
        listener->deviceArrived(kMouse);
        return true;
    }
    void stop() override { listener = nullptr; }
    std::vector<UsbDeviceDescription> devices() override { return {kMouse}; }
    UsbResult claim(std::uint64_t) override { return UsbResult::Ok; }
    UsbResult controlTransfer(std::uint64_t, const sc::devices::UsbSetup&, std::span<std::uint8_t>, unsigned,
                              std::size_t& transferred) override
    {
        transferred = 0;
        return UsbResult::Ok;
    }
    void release(std::uint64_t) override {}
    UsbResult giveBack(std::uint64_t) override { return UsbResult::Ok; }

    UsbBusListener* listener = nullptr;
};

// The daemon's objects from the bus to the pipe.
struct Daemon {
    explicit Daemon(IOWorkQueue::Mode mode)
    {
        if (::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
        ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20); // room for a paced run without a reader
        output = std::make_unique<sc::devices::UinputOutput>(fds[1]);
        kernel = std::make_unique<sc::iokit::Kernel>(mode, output.get());
        kernel->addDriverPersonality(com_kavri_driver_KavriSwiftcrestDusklineDriver::gMetaClass.getClassName(),
                                     kVendor, kProduct);
        quiet = std::fopen("/dev/null", "w");
        source = std::make_unique<sc::devices::UsbMouseSource>(bus, *kernel, kVendor, kProduct, mode, quiet);
        std::string error;
        source->start(error);
    }
    ~Daemon()
    {
        source.reset();
        kernel.reset();
        output.reset();
        ::close(fds[0]);
        std::fclose(quiet);
    }
    void send(int i)
    {
        // Motion only, a small circle's worth of deltas.
        const auto dx = static_cast<std::uint8_t>(i % 7 - 3);
        const auto dy = static_cast<std::uint8_t>(2 - i % 5);
        const std::array<std::uint8_t, 8> report{0, 0, 0, 0, dx, static_cast<std::uint8_t>(dx & 0x80 ? 0xFF : 0), dy,
                                                 static_cast<std::uint8_t>(dy & 0x80 ? 0xFF : 0)};
        bus.listener->reportReceived(kMouse.device, report);
    }
    std::size_t drain()
    {
        std::size_t total = 0;
        std::array<char, 65536> buffer;
        for (ssize_t n; (n = ::read(fds[0], buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(n);
        return total;
    }

    std::array<int, 2> fds{-1, -1};
    std::FILE* quiet = nullptr; // the source's messages
    OneMouseBus bus;
    std::unique_ptr<sc::devices::UinputOutput> output;
    std::unique_ptr<sc::iokit::Kernel> kernel;
    std::unique_ptr<sc::devices::UsbMouseSource> source;
};

void BM_MotionReport(benchmark::State& state)
{
    Daemon daemon(IOWorkQueue::Mode::Inline);
    int i = 0;
    std::size_t written = 0;
    for (auto _ : state) {
        daemon.send(i++);
        if (i % 1024 == 0) written += daemon.drain();
    }
    written += daemon.drain();
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_report"] = static_cast<double>(written) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MotionReport)->MeasureProcessCPUTime();

double seconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Calls `send` once a millisecond for two seconds and reports the process's CPU over the time.
template <typename Send>
void pacedRun(benchmark::State& state, Send send)
{
    constexpr int kReports = 2000;
    const double cpuStart = seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double wallStart = seconds(CLOCK_MONOTONIC);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < kReports; ++i) {
        send(i);
        next.tv_nsec += 1'000'000;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
    const double wall = seconds(CLOCK_MONOTONIC) - wallStart;
    state.counters["cpu_%"] = 100.0 * cpu / wall;
    state.counters["cpu_us_per_report"] = 1e6 * cpu / kReports;
}

void BM_MotionAt1000PerSecond(benchmark::State& state)
{
    for (auto _ : state) {
        Daemon daemon(IOWorkQueue::Mode::Threaded);
        pacedRun(state, [&](int i) { daemon.send(i); });
        benchmark::DoNotOptimize(daemon.drain());
    }
}
BENCHMARK(BM_MotionAt1000PerSecond)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The pacing alone: the wake-up the bus's event thread has per report in any case.
void BM_PacingAlone(benchmark::State& state)
{
    for (auto _ : state) pacedRun(state, [](int i) { benchmark::DoNotOptimize(i); });
}
BENCHMARK(BM_PacingAlone)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
