// swiftcrest-configurator from its start to its first painted window, on a private Xvfb and
// against a domain the agent has already written, as a returning user starts it; and its
// resident memory at that moment.

#include "XvfbServer.h"
#include "Daemon/Preferences.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Returns -1 when the status file cannot be opened or has no VmRSS line.
long residentKilobytes(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, file)) {
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    }
    std::fclose(file);
    return kb;
}

// Reads the program's standard error until it reports its first paint, at most 10 s.
bool waitForFirstPaint(int fd)
{
    // Holds everything read so far, so a marker split across two reads is still found.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        // The 100 ms poll timeout lets the deadline be checked while the program writes nothing.
        if (::poll(&entry, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero means every write end is closed, for example because the program exited before
        // painting.
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find("main window painted") != std::string::npos) return true;
    }
    return false;
}

void BM_StartToFirstPaint(benchmark::State& state)
{
    XvfbServer xvfb{1280, 1024};
    if (!xvfb.running()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    // mkdtemp replaces the X characters in place, so home then names the created folder.
    char home[] = "/tmp/sc-configurator-bench-XXXXXX";
    if (!::mkdtemp(home)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    ::setenv("XDG_CONFIG_HOME", home, 1);
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::setenv("QT_LOGGING_RULES", "swiftcrest.configurator.info=true", 1);
    // The variables set above are passed to each spawned program through environ; this writes the
    // domain into the temporary folder once, so every start reads the same prepared domain.
    Preferences().InitPrefs(); // the prepared domain

    long resident = 0;
    for (auto _ : state) {
        int pipeFds[2];
        // Both ends are close-on-exec; the dup2 below gives the child a standard error without
        // that flag, so the child keeps only that write end.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        char program[] = SWIFTCREST_CONFIGURATOR_PATH;
        char* argv[] = {program, nullptr};
        pid_t pid = -1;
        // Taken before the spawn, so the time includes creating the process.
        const auto start = std::chrono::steady_clock::now();
        const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (spawned != 0) {
            ::close(pipeFds[0]);
            state.SkipWithError("cannot start swiftcrest-configurator");
            return;
        }
        const bool painted = waitForFirstPaint(pipeFds[0]);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Read before SIGTERM, while the program still runs at its first paint.
        resident = residentKilobytes(pid);
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(pipeFds[0]);
        if (!painted) {
            state.SkipWithError("no first paint within 10 s");
            return;
        }
        // Only start to first paint is timed; the stop and reaping above are not.
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    // The figure is the last iteration's.
    state.counters["resident_kB"] = static_cast<double>(resident);
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
