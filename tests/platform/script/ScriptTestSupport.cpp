/*
 * Helpers for the script tests. ScriptFolder gives each instance its own temporary directory,
 * compiles Lua sources into bytecode files there, writes raw files, and removes the directory when
 * destroyed. FakeMediaPlayers implements MediaPlayers in memory around a single optional player
 * name. It records each accepted call as the same string TestMprisPlayer records, so expectations
 * read alike for both.
 */
#include "ScriptTestSupport.h"

#include "platform/script/LuaCompiler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <unistd.h>

namespace sc::script::test {

ScriptFolder::ScriptFolder()
{
    // The process id plus a process-wide atomic counter gives each folder its own name, across
    // processes and threads, e.g. scripts-4242-0, then scripts-4242-1.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::path(::testing::TempDir())
          / ("scripts-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
}

ScriptFolder::~ScriptFolder()
{
    std::error_code ignored;
    // The error_code overload does not throw, which a destructor must not.
    std::filesystem::remove_all(path_, ignored);
}

std::string ScriptFolder::compile(const std::string& name, std::string_view source) const
{
    std::vector<char> bytecode;
    std::string error;
    if (!compileLua(source, name, bytecode, error)) {
        ADD_FAILURE() << "test script " << name << " does not compile: " << error;
        // ADD_FAILURE marks the test failed but lets it continue; the empty path tells the caller
        // nothing was written.
        return {};
    }
    return write(name + ".scpt", std::string_view(bytecode.data(), bytecode.size()));
}

std::string ScriptFolder::write(const std::string& name, std::string_view bytes) const
{
    const auto file = path_ / name;
    // trunc replaces any earlier file of the same name.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file.string();
}

namespace {

const char* nameOf(MediaPlayers::Command command)
{
    switch (command) {
    case MediaPlayers::Command::PlayPause: return "PlayPause";
    case MediaPlayers::Command::Stop: return "Stop";
    case MediaPlayers::Command::Next: return "Next";
    case MediaPlayers::Command::Previous: return "Previous";
    }
    // Reached only for values outside the four listed enumerators.
    return "";
}

} // namespace

std::optional<std::string> FakeMediaPlayers::activePlayer()
{
    // Counts every lookup, so a test can check how often the active player was asked for.
    ++lookups;
    return player;
}

bool FakeMediaPlayers::command(const std::string& name, Command command)
{
    // With player set to nullopt, any name compares unequal, so every call fails.
    if (name != player) return false;
    calls.emplace_back(nameOf(command));
    return true;
}

bool FakeMediaPlayers::seek(const std::string& name, std::int64_t offsetMicroseconds)
{
    if (name != player) return false;
    calls.push_back("Seek " + std::to_string(offsetMicroseconds));
    return true;
}

std::optional<std::string> FakeMediaPlayers::loopStatus(const std::string& name)
{
    if (name != player) return std::nullopt;
    return loop;
}

bool FakeMediaPlayers::setLoopStatus(const std::string& name, const std::string& status)
{
    // A status that isn't a loop status is rejected before it is recorded, as the real test
    // expects "Sometimes" never to be sent.
    if (name != player || !isLoopStatus(status)) return false;
    calls.push_back("LoopStatus=" + status);
    loop = status;
    return true;
}

std::optional<bool> FakeMediaPlayers::shuffle(const std::string& name)
{
    if (name != player) return std::nullopt;
    return shuffled;
}

bool FakeMediaPlayers::setShuffle(const std::string& name, bool on)
{
    if (name != player) return false;
    calls.push_back(on ? "Shuffle=true" : "Shuffle=false");
    shuffled = on;
    return true;
}

} // namespace sc::script::test
