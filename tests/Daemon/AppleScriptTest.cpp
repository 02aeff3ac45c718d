/*
 * Tests AppleScript::executeScriptAtPath in three settings. The first is the bundled compiled
 * scripts, run by the Lua runner against MPRIS test players on a private session bus. The second
 * is scripts written or compiled into a scratch folder, and the third is a recording runner with
 * preset outcomes; the file also tests how bundle resources are looked up. The script runner is
 * process-wide, so the fixture installs it in SetUp and clears it in TearDown, and the recorded
 * test sets and clears its own. A result counts only when a script returns a value; errors, nil,
 * and missing or unloadable files all give none, and the tests expect nothing printed for any of
 * them.
 */
#include "Daemon/AppleScript.h"

#include "PrivateSessionBus.h"
#include "ScriptTestSupport.h"
#include "TestMprisPlayer.h"

#include "platform/core/MainBundle.h"
#include "platform/script/LuaScriptRunner.h"
#include "platform/script/MprisMediaPlayers.h"
#include "platform/script/RecordingScriptRunner.h"

#include <gtest/gtest.h>

#include <memory>

using sc::script::NSAppleEventDescriptor;
using sc::script::test::PrivateSessionBus;
using sc::script::test::TestMprisPlayer;

namespace {

std::string scriptPath(const char* name)
{
    // A missing script fails the current test but still returns "", which executeScriptAtPath
    // treats as unloadable, so the loop goes on to the other cases.
    auto path = sc::core::mainBundlePathForResource(name, "scpt");
    EXPECT_TRUE(path) << "no compiled script " << name;
    return path.value_or("");
}

// The agent's compiled scripts, run as the agent runs them, against players on a bus of the
// test's own.
class AppleScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty address means the private bus never started; every player test needs it, and an
        // ASSERT in SetUp keeps the test body from running.
        ASSERT_FALSE(bus.address().empty()) << bus.error();
        // The Lua runner reaches players through MprisMediaPlayers, so the scripts talk to the
        // TestMprisPlayer instances on this bus.
        sc::script::setScriptRunner(
            std::make_shared<sc::script::LuaScriptRunner>(std::make_shared<sc::script::MprisMediaPlayers>()));
    }
    void TearDown() override { sc::script::setScriptRunner(nullptr); }

    std::unique_ptr<TestMprisPlayer> startPlayer(const std::string& suffix, const std::string& status = "Stopped")
    {
        auto player = std::make_unique<TestMprisPlayer>(suffix, status);
        // EXPECT rather than ASSERT: a player that is not ready is reported, and the checks on its
        // calls then fail with a clearer message.
        EXPECT_TRUE(player->ready()) << player->error();
        return player;
    }

    PrivateSessionBus bus;
};

TEST_F(AppleScriptTest, EachScriptCommandsTheActivePlayer)
{
    struct Case {
        const char* script;
        const char* call;
    };
    // Each case starts a player under its own name, and that player is destroyed at the end of the
    // iteration, so the only calls seen are those of this script. The Seek offsets are MPRIS
    // microseconds: 30000000 is 30 seconds forward or back.
    for (const auto& [script, call] : {
             Case{"Play", "PlayPause"},
             Case{"Stop", "Stop"},
             Case{"NextTrack", "Next"},
             Case{"PrevTrack", "Previous"},
             Case{"NextChapter", "Seek 30000000"},
             Case{"PrevChapter", "Seek -30000000"},
             Case{"Repeat", "LoopStatus=Playlist"},
             Case{"Shuffle", "Shuffle=true"},
         }) {
        SCOPED_TRACE(script);
        auto player = startPlayer(std::string("player") + script);
        const auto result = AppleScript::executeScriptAtPath(scriptPath(script));
        ASSERT_TRUE(result);
        // The bundled scripts answer with a boolean descriptor when they command a player.
        EXPECT_EQ(result->descriptorType(), sc::script::typeBoolean);
        EXPECT_EQ(player->calls(), std::vector<std::string>{call});
    }
}

TEST_F(AppleScriptTest, ThePlayingPlayerIsCommanded)
{
    // Only the player whose status is Playing is commanded; the paused one receives no call.
    auto idle = startPlayer("a", "Paused");
    auto playing = startPlayer("b", "Playing");
    EXPECT_TRUE(AppleScript::executeScriptAtPath(scriptPath("NextTrack")));
    EXPECT_TRUE(idle->calls().empty());
    EXPECT_EQ(playing->calls(), std::vector<std::string>{"Next"});
}

TEST_F(AppleScriptTest, RepeatAndShuffleRunAfreshEveryTime)
{
    auto player = startPlayer("modes");
    const auto repeat = scriptPath("Repeat");
    const auto shuffle = scriptPath("Shuffle");
    // Three Repeat runs on a player that starts in the default state give Playlist, Track, None,
    // and two Shuffle runs give true then false. Each run reads the player's current mode rather
    // than remembering the last one.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(AppleScript::executeScriptAtPath(repeat));
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(AppleScript::executeScriptAtPath(shuffle));
    EXPECT_EQ(player->calls(), (std::vector<std::string>{"LoopStatus=Playlist", "LoopStatus=Track", "LoopStatus=None",
                                                         "Shuffle=true", "Shuffle=false"}));
}

