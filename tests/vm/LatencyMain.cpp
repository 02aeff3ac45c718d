// swiftcrest-vm-latency: how long a report takes from the gadget's endpoint to its event on the
// event node the desktop reads, inside the test VM, and what the program in between costs; and
// a plain loop timed the same way, to be run in the VM and on the host, which shows how much the
// emulation inflates every figure.
//   swiftcrest-vm-latency --label L --node kernel [--reports N]   the kernel's own HID driver's node
//   swiftcrest-vm-latency --label L --node NAME|same [--reports N] [--paced S] [--idle S] -- COMMAND
//       COMMAND (run by sh -c, with $SWIFTCREST_KERNEL_NODE the kernel's node once the mouse is
//       plugged in) stands between the mouse and the virtual node NAME, or the virtual node named
//       as the kernel's ("same"); it is ended when the figures are taken
//   swiftcrest-vm-latency --plain [--reports N]   only the plain loops
// A report's time runs from handing it to the endpoint to the evdev time stamp of its
// SYN_REPORT, over N reports (a button pressed and released in turn) after 20 to warm up. Then
// reports are sent at 1000 a second for S seconds: the CPU time and context switches of
// COMMAND's process group per report sent, and the reports that never came out; then S seconds
// idle, counting the group's wake-ups. With --presses, each press byte in turn is timed to its
// first event instead (release and a quiet spell between), e.g. a button the agent turns into a
// key beside one passing through; --wait-settings first waits for the agent's push. The last line is "result LABEL MEDIAN P99 CPU SWITCHES
// SENT LOST IDLE" (microseconds, per report, per second; "-" where there is no COMMAND or
// --paced 0 left the costs out).

#include "VmTestSupport.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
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

// The q-quantile of sorted samples.
double at(const Micros& sorted, double q)
{
    return sorted.empty() ? 0 : sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

void print(const char* what, Micros samples)
{
    std::sort(samples.begin(), samples.end());
    std::printf("%s: %zu samples, median %.1f us, 99th percentile %.1f us\n", what, samples.size(), at(samples, 0.5),
                at(samples, 0.99));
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

// What a process group has cost so far: CPU time on every thread, and context switches.
struct GroupCost {
    double cpuMicros = 0;
    long switches = 0;
};

GroupCost costOf(pid_t group)
{
    GroupCost cost;
    DIR* processes = ::opendir("/proc");
    if (!processes) return cost;
    while (const dirent* process = ::readdir(processes)) {
        const std::string pid = process->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream statFile("/proc/" + pid + "/stat");
        std::string stat;
        std::getline(statFile, stat);
        const auto nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos) continue;
        char state = 0;
        int parent = 0, processGroup = 0;
        if (std::sscanf(stat.c_str() + nameEnd + 1, " %c %d %d", &state, &parent, &processGroup) != 3 ||
            processGroup != group) {
            continue;
        }
        DIR* tasks = ::opendir(("/proc/" + pid + "/task").c_str());
        if (!tasks) continue;
        while (const dirent* task = ::readdir(tasks)) {
            if (task->d_name[0] == '.') continue;
            const std::string folder = "/proc/" + pid + "/task/" + task->d_name;
            std::ifstream schedstat(folder + "/schedstat");
            double runNanos = 0;
            if (schedstat >> runNanos) cost.cpuMicros += runNanos / 1e3;
            std::ifstream status(folder + "/status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                    cost.switches += std::atol(line.c_str() + line.find(':') + 1);
                }
            }
        }
        ::closedir(tasks);
    }
    ::closedir(processes);
    return cost;
}

// COMMAND in a process group of its own.
pid_t startCommand(const std::string& command, const std::string& kernelNode)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::setenv("SWIFTCREST_KERNEL_NODE", kernelNode.c_str(), 1);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid > 0) ::setpgid(pid, pid);
    return pid;
}

