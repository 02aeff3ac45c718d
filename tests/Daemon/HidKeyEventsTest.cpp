/*
 * Drives the daemon's key-posting functions against the fixture's in-process HID system and
 * compares the logged OS input, one line per posted event. A key event takes its direction from
 * the flags word: 0x200 posts down, 0x100 posts up, and both post down then up. Modifier keys 55
 * to 59 instead change accumulated global flags until EndHidKeySequence resets them, and a direct
 * modifier posts as a plain key. Further tests cover aux and system-defined events, error
 * printing, reaching a replaced registry server, and quiet failure when no registry is reachable.
 */
#include "HidEventsFixture.h"
#include "Daemon/HidKeyEvents.h"

#include <cstdlib>

namespace {
using HidKeyEventsTest = HidEventsFixture;
} // namespace

TEST_F(HidKeyEventsTest, KeyEventsByFlags)
{
    struct Case {
        UInt8 key;
        int flags;
        bool repeat;
        Lines posted;
    };
    // Each row holds key, flags, repeat and the expected log; the last argument to DoHidKeyEvent
    // is false for every row. With no direction bit (flags 0) nothing is posted, yet the call
    // still succeeds.
    const Case cases[] = {
        {8, 0x200, false, {"key 0x08 down flags 0x0"}},
        {8, 0x100, false, {"key 0x08 up flags 0x0"}},
        {8, 0x300, false, {"key 0x08 down flags 0x0", "key 0x08 up flags 0x0"}},
        {8, 0x200, true, {"key 0x08 down repeat flags 0x0"}},
        {8, 0, false, {}},
        // Command with both flags is a key like any other, not a modifier change.
        {55, 0x300, false, {"key 0x37 down flags 0x0", "key 0x37 up flags 0x0"}},
        // Right-hand modifier keys are ordinary keys here.
        {54, 0x200, false, {"key 0x36 down flags 0x0"}},
        {60, 0x200, false, {"key 0x3c down flags 0x0"}},
        {61, 0x100, false, {"key 0x3d up flags 0x0"}},
        {62, 0x200, false, {"key 0x3e down flags 0x0"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DoHidKeyEvent(c.key, c.flags, c.repeat, false), KERN_SUCCESS);
        // lines() drains the log, so each case sees only its own events.
        EXPECT_EQ(lines(), c.posted) << int{c.key} << " " << c.flags;
    }
}

TEST_F(HidKeyEventsTest, ModifiersAccumulateAsGlobalFlagsUntilTheSequenceEnds)
{
    BeginHidKeySequence();
    // Key 56 down sets 0x20000 in the global flags and posts only a flags change, not a key.
    DoHidKeyEvent(56, 0x200, false, false);
    EXPECT_EQ(lines(), Lines{"flags 0x20000"});
    // A plain key inside the sequence carries the accumulated flags on both its down and up
    // events.
    DoHidKeyEvent(8, 0x300, false, false);
    EXPECT_EQ(lines(), (Lines{"key 0x08 down flags 0x20000", "key 0x08 up flags 0x20000"}));
    // Each modifier ORs in its own bit: 59 adds 0x40000 (0x60000), 58 adds 0x80000 (0xe0000), 55
    // adds 0x100000 (0x1e0000) and 57 adds 0x10000 (0x1f0000).
    DoHidKeyEvent(59, 0x200, false, false);
    DoHidKeyEvent(58, 0x200, false, false);
    DoHidKeyEvent(55, 0x200, false, false);
    DoHidKeyEvent(57, 0x200, false, false);
    EXPECT_EQ(lines(), (Lines{"flags 0x60000", "flags 0xe0000", "flags 0x1e0000", "flags 0x1f0000"}));
    // Releasing 56 clears only its bit: 0x1f0000 minus 0x20000 gives 0x1d0000.
    DoHidKeyEvent(56, 0x100, false, false);
    EXPECT_EQ(lines(), Lines{"flags 0x1d0000"});
    // Ending the sequence posts a reset to 0x0, so the next key carries no flags.
    EXPECT_EQ(EndHidKeySequence(), KERN_SUCCESS);
    EXPECT_EQ(lines(), Lines{"flags 0x0"});
    DoHidKeyEvent(8, 0x200, false, false);
    EXPECT_EQ(lines(), Lines{"key 0x08 down flags 0x0"});
}

TEST_F(HidKeyEventsTest, DirectModifierIsPostedAsTheKeyAndLeavesTheFlagsAlone)
{
    DoHidKeyEvent(59, 0x200, false, false);
    EXPECT_EQ(lines(), Lines{"flags 0x40000"});
    // With the last argument true, key 56 is posted as key 0x38 carrying the current flags
    // 0x40000, and the global flags keep that value.
    EXPECT_EQ(DoHidKeyEvent(56, 0x200, false, true), KERN_SUCCESS);
    EXPECT_EQ(DoHidKeyEvent(56, 0x100, false, true), KERN_SUCCESS);
    EXPECT_EQ(lines(), (Lines{"key 0x38 down flags 0x40000", "key 0x38 up flags 0x40000"}));
    // Shift never joined the announced flags.
    DoHidKeyEvent(58, 0x200, false, false);
    EXPECT_EQ(lines(), Lines{"flags 0xc0000"});
    // Ends the sequence this test opened with key 59.
    EndHidKeySequence();
}

TEST_F(HidKeyEventsTest, AuxiliaryAndSystemDefinedEvents)
{
    // An aux key is posted as system event 8 with its value in bits 16 to 23 (7 gives 0x00070a00,
    // 0 gives 0x00000a00), and 0x0a00 is the same for both. A system-defined key posts under its
    // own number (10) with a zero data word.
    EXPECT_EQ(DoHidAuxKeyEvent(7), KERN_SUCCESS);
    EXPECT_EQ(DoHidAuxKeyEvent(0), KERN_SUCCESS);
    EXPECT_EQ(DoHidSysDefinedKeyEvent(10), KERN_SUCCESS);
    EXPECT_EQ(lines(), (Lines{"system 8 0x00070a00", "system 8 0x00000a00", "system 10 0x00000000"}));
}

TEST(HidKeyEvents, IsModifierExactlyForTheLeftHandModifierKeys)
{
    // All 256 key codes are checked, and only 55 through 59 count as modifiers; this is why 54 and
    // 60 to 62 post as ordinary keys in the first test.
    for (int key = 0; key < 256; ++key) EXPECT_EQ(IsModifier(static_cast<UInt8>(key)), key >= 55 && key <= 59) << key;
}

TEST(HidKeyEvents, PrintErrMsgOnlyForAFailure)
{
    ::testing::internal::CaptureStderr();
    // A zero result prints nothing, while a nonzero one prints "error:<code>, <message>" on
    // stderr.
    PrintErrMsg(0, "fine");
    PrintErrMsg(-536870206, "post failed");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "error:-536870206, post failed\n");
}

