#pragma once

// What swiftcrestctl does, through the same preference domain and notifications as the
// configurator: the configurator's preferences controller stores profiles, the resolution and
// configurations; the rules are stored as the configurator's Applications dialog stores them.
#include "common/CommandLine.h"

#include <cstdio>
#include <string>
#include <vector>

class ControlCommands {
public:
    static constexpr int kOk = 0;
    static constexpr int kFailed = 1;
    static constexpr int kBadArguments = 2;

    // `commandLine` refuses bad arguments: the reason and the usage on standard error.
    ControlCommands(const sc::CommandLine& commandLine, std::FILE* out, std::FILE* err)
        : fCommandLine(commandLine), fOut(out), fErr(err)
    {
    }

    // Runs one command line's words (the command first); returns the exit status. Arguments are
    // checked whole before any file is touched, so bad input never changes the domain.
    int run(const std::vector<std::string>& words);

private:
    int status();
    int profile(const std::vector<std::string>& arguments);
    int dpi(const std::vector<std::string>& arguments);
    int apps(const std::vector<std::string>& arguments);
    int changeRules(const std::vector<std::string>& arguments, int profile);
    int exportTo(const std::string& path);
    int importFrom(const std::string& path);

    int fail(const std::string& message);
    int refuse(const std::string& message);

    const sc::CommandLine& fCommandLine;
    std::FILE* fOut;
    std::FILE* fErr;
};
