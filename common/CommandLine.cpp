/*
 * Splits a program's arguments into declared options, with their values, and plain words. It
 * handles --help, --version and wrong arguments the same way for every program. parse fills given_
 * and words_, which given, value and words then read.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cstdio>

namespace sc {

const char* projectVersion() noexcept { return SC_PROJECT_VERSION; }

CommandLine::CommandLine(std::string_view program, std::string_view usage, std::vector<Option> options,
                         bool wordsEndOptions)
    : program_(program), usage_(usage), options_(std::move(options)), wordsEndOptions_(wordsEndOptions)
{
}

std::optional<int> CommandLine::parse(int argc, const char* const* argv)
{
    std::vector<std::string> arguments;
    // argv[0], the program's name, is skipped.
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return parse(arguments);
}

std::optional<int> CommandLine::parse(std::span<const std::string> arguments)
{
    // Cleared so that parse can be called again on the same object.
    given_.clear();
    words_.clear();
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" counts as a word. With wordsEndOptions, the first word turns everything after
        // it into words, options included.
        if (optionsEnded || argument == "-" || !argument.starts_with('-')) {
            words_.push_back(argument);
            optionsEnded = optionsEnded || wordsEndOptions_;
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // The declared options are searched first, so a program's own --help or --version is taken
        // as that option.
        const Option* option = find(argument);
        if (!option && argument == "--help") {
            std::fputs(usage_.c_str(), stdout);
            return 0;
        }
        if (!option && argument == "--version") {
            std::printf("%s %s\n", program_.c_str(), projectVersion());
            return 0;
        }
        if (!option) return refuse("unknown option " + argument);
        if (option->value.empty()) {
            given_.emplace_back(argument, std::string());
        } else if (i + 1 < arguments.size()) {
            given_.emplace_back(argument, arguments[++i]);
        } else {
            // A trailing "--socket" declared with value PATH reports "--socket needs PATH".
            return refuse(argument + " needs " + std::string(option->value));
        }
    }
    return std::nullopt;
}

bool CommandLine::given(std::string_view option) const
{
    return std::any_of(given_.begin(), given_.end(), [option](const auto& entry) { return entry.first == option; });
}

std::optional<std::string> CommandLine::value(std::string_view option) const
{
    // Searched from the end so that the last occurrence wins.
    for (auto it = given_.rbegin(); it != given_.rend(); ++it) {
        if (it->first == option) return it->second;
    }
    return std::nullopt;
}

int CommandLine::refuse(std::string_view reason) const
{
    std::fprintf(stderr, "%s: %.*s\n%s", program_.c_str(), static_cast<int>(reason.size()), reason.data(),
                 usage_.c_str());
    return 2;
}

const CommandLine::Option* CommandLine::find(std::string_view name) const
{
    auto it = std::find_if(options_.begin(), options_.end(), [name](const Option& option) { return option.name == name; });
    return it == options_.end() ? nullptr : &*it;
}

} // namespace sc
