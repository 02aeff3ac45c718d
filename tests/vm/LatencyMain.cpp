// swiftcrest-vm-latency: how long a report takes from the gadget's endpoint to its event on an
// event node, inside the test VM; and a plain loop timed the same way, to be run in the VM and
// on the host, which shows how much the emulation inflates every figure.
//   swiftcrest-vm-latency --node kernel [--reports N]   the kernel's own HID driver's event node
//   swiftcrest-vm-latency --node NAME [--reports N]     the event node of that name (uinput's)
//   swiftcrest-vm-latency --plain [--reports N]         only the plain loop
// A report's time runs from handing it to the endpoint to the evdev time stamp of its
// SYN_REPORT.

#include "VmTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

using Micros = std::vector<double>;

double nowMicros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

void print(const char* what, Micros samples)
{
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
    std::printf("%s: %zu samples, median %.1f us, 99th percentile %.1f us\n", what, samples.size(), at(0.5), at(0.99));
}

// Two plain loops: 8 bytes written into a pipe and read back (system calls), and a fixed run of
// arithmetic (translated code only).
Micros pipeLoop(int count)
{
    int ends[2];
    if (::pipe(ends) != 0) return {};
    Micros samples;
    char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < count; ++i) {
        const double start = nowMicros();
        if (::write(ends[1], bytes, sizeof bytes) != sizeof bytes || ::read(ends[0], bytes, sizeof bytes) != sizeof bytes) {
            break;
        }
        samples.push_back(nowMicros() - start);
    }
    ::close(ends[0]);
    ::close(ends[1]);
    return samples;
}

Micros arithmeticLoop(int count)
{
    Micros samples;
    volatile std::uint64_t sink = 0;
    for (int i = 0; i < count; ++i) {
        const double start = nowMicros();
        std::uint64_t x = 0x9E3779B97F4A7C15u + static_cast<std::uint64_t>(i);
        for (int step = 0; step < 10000; ++step) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
        }
        sink = sink + x;
        samples.push_back(nowMicros() - start);
    }
    return samples;
}

int reportPath(const std::string& nodeName, int count)
{
    DeviceEvents devices;
    std::string error;
    auto gadget = UsbGadget::create(mouseIdentity(), error);
    if (!gadget || !gadget->plug(error)) {
        std::fprintf(stderr, "swiftcrest-vm-latency: %s\n", error.c_str());
        return 1;
    }
    std::optional<InputNode> node;
    const bool found = devices.waitUntil(
        [&] {
            node = nodeName == "kernel" ? kernelMouseNode()
                                        : findInputNode([&](const InputNode& n) { return n.name == nodeName; });
            return node.has_value();
        },
        std::chrono::seconds(20));
    if (!found || !gadget->waitUntilEnabled(std::chrono::seconds(20))) {
        std::fprintf(stderr, "swiftcrest-vm-latency: no event node %s\n", nodeName.c_str());
        return 1;
    }
    EventReader reader(node->path);
    // A reader that has just taken the mouse may drop its first reports: motion until one comes out.
    bool flowing = false;
    for (int attempt = 0; attempt < 20 && !flowing; ++attempt) {
        flowing = gadget->sendReport({0, 0, 0, 0, 0x01, 0, 0, 0}, std::chrono::seconds(10)) &&
                  !reader.nextFrame(std::chrono::seconds(2)).empty();
    }
    if (!flowing) {
        std::fprintf(stderr, "swiftcrest-vm-latency: no report comes out of %s\n", node->path.c_str());
        return 1;
    }
    Micros samples;
    const int warmUp = 20;
    for (int i = 0; i < count + warmUp; ++i) {
        const UsbGadget::Report report{static_cast<std::uint8_t>(i % 2 == 0 ? 0x01 : 0x00), 0, 0, 0, 0, 0, 0, 0};
        const double start = nowMicros();
        if (!gadget->sendReport(report, std::chrono::seconds(10))) {
            std::fprintf(stderr, "swiftcrest-vm-latency: the host stopped taking reports\n");
            return 1;
        }
        std::optional<input_event> event;
        while ((event = reader.next(std::chrono::seconds(10))) && !(event->type == EV_SYN && event->code == SYN_REPORT)) {
        }
        if (!event) {
            std::fprintf(stderr, "swiftcrest-vm-latency: report %d came out of nowhere\n", i);
            return 1;
        }
        const double stamped = static_cast<double>(event->input_event_sec) * 1e6 + static_cast<double>(event->input_event_usec);
        if (i >= warmUp) samples.push_back(stamped - start);
    }
    print(("report to event on " + node->path + " (" + node->name + ")").c_str(), samples);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string node;
    bool plain = false;
    int count = 1000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--node") == 0 && i + 1 < argc) {
            node = argv[++i];
        } else if (std::strcmp(argv[i], "--plain") == 0) {
            plain = true;
        } else if (std::strcmp(argv[i], "--reports") == 0 && i + 1 < argc) {
            count = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: swiftcrest-vm-latency (--node kernel|NAME | --plain) [--reports N]\n");
            return 2;
        }
    }
    if (!node.empty()) {
        if (const int status = reportPath(node, count); status != 0) return status;
    } else if (!plain) {
        std::fprintf(stderr, "usage: swiftcrest-vm-latency (--node kernel|NAME | --plain) [--reports N]\n");
        return 2;
    }
    print("plain loop: 8 bytes through a pipe and back", pipeLoop(count));
    print("plain loop: 10000 rounds of xorshift", arithmeticLoop(count));
    return 0;
}
