/*
 * Tests LuaScriptRunner, which loads compiled Lua from files and runs it against FakeMediaPlayers.
 * A run's first result becomes an NSAppleEventDescriptor. The tests cover library functions
 * removed from or kept for scripts, checked media-function arguments, bounds on instructions,
 * processor time, memory, player calls and file size, and loading of this Lua's bytecode only.
 * Each test gets a fresh folder, fake players and runner from the fixture; run() compiles, loads
 * and executes once, leaving any failure message in lastError.
 */
#include "ScriptTestSupport.h"

#include "platform/script/LuaCompiler.h"
#include "platform/script/LuaScriptRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

namespace sc::script::test {
namespace {

// Members are built in declaration order, so players exists before runner is constructed with it.
class LuaScriptRunnerTest : public ::testing::Test {
protected:
    // Loads and runs `source` once; the result, or none when the script failed.
    std::optional<NSAppleEventDescriptor> run(std::string_view source)
    {
        const auto path = folder.compile("script", source);
        std::string error;
        auto script = runner.load(path, error);
        // A load failure is a test failure, while an execution failure is an expected outcome
        // reported as nullopt.
        if (!script) {
            ADD_FAILURE() << "does not load: " << error;
            return std::nullopt;
        }
        auto result = NSAppleEventDescriptor::nullDescriptor();
        // Cleared so any message comes from this run alone.
        lastError.clear();
        if (!script->execute(result, lastError)) return std::nullopt;
        return result;
    }

    ScriptFolder folder;
    std::shared_ptr<FakeMediaPlayers> players = std::make_shared<FakeMediaPlayers>();
    LuaScriptRunner runner{players};
    std::string lastError;
};

TEST_F(LuaScriptRunnerTest, ResultsBecomeDescriptorsOfTheirType)
{
    auto none = run("return nil");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->descriptorType(), typeNull);
    // A chunk that returns nothing converts like nil, to typeNull.
    auto nothing = run("local x = 1");
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->descriptorType(), typeNull);

    auto yes = run("return true");
    ASSERT_TRUE(yes);
    EXPECT_EQ(yes->descriptorType(), typeBoolean);
    EXPECT_TRUE(yes->booleanValue());
    // Lua integer arithmetic gives typeSInt64, while / always gives a float, so 1 / 4 is the
    // double 0.25.
    auto integer = run("return 6 * 7");
    ASSERT_TRUE(integer);
    EXPECT_EQ(integer->descriptorType(), typeSInt64);
    EXPECT_EQ(integer->int64Value(), 42);
    auto real = run("return 1 / 4");
    ASSERT_TRUE(real);
    EXPECT_EQ(real->descriptorType(), typeIEEE64BitFloatingPoint);
    EXPECT_DOUBLE_EQ(real->doubleValue(), 0.25);
    // Only the first returned value is converted.
    auto text = run("return 'paused', 'second results are dropped'");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->descriptorType(), typeUTF8Text);
    EXPECT_EQ(text->stringValue(), "paused");
    auto table = run("return {}");
    ASSERT_TRUE(table);
    // A table converts to typeScriptObject whose string value is its type name.
    EXPECT_EQ(table->descriptorType(), typeScriptObject);
    EXPECT_EQ(table->stringValue(), "table");
}

