// swiftcrest-sim: the driver, the agent and the stored preferences together in one process on a
// virtual clock, driven by a scenario (a file, or standard input with "-"), or by the built-in
// demonstration when none is given.
#include "Demonstration.h"
#include "Simulation.h"
#include "common/CommandLine.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// The help text handed to CommandLine. The exit statuses it promises come from the argument checks
// and file check in main and from Simulation::run.
constexpr const char* kUsage =
    "Usage: swiftcrest-sim [--home DIR] [SCENARIO | -]\n"
    "Runs the driver, the agent and the stored preferences together in one process on a virtual\n"
    "clock, against simulated mice, and prints with the virtual time what the mice and the desktop\n"
    "receive. The scenario is read from SCENARIO, or from standard input with -, one command per\n"
    "line; without one the built-in demonstration plays. The exit status is 1 when a line could\n"
    "not be read, 2 for wrong arguments or an unreadable file.\n"
    "\n"
    "Options:\n"
    "  --home DIR  keep the preferences in DIR (by default a fresh folder, removed at the end)\n"
    "  --help      print this help and exit\n"
    "  --version   print the version and exit\n";

} // namespace

int main(int argc, char** argv)
{
    sc::CommandLine arguments("swiftcrest-sim", kUsage, {{"--home", "DIR"}});
    // parse yields a status when the program should end at once, as for --help, --version or a bad
    // option, and nothing when it should go on.
    if (auto status = arguments.parse(argc, argv)) return *status;
    if (arguments.words().size() > 1) return arguments.refuse("one SCENARIO at most");
    // An empty home is passed on as it is; the help text says the simulation then uses a fresh
    // folder.
    const std::string home = arguments.value("--home").value_or("");
    const std::string scenario = arguments.words().empty() ? "" : arguments.words().front();
    std::ifstream file;
    // The file is opened before the simulation is built, so an unreadable scenario ends with
    // status 2 and nothing else runs.
    if (!scenario.empty() && scenario != "-") {
        file.open(scenario);
        if (!file) {
            std::fprintf(stderr, "swiftcrest-sim: cannot read %s\n", scenario.c_str());
            return 2;
        }
    }
    std::istringstream demonstration(sc::tools::kDemonstration);
    // No word plays the built-in demonstration, "-" reads standard input, and any other word reads
    // the opened file. All three streams live in main's scope, so the reference stays valid
    // through run.
    std::istream& in = scenario.empty() ? static_cast<std::istream&>(demonstration)
                       : scenario == "-" ? std::cin
                                         : file;
    sc::tools::Simulation simulation(home);
    return simulation.run(in);
}