// The HID system's connection dies with the daemon that served it; the next key must reach the
// daemon that took its place.
TEST(HidKeyEvents, APostAfterTheHidSystemWentAwayReachesItsSuccessor)
{
    std::vector<std::string> delivered;
    // Each pass builds its own kernel and registry server. Both passes must find an event driver
    // and deliver the key into their own server's log, so the second key must not go through the
    // first server's connection.
    for (int daemon = 0; daemon < 2; ++daemon) {
        sc::devices::LogOutput output;
        sc::iokit::Kernel kernel{IOWorkQueue::Mode::Inline, &output};
        sc::iokit::RegistryServer server{kernel};
        sc::iokit::setRegistryTransport(std::make_shared<sc::iokit::InProcessTransport>(server));
        EXPECT_NE(GetEventDriver(), 0u);
        EXPECT_EQ(DoHidKeyEvent(0x0C, 0x200, false, false), KERN_SUCCESS);
        for (auto& line : output.takeLines()) delivered.push_back(line);
        // The transport refers to this pass's server, so it is cleared before that server is
        // destroyed at the end of the iteration.
        sc::iokit::setRegistryTransport(nullptr);
    }
    EXPECT_EQ(delivered, (Lines{"key 0x0c down flags 0x0", "key 0x0c down flags 0x0"}));
}

TEST(HidKeyEvents, WithoutAHidSystemPostsFailQuietly)
{
    ::setenv("SWIFTCREST_REGISTRY_SOCKET", "/nonexistent/swiftcrest-test.sock", 1);
    // With no in-process transport and the socket path pointing nowhere, every call must fail,
    // GetEventDriver must return 0, and stdout must stay empty.
    sc::iokit::setRegistryTransport(nullptr);
    ::testing::internal::CaptureStdout();
    EXPECT_NE(DoHidKeyEvent(8, 0x300, false, false), KERN_SUCCESS);
    EXPECT_NE(DoHidAuxKeyEvent(0), KERN_SUCCESS);
    EXPECT_NE(EndHidKeySequence(), KERN_SUCCESS);
    EXPECT_EQ(GetEventDriver(), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ::unsetenv("SWIFTCREST_REGISTRY_SOCKET");
}