TEST_F(LuaScriptRunnerTest, ScriptsReachNothingButTheMediaFunctions)
{
    for (const char* name : {"os", "io", "package", "debug", "coroutine", "require", "load", "loadfile", "dofile",
                             "loadstring", "print", "warn", "collectgarbage", "xpcall", "setmetatable", "string.dump",
                             "getmetatable('').__index.dump", "string.rep", "string.find", "string.gsub", "string.match",
                             "string.gmatch", "string.pack", "table.move", "('').rep", "('').gsub"}) {
        SCOPED_TRACE(name);
        // Builds for example "return type(os)"; the script must still run, so indexing must not
        // fail before type answers "nil".
        auto kind = run(std::string("return type(") + name + ")");
        ASSERT_TRUE(kind) << lastError;
        EXPECT_EQ(kind->stringValue(), "nil");
    }
    for (const char* name : {"string.format", "('').upper", "table.concat", "table.sort", "math.max", "utf8.char",
                             "pcall", "media.activePlayer"}) {
        SCOPED_TRACE(name);
        auto kind = run(std::string("return type(") + name + ")");
        ASSERT_TRUE(kind) << lastError;
        EXPECT_EQ(kind->stringValue(), "function");
    }
    // A player handle does not hand out its methods' table for a script to change.
    auto hidden = run("return getmetatable(media.activePlayer())");
    ASSERT_TRUE(hidden) << lastError;
    EXPECT_EQ(hidden->descriptorType(), typeBoolean);
    EXPECT_FALSE(hidden->booleanValue());
}

TEST_F(LuaScriptRunnerTest, ScriptsCommandThePlayerTheyAreHanded)
{
    // Plays against the fake's state: the LoopStatus=Track call shows it reported "None", and
    // Shuffle=true shows shuffle was false.
    auto result = run(R"(
        local p = media.activePlayer()
        p:playPause() p:stop() p:next() p:previous() p:seek(-1.5)
        p:setLoopStatus(p:loopStatus() == "None" and "Track" or "None")
        p:setShuffle(not p:shuffle())
        return p:setLoopStatus("Sometimes"))");
    ASSERT_TRUE(result) << lastError;
    // The unknown status "Sometimes" returns false and is never recorded as a call.
    EXPECT_FALSE(result->booleanValue());
    // Seeking -1.5 is recorded as -1500000, the seconds times one million.
    EXPECT_EQ(players->calls, (std::vector<std::string>{"PlayPause", "Stop", "Next", "Previous", "Seek -1500000",
                                                        "LoopStatus=Track", "Shuffle=true"}));
}

TEST_F(LuaScriptRunnerTest, WithoutAPlayerTheScriptGetsNil)
{
    // With the fake's player gone, activePlayer finds nothing.
    players->player.reset();
    auto result = run("return media.activePlayer() == nil");
    ASSERT_TRUE(result) << lastError;
    EXPECT_TRUE(result->booleanValue());
    EXPECT_TRUE(players->calls.empty());
}

TEST_F(LuaScriptRunnerTest, MisusedMediaFunctionsFailTheScript)
{
    // Each script fails: calls with a dot pass a string or table where the handle belongs, seeks
    // are infinite, NaN, huge or not numbers, shuffle gets a string, and the loop status is
    // missing.
    for (const char* source : {
             "local p = media.activePlayer() return p.playPause('org.mpris.MediaPlayer2.other')",
             "local p = media.activePlayer() return p.playPause({})",
             "local p = media.activePlayer() return p:seek(1/0)",
             "local p = media.activePlayer() return p:seek(0/0)",
             "local p = media.activePlayer() return p:seek(1e12)",
             "local p = media.activePlayer() return p:seek('far')",
             "local p = media.activePlayer() return p:setShuffle('yes')",
             "local p = media.activePlayer() return p:setLoopStatus()",
         }) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(run(source));
    }
    // None of the rejected calls reached the fake.
    EXPECT_TRUE(players->calls.empty());
}

TEST_F(LuaScriptRunnerTest, RunawayScriptsAreStoppedAsFailures)
{
    // Cases: a bare loop; endless tail calls, which grow no stack; stops caught by pcall inside or
    // before the script's end; and endless recursion through string indexing.
    for (const char* source : {
             "while true do end",
             "local function f() return f() end return f()",
             // Catching the stop does not buy more time.
             "while true do pcall(function() while true do end end) end",
             "pcall(function() while true do end end) return 'escaped'",
             "getmetatable('').__index = function(s, k) return s[k] end return ('x').y",
         }) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(run(source));
    }
}

