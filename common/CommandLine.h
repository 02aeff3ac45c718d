#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sc {

// The project's version, as the build names it (CMake's project version, "2.0.2").
const char* projectVersion() noexcept;

// The arguments of a command-line program, read the way every program of the project reads them:
// --help prints the usage on standard output (status 0), --version the program's name and the
// project's version (status 0), and an unknown option or an option without its value prints the
// reason and the usage on standard error (status 2). All of it happens before the program
// touches a socket, a display or a file.
//
// Options may stand anywhere among the words, unless words end the options (a program with
// commands: what follows the command is the command's); "--" ends them too. An option the
// program declares itself wins over --help and --version (a command's own "--version N").
class CommandLine {
public:
    struct Option {
        std::string_view name;  // "--socket"
        std::string_view value; // what follows it in the usage ("PATH"); empty for a flag
    };

    // `usage` is the whole text --help prints; its first line reads "Usage: PROGRAM ...".
    CommandLine(std::string_view program, std::string_view usage, std::vector<Option> options = {},
                bool wordsEndOptions = false);

    // Reads the arguments after the program's name. Returns the status main returns at once
    // (0 after --help or --version, 2 after a wrong argument), or nothing when the program goes on.
    std::optional<int> parse(int argc, const char* const* argv);
    std::optional<int> parse(std::span<const std::string> arguments);

    bool given(std::string_view option) const;
    // The option's value; the last one when it was given more than once.
    std::optional<std::string> value(std::string_view option) const;
    // The arguments that are not options, in order.
    const std::vector<std::string>& words() const noexcept { return words_; }

    // A wrong argument found after parse (a word too many, a value out of range): "PROGRAM:
    // REASON" and the usage on standard error. Returns 2, the status main returns.
    int refuse(std::string_view reason) const;

private:
    const Option* find(std::string_view name) const;

    std::string program_;
    std::string usage_;
    std::vector<Option> options_;
    bool wordsEndOptions_;
    std::vector<std::pair<std::string, std::string>> given_; // option, value
    std::vector<std::string> words_;
};

} // namespace sc
