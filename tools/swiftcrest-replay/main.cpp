#include "ReplaySession.h"

#include <fstream>
#include <iostream>

// swiftcrest-replay [FILE]: replays driver commands from FILE or standard input.
int main(int argc, char** argv)
{
    if (argc > 2) {
        std::cerr << "usage: swiftcrest-replay [FILE]\n";
        return 2;
    }
    sc::tools::ReplaySession session(std::cout, std::cerr);
    if (argc == 1) return session.run(std::cin);
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "swiftcrest-replay: cannot open " << argv[1] << '\n';
        return 2;
    }
    return session.run(in);
}