TEST_F(LuaScriptRunnerTest, MemoryAndPlayerCallsAreBounded)
{
    // Doubling a string until it passes the memory bound.
    EXPECT_FALSE(run("local a = 'x' for i = 1, 40 do a = a .. a end return #a"));
    EXPECT_TRUE(run("local a = 'x' for i = 1, 20 do a = a .. a end return #a")) << lastError;

    EXPECT_FALSE(run("for i = 1, 1000 do media.activePlayer() end"));
    // Lookups stop exactly at the bound, and the next one fails the script.
    EXPECT_EQ(players->lookups, static_cast<int>(LuaLimits{}.playerCalls));
}

TEST_F(LuaScriptRunnerTest, InsertAndRemoveDoWhatLuasOwnDo)
{
    // Matches stock Lua: removing from position #t + 1 returns nil and leaves the table, hence
    // "nil1".
    const std::pair<const char*, const char*> results[] = {
        {"local t = {1, 2, 3} table.insert(t, 4) return table.concat(t, ',')", "1,2,3,4"},
        {"local t = {1, 2, 3} table.insert(t, 1, 0) return table.concat(t, ',')", "0,1,2,3"},
        {"local t = {1, 2, 3} table.insert(t, 4, 9) return table.concat(t, ',')", "1,2,3,9"},
        {"local t = {1, 2, 3} local x = table.remove(t) return x .. ':' .. table.concat(t, ',')", "3:1,2"},
        {"local t = {1, 2, 3} local x = table.remove(t, 1) return x .. ':' .. table.concat(t, ',')", "1:2,3"},
        {"return tostring(table.remove({}))", "nil"},
        {"local t = {7} return tostring(table.remove(t, 2)) .. #t", "nil1"},
    };
    for (const auto& [source, expected] : results) {
        auto result = run(source);
        ASSERT_TRUE(result) << source << ": " << lastError;
        EXPECT_EQ(result->stringValue(), expected) << source;
    }
    // Out-of-range positions, wrong argument counts and a non-table argument each fail the script.
    for (const char* source : {"table.insert({1}, 3, 0)", "table.insert({}, 0, 1)", "table.insert({}, 1, 2, 3)",
                               "table.insert({})", "table.remove({1, 2}, 5)", "table.insert('x', 1)"}) {
        EXPECT_FALSE(run(source)) << source;
    }
}

TEST_F(LuaScriptRunnerTest, WhatInsertAndRemoveMoveCountsAgainstTheInstructionBound)
{
    // An insert or remove at the front moves the whole table inside one call, where the count
    // hook cannot see it: 80,000 inserts once ran for 23 s, 100,000 removes for 38 s.
    for (const char* source : {"local t = {} for i = 1, 80000 do table.insert(t, 1, i) end",
                               "local t = {} for i = 1, 100000 do t[i] = i end "
                               "for i = 1, 100000 do table.remove(t, 1) end"}) {
        EXPECT_FALSE(run(source)) << source;
        // The message gives the default bound of 1,000,000 instructions.
        EXPECT_EQ(lastError, "stopped after 1000000 instructions") << source;
    }
    // At the end nothing moves: as cheap as an assignment.
    EXPECT_TRUE(run("local t = {} for i = 1, 50000 do table.insert(t, i) end "
                    "for i = 1, 50000 do table.remove(t) end"))
        << lastError;
}

TEST_F(LuaScriptRunnerTest, WorkTheCountCannotSeeIsStoppedByProcessorTime)
{
    LuaLimits limits;
    // 2^50 instructions is out of reach here, leaving only the 20 ms processor bound to stop the
    // script.
    limits.instructions = std::uint64_t{1} << 50;
    limits.processorTime = std::chrono::milliseconds(20);
    LuaScriptRunner limited(players, limits);
    // Each comparison of two distinct 1 MiB strings is one instruction.
    const auto path = folder.compile("compare", "local a = 'x' for i = 1, 20 do a = a .. a end "
                                                "local b = a:sub(1) while true do local _ = a == b end");
    std::string error;
    auto script = limited.load(path, error);
    ASSERT_TRUE(script) << error;
    auto result = NSAppleEventDescriptor::nullDescriptor();
    EXPECT_FALSE(script->execute(result, error));
    // The message names the configured 20 ms.
    EXPECT_EQ(error, "stopped after 20 ms of processor time");
}