// SIGTERM to the group, and after 10 s SIGKILL.
void stopCommand(pid_t pid)
{
    ::kill(-pid, SIGTERM);
    for (int turn = 0; turn < 100; ++turn) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        ::usleep(100'000);
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

void sleepUntil(double micros)
{
    timespec at{};
    at.tv_sec = static_cast<time_t>(micros / 1e6);
    at.tv_nsec = static_cast<long>((micros - static_cast<double>(at.tv_sec) * 1e6) * 1e3);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

struct PathOptions {
    std::string label;
    std::string node;    // "kernel", "same" or a virtual node's name
    std::string command; // empty for the kernel's own path
    int reports = 1000;
    int pacedSeconds = 10;
    int idleSeconds = 5;
    // Presses timed in turn, each followed by a release and a quiet spell (a button whose key
    // the agent posts, beside one passing through); empty: a button pressed and released in turn.
    std::vector<std::uint8_t> presses;
    bool waitForSettings = false; // until the mouse got a settings word (the agent has pushed)
};

std::optional<InputNode> findTarget(const PathOptions& options, const InputNode& kernel)
{
    if (options.node == "kernel") return kernelMouseNode();
    const std::string name = options.node == "same" ? kernel.name : options.node;
    return findInputNode([&](const InputNode& n) { return n.isVirtual && n.name == name; });
}

int pressPaths(const PathOptions& options, UsbGadget& gadget, EventReader& reader);

int reportPath(const PathOptions& options)
{
    DeviceEvents devices;
    std::string error;
    auto gadget = UsbGadget::create(mouseIdentity(), error);
    if (!gadget || !gadget->plug(error)) {
        std::fprintf(stderr, "swiftcrest-vm-latency: %s\n", error.c_str());
        return 1;
    }
    std::optional<InputNode> kernel;
    if (!devices.waitUntil([&] { return (kernel = kernelMouseNode()).has_value(); }, std::chrono::seconds(20)) ||
        !gadget->waitUntilEnabled(std::chrono::seconds(20))) {
        std::fprintf(stderr, "swiftcrest-vm-latency: the kernel made no event node for the mouse\n");
        return 1;
    }
    const pid_t group = options.command.empty() ? 0 : startCommand(options.command, kernel->path);
    struct Stop {
        pid_t group;
        ~Stop() { if (group > 0) stopCommand(group); }
    } stop{group};
    std::optional<InputNode> node;
    if (!devices.waitUntil([&] { return (node = findTarget(options, *kernel)).has_value(); }, std::chrono::seconds(20))) {
        std::fprintf(stderr, "swiftcrest-vm-latency: no event node %s\n", options.node.c_str());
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
    if (options.waitForSettings) {
        const auto hasSettings = [&] {
            for (const auto& request : gadget->requests()) {
                if (request.isClass() && request.request == 0x09) return true;
            }
            return false;
        };
        const double deadline = nowMicros() + 60e6;
        while (!hasSettings() && nowMicros() < deadline) sleepUntil(nowMicros() + 100e3);
        if (!hasSettings()) {
            std::fprintf(stderr, "swiftcrest-vm-latency: nothing set the mouse's settings\n");
            return 1;
        }
    }
    if (!options.presses.empty()) return pressPaths(options, *gadget, reader);

    bool pressed = false;
    const auto nextReport = [&] {
        pressed = !pressed;
        return UsbGadget::Report{static_cast<std::uint8_t>(pressed ? 0x01 : 0x00), 0, 0, 0, 0, 0, 0, 0};
    };

    Micros samples;
    const int warmUp = 20;
    for (int i = 0; i < options.reports + warmUp; ++i) {
        const UsbGadget::Report report = nextReport();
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
    std::sort(samples.begin(), samples.end());
    const double median = at(samples, 0.5), p99 = at(samples, 0.99);
    std::printf("%s: report to event on %s (%s): %zu samples, median %.1f us, 99th percentile %.1f us\n",
                options.label.c_str(), node->path.c_str(), node->name.c_str(), samples.size(), median, p99);
    if (!group || options.pacedSeconds == 0) {
        std::printf("result %s %.1f %.1f - - - - -\n", options.label.c_str(), median, p99);
        return 0;
    }

    // Paced: a report every millisecond (or as fast as the host takes them), the frames counted.
    long sent = 0, received = 0;
    const auto drain = [&](std::chrono::milliseconds wait) {
        while (auto event = reader.next(wait)) {
            if (event->type == EV_SYN && event->code == SYN_REPORT) ++received;
        }
    };
    const GroupCost before = costOf(group);
    const double pacedStart = nowMicros();
    for (double due = pacedStart; due < pacedStart + options.pacedSeconds * 1e6; due += 1000) {
        sleepUntil(due);
        if (!gadget->sendReport(nextReport(), std::chrono::seconds(10))) break;
        ++sent;
        drain(std::chrono::milliseconds(0));
    }
    const GroupCost after = costOf(group);
    const double pacedSeconds = (nowMicros() - pacedStart) / 1e6;
    for (int turn = 0; turn < 50 && received < sent; ++turn) drain(std::chrono::milliseconds(100));
    const double cpu = (after.cpuMicros - before.cpuMicros) / static_cast<double>(std::max(sent, 1L));
    const double switches = static_cast<double>(after.switches - before.switches) / static_cast<double>(std::max(sent, 1L));
    std::printf("%s: %ld reports in %.1f s, %ld lost; %.1f us CPU and %.2f context switches per report\n",
                options.label.c_str(), sent, pacedSeconds, sent - received, cpu, switches);

    const GroupCost idleBefore = costOf(group);
    sleepUntil(nowMicros() + options.idleSeconds * 1e6);
    const GroupCost idleAfter = costOf(group);
    const double idle = static_cast<double>(idleAfter.switches - idleBefore.switches) / options.idleSeconds;
    std::printf("%s: idle %d s, %.1f wake-ups a second\n", options.label.c_str(), options.idleSeconds, idle);
    std::printf("result %s %.1f %.1f %.1f %.2f %ld %ld %.1f\n", options.label.c_str(), median, p99, cpu, switches, sent,
                sent - received, idle);
    return 0;
}

// Each press in turn: its time to the first SYN_REPORT, then its release and a quiet spell of
// 100 ms (what the press set off has ended) before the next.
int pressPaths(const PathOptions& options, UsbGadget& gadget, EventReader& reader)
{
    std::vector<Micros> samples(options.presses.size());
    const int warmUp = 5;
    for (int i = 0; i < options.reports + warmUp; ++i) {
        for (std::size_t p = 0; p < options.presses.size(); ++p) {
            const double start = nowMicros();
            if (!gadget.sendReport({options.presses[p], 0, 0, 0, 0, 0, 0, 0}, std::chrono::seconds(10))) {
                std::fprintf(stderr, "swiftcrest-vm-latency: the host stopped taking reports\n");
                return 1;
            }
            std::optional<input_event> event;
            while ((event = reader.next(std::chrono::seconds(10))) &&
                   !(event->type == EV_SYN && event->code == SYN_REPORT)) {
            }
            if (!event) {
                std::fprintf(stderr, "swiftcrest-vm-latency: press 0x%02x came out of nowhere\n", options.presses[p]);
                return 1;
            }
            const double stamped =
                static_cast<double>(event->input_event_sec) * 1e6 + static_cast<double>(event->input_event_usec);
            if (i >= warmUp) samples[p].push_back(stamped - start);
            if (!gadget.sendReport({0, 0, 0, 0, 0, 0, 0, 0}, std::chrono::seconds(10))) return 1;
            for (int quiet = 0; quiet < 50 && reader.next(std::chrono::milliseconds(100)); ++quiet) {
            }
        }
    }
    for (std::size_t p = 0; p < options.presses.size(); ++p) {
        std::sort(samples[p].begin(), samples[p].end());
        char label[128];
        std::snprintf(label, sizeof label, "%s-0x%02x", options.label.c_str(), options.presses[p]);
        std::printf("%s: press to its first event: %zu samples, median %.1f us, 99th percentile %.1f us\n", label,
                    samples[p].size(), at(samples[p], 0.5), at(samples[p], 0.99));
        std::printf("result %s %.1f %.1f - - - - -\n", label, at(samples[p], 0.5), at(samples[p], 0.99));
    }
    return 0;
}

void usage()
{
    std::fprintf(stderr, "usage: swiftcrest-vm-latency --label L --node kernel|NAME|same [--reports N] [--paced S]\n"
                         "                             [--idle S] [--presses B,B.. [--wait-settings]] [-- COMMAND]\n"
                         "       swiftcrest-vm-latency --plain [--reports N]\n");
}

} // namespace

int main(int argc, char** argv)
{
    PathOptions options;
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--label") == 0 && hasValue) {
            options.label = argv[++i];
        } else if (std::strcmp(argv[i], "--node") == 0 && hasValue) {
            options.node = argv[++i];
        } else if (std::strcmp(argv[i], "--plain") == 0) {
            plain = true;
        } else if (std::strcmp(argv[i], "--reports") == 0 && hasValue) {
            options.reports = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--paced") == 0 && hasValue) {
            options.pacedSeconds = std::max(0, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--idle") == 0 && hasValue) {
            options.idleSeconds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--presses") == 0 && hasValue) {
            for (char* rest = argv[++i]; *rest;) {
                options.presses.push_back(static_cast<std::uint8_t>(std::strtoul(rest, &rest, 0)));
                if (*rest == ',') ++rest;
                else if (*rest) break;
            }
        } else if (std::strcmp(argv[i], "--wait-settings") == 0) {
            options.waitForSettings = true;
        } else if (std::strcmp(argv[i], "--") == 0 && hasValue) {
            options.command = argv[++i];
        } else {
            usage();
            return 2;
        }
    }
    if (plain) {
        print("plain loop: 8 bytes through a pipe and back", pipeLoop(options.reports));
        print("plain loop: 10000 rounds of xorshift", arithmeticLoop(options.reports));
        return 0;
    }
    if (options.node.empty() || (options.node != "kernel" && options.command.empty())) {
        usage();
        return 2;
    }
    if (options.label.empty()) options.label = options.node;
    return reportPath(options);
}
