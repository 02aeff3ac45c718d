/*
 * Checks MprisMediaPlayers against real test players on a dbus-daemon of each test's own. The
 * fixture starts the bus first. Each test then starts TestMprisPlayer instances that claim MPRIS
 * names, answer over the bus and record what they are asked. The tests expect a playing player, or
 * else the first by name, to be active; commands and property reads and writes to reach only the
 * named player; refusals, invalid loop statuses and absent or non-MPRIS names to fail; and a
 * player that leaves to disappear.
 */
#include "PrivateSessionBus.h"
#include "TestMprisPlayer.h"

#include "platform/script/MprisMediaPlayers.h"

#include <gtest/gtest.h>

#include <memory>

namespace sc::script::test {
namespace {

class MprisMediaPlayersTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp ends the test before any player starts, so no player can join whatever
    // session bus the environment named before.
    void SetUp() override { ASSERT_FALSE(bus.address().empty()) << bus.error(); }

    std::unique_ptr<TestMprisPlayer> startPlayer(const std::string& suffix, const std::string& status = "Stopped")
    {
        auto player = std::make_unique<TestMprisPlayer>(suffix, status);
        // EXPECT rather than ASSERT because gtest's ASSERT macros only work in void functions; a
        // player that failed is still returned and the test goes on.
        EXPECT_TRUE(player->ready()) << player->error();
        return player;
    }

    // Declared before players, so the daemon runs and DBUS_SESSION_BUS_ADDRESS names it before
    // players is built, and players is destroyed before the daemon is killed.
    PrivateSessionBus bus;
    MprisMediaPlayers players;
};

TEST_F(MprisMediaPlayersTest, NoPlayerNoActivePlayer)
{
    EXPECT_EQ(players.activePlayer(), std::nullopt);
}

TEST_F(MprisMediaPlayersTest, ThePlayingPlayerIsActiveElseTheFirstByName)
{
    auto paused = startPlayer("beta", "Paused");
    auto stopped = startPlayer("alpha", "Stopped");
    // Nothing is playing, so "alpha" is expected even though it started after the paused "beta".
    EXPECT_EQ(players.activePlayer(), stopped->busName());
    auto playing = startPlayer("gamma", "Playing");
    EXPECT_EQ(players.activePlayer(), playing->busName());
}

TEST_F(MprisMediaPlayersTest, PlayPauseGoesBackToThePlayerItPaused)
{
    // B playing, A paused: Play pauses B, and the next Play starts B again, not the first by name.
    auto a = startPlayer("a", "Paused");
    auto b = startPlayer("b", "Playing");
    // Three presses on b give Paused, Playing, Paused; b must stay active each time, including
    // after it is paused while a is also paused.
    for (const char* expected : {"Paused", "Playing", "Paused"}) {
        const auto active = players.activePlayer();
        ASSERT_EQ(active, b->busName());
        EXPECT_TRUE(players.command(*active, MediaPlayers::Command::PlayPause));
        EXPECT_EQ(b->playbackStatus(), expected);
    }
    // a was never addressed, not even when b was paused.
    EXPECT_TRUE(a->calls().empty());
}

TEST_F(MprisMediaPlayersTest, ThePlayerLastUsedInItsOwnWindowIsActive)
{
    auto a = startPlayer("a", "Playing");
    auto b = startPlayer("b", "Playing");
    struct Step {
        TestMprisPlayer* player;
        const char* status;
        TestMprisPlayer* active;
    };
    // Each step changes one player's status as if from its own window, then names the player
    // expected to be active.
    const Step steps[] = {
        {b.get(), "Paused", a.get()},  // the one still playing
        {a.get(), "Paused", a.get()},  // both paused: the one paused last
        {b.get(), "Playing", b.get()}, // started
        {b.get(), "Paused", b.get()},  // and paused again
        {a.get(), "Playing", a.get()},
        {b.get(), "Playing", b.get()}, // both playing: the one started last
    };
    for (const auto& step : steps) {
        // setPlaybackStatus returns only after the PropertiesChanged signal is flushed, so the
        // change is on the bus before activePlayer is asked.
        ASSERT_TRUE(step.player->setPlaybackStatus(step.status));
        EXPECT_EQ(players.activePlayer(), step.active->busName()) << step.player->busName() << " " << step.status;
    }
}

TEST_F(MprisMediaPlayersTest, CommandsReachOnlyTheNamedPlayer)
{
    auto player = startPlayer("one");
    auto other = startPlayer("two");
    const std::string name = player->busName();
    EXPECT_TRUE(players.command(name, MediaPlayers::Command::PlayPause));
    EXPECT_TRUE(players.command(name, MediaPlayers::Command::Stop));
    EXPECT_TRUE(players.command(name, MediaPlayers::Command::Next));
    EXPECT_TRUE(players.command(name, MediaPlayers::Command::Previous));
    // Offset in microseconds: -30'000'000 is 30 seconds back.
    EXPECT_TRUE(players.seek(name, -30'000'000));
    EXPECT_EQ(players.loopStatus(name), "None");
    EXPECT_TRUE(players.setLoopStatus(name, "Playlist"));
    EXPECT_EQ(players.loopStatus(name), "Playlist");
    EXPECT_EQ(players.shuffle(name), false);
    EXPECT_TRUE(players.setShuffle(name, true));
    EXPECT_EQ(players.shuffle(name), true);
    // Property reads are not recorded, only methods and property writes, in the order they were
    // sent.
    EXPECT_EQ(player->calls(), (std::vector<std::string>{"PlayPause", "Stop", "Next", "Previous", "Seek -30000000",
                                                         "LoopStatus=Playlist", "Shuffle=true"}));
    EXPECT_TRUE(other->calls().empty());
}

TEST_F(MprisMediaPlayersTest, RefusalsAndAbsentPlayersAreFailures)
{
    auto player = startPlayer("refusing");
    player->setRefusing(true);
    EXPECT_FALSE(players.command(player->busName(), MediaPlayers::Command::Next));
    EXPECT_FALSE(players.setShuffle(player->busName(), true));

    player->setRefusing(false);
    // Not a loop status: never sent.
    EXPECT_FALSE(players.setLoopStatus(player->busName(), "Sometimes"));
    // Still empty: refused calls are dropped before recording, and the invalid loop status never
    // reached the player.
    EXPECT_TRUE(player->calls().empty());

    const std::string gone = "org.mpris.MediaPlayer2.gone";
    EXPECT_FALSE(players.command(gone, MediaPlayers::Command::PlayPause));
    EXPECT_EQ(players.loopStatus(gone), std::nullopt);
    EXPECT_EQ(players.shuffle(gone), std::nullopt);
    // Only MPRIS players are addressed.
    EXPECT_FALSE(players.command("org.freedesktop.DBus", MediaPlayers::Command::Stop));
    // The bare prefix with an empty suffix is rejected too.
    EXPECT_FALSE(players.command("org.mpris.MediaPlayer2.", MediaPlayers::Command::Stop));
}

TEST_F(MprisMediaPlayersTest, APlayerThatLeavesIsNoLongerFound)
{
    auto player = startPlayer("leaving");
    const std::string name = player->busName();
    EXPECT_EQ(players.activePlayer(), name);
    // Destroying the player closes its bus connection, which releases its name.
    player.reset();
    EXPECT_EQ(players.activePlayer(), std::nullopt);
    EXPECT_FALSE(players.command(name, MediaPlayers::Command::PlayPause));
}

} // namespace
} // namespace sc::script::test
