// How long the agent's main thread is held by a media command: a compiled script loaded and run
// against players in memory, against a player on a private session bus, and a runaway script
// until its bound stops it.
#include "Daemon/AppleScript.h"

#include "PrivateSessionBus.h"
#include "ScriptTestSupport.h"
#include "TestMprisPlayer.h"

#include "platform/core/MainBundle.h"
#include "platform/script/LuaScriptRunner.h"
#include "platform/script/MprisMediaPlayers.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace sc::script;

// Each iteration loads the compiled script again before executing it, so loading is part of the
// figure. A null script counts as a failure, and the run stops with the error text when the
// outcome differs from expectSuccess.
void runScript(benchmark::State& state, LuaScriptRunner& runner, const std::string& path, bool expectSuccess)
{
    for (auto _ : state) {
        std::string error;
        auto script = runner.load(path, error);
        auto result = NSAppleEventDescriptor::nullDescriptor();
        const bool ok = script && script->execute(result, error);
        if (ok != expectSuccess) {
            state.SkipWithError(error.c_str());
            break;
        }
        // Keeps the result alive so the execution is not optimized away.
        benchmark::DoNotOptimize(result);
    }
}

void BM_PlayScriptInMemory(benchmark::State& state)
{
    LuaScriptRunner runner(std::make_shared<test::FakeMediaPlayers>());
    // When the resource is not found, load gets an empty path and the run is skipped with the
    // error it reports.
    runScript(state, runner, sc::core::mainBundlePathForResource("Play", "scpt").value_or(""), true);
}
BENCHMARK(BM_PlayScriptInMemory);

void BM_RunawayScriptStopped(benchmark::State& state)
{
    test::ScriptFolder folder;
    LuaScriptRunner runner(std::make_shared<test::FakeMediaPlayers>());
    // The loop never ends on its own, so failure is the expected outcome; each iteration times how
    // long the runner's bound takes to stop it.
    runScript(state, runner, folder.compile("Loop", "while true do end"), false);
}
BENCHMARK(BM_RunawayScriptStopped)->Unit(benchmark::kMillisecond);

void BM_PlayScriptOverMpris(benchmark::State& state)
{
    test::PrivateSessionBus bus;
    test::TestMprisPlayer idle("idle", "Paused");
    test::TestMprisPlayer playing("playing", "Playing");
    if (bus.address().empty() || !playing.ready()) {
        state.SkipWithError("no private session bus");
        return;
    }
    // Installs a process-wide runner that talks to the MPRIS players; it is set back to null after
    // the loop.
    setScriptRunner(std::make_shared<LuaScriptRunner>(std::make_shared<MprisMediaPlayers>()));
    const auto path = sc::core::mainBundlePathForResource("Play", "scpt").value_or("");
    for (auto _ : state) {
        if (!AppleScript::executeScriptAtPath(path)) {
            state.SkipWithError("the script failed");
            break;
        }
    }
    setScriptRunner(nullptr);
}
BENCHMARK(BM_PlayScriptOverMpris)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
