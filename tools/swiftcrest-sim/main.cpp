// swiftcrest-sim: the driver, the agent and the stored preferences together in one process on a
// virtual clock, driven by a scenario (a file, or standard input with "-"), or by the built-in
// demonstration when none is given.
#include "Demonstration.h"
#include "Simulation.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: swiftcrest-sim [--home DIR] [SCENARIO | -]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string home;
    std::string scenario;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--home" && i + 1 < argc) {
            home = argv[++i];
        } else if (scenario.empty() && (argument == "-" || argument.front() != '-')) {
            scenario = argument;
        } else {
            return usage();
        }
    }
    std::ifstream file;
    if (!scenario.empty() && scenario != "-") {
        file.open(scenario);
        if (!file) {
            std::fprintf(stderr, "swiftcrest-sim: cannot read %s\n", scenario.c_str());
            return 2;
        }
    }
    std::istringstream demonstration(sc::tools::kDemonstration);
    std::istream& in = scenario.empty() ? static_cast<std::istream&>(demonstration)
                       : scenario == "-" ? std::cin
                                         : file;
    sc::tools::Simulation simulation(home);
    return simulation.run(in);
}