TEST_F(AppleScriptTest, WithoutAWillingPlayerNothingHappensAndNothingIsSaid)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // No player is on the bus yet, so every script gives none.
    for (const char* script : {"Play", "Stop", "NextTrack", "PrevTrack", "NextChapter", "PrevChapter", "Repeat", "Shuffle"}) {
        EXPECT_FALSE(AppleScript::executeScriptAtPath(scriptPath(script))) << script;
    }
    auto refusing = startPlayer("refusing");
    // A refusing player is present, yet Play and Shuffle still give none and it records no call.
    refusing->setRefusing(true);
    EXPECT_FALSE(AppleScript::executeScriptAtPath(scriptPath("Play")));
    EXPECT_FALSE(AppleScript::executeScriptAtPath(scriptPath("Shuffle")));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(refusing->calls().empty());
}

TEST_F(AppleScriptTest, ScriptsThatDoNotLoadOrFailGiveNone)
{
    sc::script::test::ScriptFolder folder;
    ::testing::internal::CaptureStderr();
    // The cases are an empty path, a missing file, a directory, plain uncompiled text, an endless
    // loop (which is expected to come back with none rather than hang), a raised error, and a nil
    // result.
    EXPECT_FALSE(AppleScript::executeScriptAtPath(""));
    EXPECT_FALSE(AppleScript::executeScriptAtPath((folder.path() / "Missing.scpt").string()));
    EXPECT_FALSE(AppleScript::executeScriptAtPath(folder.path().string()));
    EXPECT_FALSE(AppleScript::executeScriptAtPath(folder.write("Text.scpt", "return true")));
    EXPECT_FALSE(AppleScript::executeScriptAtPath(folder.compile("Loops", "while true do end")));
    EXPECT_FALSE(AppleScript::executeScriptAtPath(folder.compile("Fails", "error('no player')")));
    EXPECT_FALSE(AppleScript::executeScriptAtPath(folder.compile("Empty", "return nil")));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // A string result comes back as a descriptor with the same text.
    const auto answer = folder.compile("Answer", "return 'done'");
    const auto result = AppleScript::executeScriptAtPath(answer);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stringValue(), "done");
}

TEST(AppleScriptRecordedTest, TheResultDecidesNoneOrAValue)
{
    auto runner = std::make_shared<sc::script::RecordingScriptRunner>();
    // A null descriptor counts as none, just like a failed run; Missing.scpt has no outcome set.
    runner->setOutcome("/res/Empty.scpt", NSAppleEventDescriptor::nullDescriptor());
    runner->setOutcome("/res/Fails.scpt", std::nullopt);
    runner->setOutcome("/res/Value.scpt", NSAppleEventDescriptor::descriptorWithInt64(7));
    sc::script::setScriptRunner(runner);

    EXPECT_FALSE(AppleScript::executeScriptAtPath("/res/Empty.scpt"));
    EXPECT_FALSE(AppleScript::executeScriptAtPath("/res/Fails.scpt"));
    EXPECT_FALSE(AppleScript::executeScriptAtPath("/res/Missing.scpt"));
    const auto value = AppleScript::executeScriptAtPath("/res/Value.scpt");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->int64Value(), 7);
    // The second run of Value.scpt is recorded again, so nothing is cached between runs.
    EXPECT_TRUE(AppleScript::executeScriptAtPath("/res/Value.scpt"));
    // Loaded and run anew each time; a missing one is never run.
    EXPECT_EQ(runner->runs(), (std::vector<std::string>{"/res/Empty.scpt", "/res/Fails.scpt", "/res/Value.scpt",
                                                        "/res/Value.scpt"}));
    sc::script::setScriptRunner(nullptr);
}

TEST(MainBundleTest, ResourcesAreFoundByNameAndTypeInsideTheFolderOnly)
{
    sc::script::test::ScriptFolder folder;
    folder.write("Play.scpt", "x");
    // Resources resolve only inside this folder and only as name plus type. Empty names, dot
    // names, names with a separator and a type containing ".." all give none; the directory is
    // reset to "" afterwards so later tests see no bundle.
    sc::core::setMainBundleResourceDirectory(folder.path().string());
    EXPECT_EQ(sc::core::mainBundlePathForResource("Play", "scpt"), (folder.path() / "Play.scpt").string());
    EXPECT_EQ(sc::core::mainBundlePathForResource("Pause", "scpt"), std::nullopt);
    EXPECT_EQ(sc::core::mainBundlePathForResource("Play", "lua"), std::nullopt);
    for (const char* name : {"", ".", "..", "../Play", "sub/Play"}) {
        EXPECT_EQ(sc::core::mainBundlePathForResource(name, "scpt"), std::nullopt) << name;
    }
    EXPECT_EQ(sc::core::mainBundlePathForResource("Play", "scpt/.."), std::nullopt);
    sc::core::setMainBundleResourceDirectory("");
}

} // namespace
