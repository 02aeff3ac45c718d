// Compiles one Lua source into the bytecode file the agent's script runner loads:
//   swiftcrest-luac SOURCE OUTPUT
#include "common/CommandLine.h"
#include "platform/script/LuaCompiler.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Usage text given to CommandLine, which prints it for --help.
constexpr const char* kUsage =
    "Usage: swiftcrest-luac SOURCE OUTPUT\n"
    "Compiles the Lua source SOURCE into the bytecode file OUTPUT that the agent's script runner\n"
    "loads (a build tool).\n"
    "\n"
    "Options:\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n";

} // namespace

int main(int argc, char** argv)
{
    sc::CommandLine arguments("swiftcrest-luac", kUsage);
    // A set status means the command line was already answered or refused, and the program exits
    // with that status.
    if (auto status = arguments.parse(argc, argv)) return *status;
    if (arguments.words().size() != 2) return arguments.refuse("needs SOURCE and OUTPUT");
    const std::filesystem::path source = arguments.words()[0];
    const std::filesystem::path output = arguments.words()[1];
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "swiftcrest-luac: cannot read %s\n", source.c_str());
        return 1;
    }
    // Reads the whole source in binary mode, so its bytes reach the compiler unchanged. The extra
    // parentheses keep the line a variable definition rather than a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<char> bytecode;
    std::string error;
    // Passes only the source's file name, not its full path, alongside the text.
    if (!sc::script::compileLua(text, source.filename().string(), bytecode, error)) {
        std::fprintf(stderr, "swiftcrest-luac: %s\n", error.c_str());
        return 1;
    }
    // Written aside and renamed, so a failed build never leaves half a script behind.
    const std::filesystem::path partial = output.string() + ".partial";
    {
        // Truncating means a partial file left by an earlier run is overwritten, not appended to.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(bytecode.data(), static_cast<std::streamsize>(bytecode.size()));
        // A failed write leaves the stream failed, so this one check covers both the write and the
        // flush. The file closes at the brace, before the rename.
        if (!out.flush()) {
            std::fprintf(stderr, "swiftcrest-luac: cannot write %s\n", partial.c_str());
            return 1;
        }
    }
    std::error_code renameError;
    // The rename puts the finished file in place of OUTPUT in one step.
    std::filesystem::rename(partial, output, renameError);
    if (renameError) {
        std::fprintf(stderr, "swiftcrest-luac: cannot write %s: %s\n", output.c_str(), renameError.message().c_str());
        return 1;
    }
    return 0;
}
