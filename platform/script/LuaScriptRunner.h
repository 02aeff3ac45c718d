#pragma once

#include "platform/script/MediaPlayers.h"
#include "platform/script/ScriptRunner.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sc::script {

// What one script may use before it is stopped as a failure.
struct LuaLimits {
    // Virtual-machine instructions per run: counted, not timed, so a runaway script stops at the
    // same point on every machine. Ours need a few hundred.
    std::uint64_t instructions = 1'000'000;
    // Bytes the script's Lua state may hold at once.
    std::size_t memoryBytes = 4u << 20;
    // Calls of the media functions per run: each waits for a player, which the instruction count
    // does not see.
    unsigned playerCalls = 32;
    // Size of a script file.
    std::size_t fileBytes = 256u << 10;
    // Processor time of the running thread per run, looked at with the instruction count: work
    // that one instruction or library call does on a large string or table (compare, copy, sort,
    // unpack) is bounded by the memory bound per call, but not in number of calls, so this
    // backstop catches what the count cannot see. Ours need microseconds.
    std::chrono::milliseconds processorTime{250};
};

// Runs compiled Lua 5.4 scripts (bytecode only; a text chunk is refused) in a fresh state per
// loaded script that holds the base functions that cannot reach outside or escape the bounds
// (no load, dofile, print, collectgarbage, xpcall or setmetatable), the string and table
// functions whose time is bounded by their arguments (table.insert and table.remove count the
// elements they move as instructions), math, utf8 and `media`, the players' functions. No io,
// os, package, debug or coroutine.
//
// Bytecode is trusted: Lua does not verify it, and a crafted file can crash the process. The
// scripts are the agent's own resources, installed with it; never point this runner at a file
// someone else can write.
class LuaScriptRunner final : public ScriptRunner {
public:
    explicit LuaScriptRunner(std::shared_ptr<MediaPlayers> players, LuaLimits limits = {});

    std::unique_ptr<CompiledScript> load(const std::string& path, std::string& error) override;

private:
    std::shared_ptr<MediaPlayers> players_;
    LuaLimits limits_;
};

} // namespace sc::script