TEST_F(LuaScriptRunnerTest, ScriptErrorsAreFailuresWithTheirMessage)
{
    EXPECT_FALSE(run("error('no such track')"));
    EXPECT_NE(lastError.find("no such track"), std::string::npos);
    // A runtime error, concatenating nil, fails the script just as error() does.
    EXPECT_FALSE(run("return nil .. 'x'"));
}

TEST_F(LuaScriptRunnerTest, ALoadedScriptRunsAgainFromTheStartEachTime)
{
    // Three runs of the 400,000-iteration loop would pass 1,000,000 instructions, so the bound
    // must start over on each run; the counter reaching 1, 2, 3 shows globals are kept between
    // runs.
    const auto path = folder.compile("toggle", R"(
        counter = (counter or 0) + 1
        local p = media.activePlayer()
        p:setShuffle(not p:shuffle())
        for i = 1, 400000 do end -- most of the budget, every time
        return counter)");
    std::string error;
    auto script = runner.load(path, error);
    ASSERT_TRUE(script) << error;
    for (std::int64_t run = 1; run <= 3; ++run) {
        auto result = NSAppleEventDescriptor::nullDescriptor();
        ASSERT_TRUE(script->execute(result, error)) << error;
        EXPECT_EQ(result.int64Value(), run);
    }
    // The fake keeps shuffle state between runs, so each run flips it.
    EXPECT_EQ(players->calls, (std::vector<std::string>{"Shuffle=true", "Shuffle=false", "Shuffle=true"}));
}

TEST_F(LuaScriptRunnerTest, OnlyCompiledScriptsOfThisLuaLoad)
{
    std::vector<char> bytecode;
    std::string error;
    ASSERT_TRUE(compileLua("return 1", "good", bytecode, error)) << error;
    const std::string good(bytecode.begin(), bytecode.end());
    std::string otherVersion = good;
    // Changing index 4 gives the case labelled another Lua version, and changing index 5 gives the
    // one labelled another bytecode format.
    otherVersion[4] = '\x53';
    // The first half of the good bytes.
    const std::string truncated = good.substr(0, good.size() / 2);
    std::string otherFormat = good;
    otherFormat[5] = '\x01';
    struct Case {
        const char* name;
        std::string bytes;
    };
    for (const auto& [name, bytes] : {
             // Source text is refused with or without a leading shebang line.
             Case{"source text", "return 1"},
             Case{"source text after a shebang line", "#!/usr/bin/lua\nreturn 1"},
             Case{"empty", ""},
             Case{"signature only", "\x1bLua"},
             Case{"another Lua version", otherVersion},
             Case{"another bytecode format", otherFormat},
             Case{"cut short", truncated},
         }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(runner.load(folder.write("bad.scpt", bytes), error));
        // Every refusal leaves a message.
        EXPECT_FALSE(error.empty());
    }
    // The unaltered bytes load, so only the alterations cause the refusals above.
    EXPECT_TRUE(runner.load(folder.write("good.scpt", good), error)) << error;
}

TEST_F(LuaScriptRunnerTest, MissingOrUnreadableFilesDoNotLoad)
{
    std::string error;
    EXPECT_FALSE(runner.load((folder.path() / "Missing.scpt").string(), error));
    // A directory path does not load.
    EXPECT_FALSE(runner.load(folder.path().string(), error));
    // One byte over LuaLimits fileBytes.
    EXPECT_FALSE(runner.load(folder.write("huge.scpt", std::string(LuaLimits{}.fileBytes + 1, '\x1b')), error));
}

} // namespace
} // namespace sc::script::test
