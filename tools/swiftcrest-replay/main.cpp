/*
 * Entry point of swiftcrest-replay. It accepts at most one FILE and builds one ReplaySession that
 * writes to standard output and standard error. It then feeds the session that file, or standard
 * input when no FILE is given, and the session's result becomes the exit status.
 */
#include "ReplaySession.h"
#include "common/CommandLine.h"

#include <fstream>
#include <iostream>

namespace {

constexpr const char* kUsage =
    "Usage: swiftcrest-replay [FILE]\n"
    "Runs one driver instance on a simulated mouse and reads commands from FILE, or from standard\n"
    "input, one per line: property sets (set KEY=VALUE ..., set-number N), input reports (report HEX),\n"
    "USB failures (usb fail N, usb detach, usb attach), the HID system's button mode (buttonmode N,\n"
    "buttonmode none) and state. It prints each device request the mouse receives, each client\n"
    "message and each report handed on to the desktop. A line it cannot read is reported on\n"
    "standard error and the exit status becomes 1.\n"
    "\n"
    "Options:\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n";

} // namespace

// swiftcrest-replay [FILE]: replays driver commands from FILE or standard input.
int main(int argc, char** argv)
{
    sc::CommandLine arguments("swiftcrest-replay", kUsage);
    if (auto status = arguments.parse(argc, argv)) return *status;
    // A second FILE is refused rather than ignored.
    if (arguments.words().size() > 1) return arguments.refuse("one FILE at most");
    sc::tools::ReplaySession session(std::cout, std::cerr);
    if (arguments.words().empty()) return session.run(std::cin);
    const std::string& file = arguments.words().front();
    std::ifstream in(file);
    if (!in) {
        std::cerr << "swiftcrest-replay: cannot open " << file << '\n';
        // Status 2 keeps a file that cannot be opened apart from the 1 that run returns for bad
        // lines.
        return 2;
    }
    return session.run(in);
}
