/*
 * Drives DoAdvancedCommand code range by code range, through a fixture that records posted events
 * as text lines and a host that records preference and script calls. 0x1000–0x1900 and
 * 0x2000–0x2E00 are key chords checked against AdvancedKeyChords. 0x3000–0x3700 run media scripts,
 * 0x3800–0x3B00 post system-defined events, 0x4000–0x4500 step or set the resolution, and
 * 0x5000–0x5600 step or set the profile. Chord expectations are rebuilt from each chord's own
 * modifiers with FlagOf.
 */
#include "Daemon/AdvancedCommands.h"
#include "HidEventsFixture.h"
#include "common/VirtualKeyTable.h"

#include <cstdio>
#include <set>

namespace {

// The preference object and the script runner as the commands see them, recording each call.
struct RecordingHost final : AdvancedCommandHost {
    // The getters only read fields a test sets, and only the setters and the script runner append
    // to calls, so calls lists exactly what a command changed.
    int GetDpi() override { return dpi; }
    void SetDpi(int resolution) override
    {
        dpi = resolution;
        calls.push_back("SetDpi " + std::to_string(resolution));
    }
    int GetProfile() override { return profile; }
    void SetProfile(int value) override
    {
        profile = value;
        calls.push_back("SetProfile " + std::to_string(value));
    }
    void RunMediaScript(const char* name) override { calls.push_back(std::string("script ") + name); }

    int dpi = 0;
    int profile = 1;
    std::vector<std::string> calls;
};

struct AdvancedCommandsTest : HidEventsFixture {
    // Installed for every test and cleared afterwards, so a test that clears it itself leaves
    // nothing behind.
    AdvancedCommandsTest() { SetAdvancedCommandHost(&host); }
    ~AdvancedCommandsTest() override { SetAdvancedCommandHost(nullptr); }
    RecordingHost host;
};

std::string FlagsLine(unsigned flags)
{
    char text[32];
    // %x prints no leading zeros, giving "flags 0x140000" and "flags 0x0" exactly as the recorded
    // lines spell them.
    std::snprintf(text, sizeof text, "flags 0x%x", flags);
    return text;
}

std::string KeyLine(UInt8 key, const char* direction, unsigned flags)
{
    char text[48];
    std::snprintf(text, sizeof text, "key 0x%02x %s flags 0x%x", key, direction, flags);
    return text;
}

unsigned FlagOf(UInt8 modifier)
{
    switch (modifier) {
    // Only these four codes count as modifiers, each with its own bit, so OR-ing them in and
    // masking them out builds and unwinds the flags exactly; any other code gives 0.
    case 55: return 0x100000;
    case 56: return 0x20000;
    case 58: return 0x80000;
    case 59: return 0x40000;
    default: return 0;
    }
}

} // namespace

TEST_F(AdvancedCommandsTest, ChordsPressModifiersInOrderAndReleaseThemInReverse)
{
    DoAdvancedCommand(0x2A00); // invert colours: Control + Super + I
    // With 0x40000 pressed first and 0x100000 second, the key carries 0x140000, and release
    // removes the second bit first, back to 0x40000 and then 0x0.
    EXPECT_EQ(lines(), (Lines{"flags 0x40000", "flags 0x140000", "key 0x22 down flags 0x140000",
                              "key 0x22 up flags 0x140000", "flags 0x40000", "flags 0x0"}));
    DoAdvancedCommand(0x1700); // save as: Shift + Control + S
    EXPECT_EQ(lines(), (Lines{"flags 0x20000", "flags 0x60000", "key 0x01 down flags 0x60000",
                              "key 0x01 up flags 0x60000", "flags 0x20000", "flags 0x0"}));
    DoAdvancedCommand(0x1100); // copy: Control + C
    EXPECT_EQ(lines(), (Lines{"flags 0x40000", "key 0x08 down flags 0x40000", "key 0x08 up flags 0x40000",
                              "flags 0x0"}));
    DoAdvancedCommand(0x2800); // application help: F1 alone
    EXPECT_EQ(lines(), (Lines{"key 0x7a down flags 0x0", "key 0x7a up flags 0x0"}));
}

TEST_F(AdvancedCommandsTest, TheOverviewIsASuperTapPostedAsAFlagsChange)
{
    // Only flag changes and no key lines: the flag goes on and comes straight off.
    DoAdvancedCommand(0x2B00);
    EXPECT_EQ(lines(), (Lines{"flags 0x100000", "flags 0x0"}));
}

// Every chord command: its modifiers announced one by one, the key carrying all of them, the
// modifiers taken back in reverse, nothing left held, and a key the X output can deliver.
TEST_F(AdvancedCommandsTest, EveryChordCodeFollowsTheChordOrder)
{
    std::set<UInt16> codes;
    for (const auto& chord : AdvancedKeyChords()) {
        codes.insert(chord.code);
        Lines expected;
        unsigned flags = 0;
        // The |= expression yields the new value, so each line shows the flags after that modifier
        // is added.
        for (int i = 0; i < chord.modifierCount; ++i) expected.push_back(FlagsLine(flags |= FlagOf(chord.modifiers[i])));
        // A key that is itself a modifier is expected as one more flag change on top of the held
        // ones, then taken off, rather than as a key down and up.
        if (FlagOf(chord.key) != 0) {
            expected.push_back(FlagsLine(flags | FlagOf(chord.key)));
            expected.push_back(FlagsLine(flags));
        } else {
            expected.push_back(KeyLine(chord.key, "down", flags));
            expected.push_back(KeyLine(chord.key, "up", flags));
        }
        // Counts down from modifierCount - 1 to 0, so modifiers are released in reverse; for every
        // chord the flags must end at 0, as the check below confirms.
        for (int i = chord.modifierCount; i-- > 0;) expected.push_back(FlagsLine(flags &= ~FlagOf(chord.modifiers[i])));
        DoAdvancedCommand(chord.code);
        EXPECT_EQ(lines(), expected) << chord.menuKey;
        EXPECT_EQ(flags, 0u);
        EXPECT_TRUE(sc::evdevFromVirtualKey(chord.key)) << chord.menuKey;
    }
    std::set<UInt16> expectedCodes;
    // Ten codes here and fifteen in the next range: the chord codes must be exactly these 25
    // values, with none outside them.
    for (UInt16 code = 0x1000; code <= 0x1900; code += 0x100) expectedCodes.insert(code);
    for (UInt16 code = 0x2000; code <= 0x2E00; code += 0x100) expectedCodes.insert(code);
    EXPECT_EQ(codes, expectedCodes);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(AdvancedCommandsTest, MediaCodesRunTheirScripts)
{
    // Eight codes in order, one script each, and no events are posted.
    for (UInt16 code = 0x3000; code <= 0x3700; code += 0x100) DoAdvancedCommand(code);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"script Play", "script Stop", "script NextTrack",
                                                    "script PrevTrack", "script NextChapter", "script PrevChapter",
                                                    "script Repeat", "script Shuffle"}));
    EXPECT_EQ(lines(), Lines{});
}

TEST_F(AdvancedCommandsTest, VolumeAndEjectAreSystemDefinedPresses)
{
    for (UInt16 code = 0x3800; code <= 0x3B00; code += 0x100) DoAdvancedCommand(code);
    EXPECT_EQ(lines(), (Lines{"system 8 0x00000a00", "system 8 0x00010a00", "system 8 0x00070a00",
                              "system 10 0x00000000"}));
}

TEST_F(AdvancedCommandsTest, ResolutionStepsStopAtTheEnds)
{
    struct Case {
        int dpi;
        UInt16 code;
        std::vector<std::string> calls;
    };
    // The resolution stays within 0 to 3. Stepping up from 3 or down from 0 makes no call, and
    // 0x4200 to 0x4500 set 0 to 3 directly, whatever the current value is.
    const Case cases[] = {
        {0, 0x4000, {"SetDpi 1"}}, {2, 0x4000, {"SetDpi 3"}}, {3, 0x4000, {}},
        {3, 0x4100, {"SetDpi 2"}}, {1, 0x4100, {"SetDpi 0"}}, {0, 0x4100, {}},
        {3, 0x4200, {"SetDpi 0"}}, {0, 0x4300, {"SetDpi 1"}}, {0, 0x4400, {"SetDpi 2"}}, {0, 0x4500, {"SetDpi 3"}},
    };
    for (const auto& c : cases) {
        host.dpi = c.dpi;
        host.calls.clear();
        DoAdvancedCommand(c.code);
        EXPECT_EQ(host.calls, c.calls) << c.dpi << " " << c.code;
    }
    EXPECT_EQ(lines(), Lines{});
}

TEST_F(AdvancedCommandsTest, ProfileSwitchesWrapAround)
{
    struct Case {
        int profile;
        UInt16 code;
        int selected;
    };
    // Profiles run from 1 to 5. 0x5000 from 5 wraps to 1 and 0x5100 from 1 wraps to 5, while
    // 0x5200 to 0x5600 select 1 to 5 directly.
    const Case cases[] = {
        {1, 0x5000, 2}, {4, 0x5000, 5}, {5, 0x5000, 1}, {2, 0x5100, 1}, {1, 0x5100, 5},
        {3, 0x5200, 1}, {3, 0x5300, 2}, {1, 0x5400, 3}, {1, 0x5500, 4}, {1, 0x5600, 5},
    };
    for (const auto& c : cases) {
        host.profile = c.profile;
        host.calls.clear();
        DoAdvancedCommand(c.code);
        EXPECT_EQ(host.calls, std::vector<std::string>{"SetProfile " + std::to_string(c.selected)})
            << c.profile << " " << c.code;
    }
}

TEST_F(AdvancedCommandsTest, OtherCodesDoNothing)
{
    // Codes just past each range, and codes with low-byte bits set, such as 0x1001 and 0x5080,
    // must neither post events nor call the host.
    for (int code : {0x0000, 0x0F00, 0x1A00, 0x1F00, 0x2F00, 0x3C00, 0x3F00, 0x4600, 0x4F00, 0x5700, 0xFF00, 0x1001,
                        0x4001, 0x5080}) {
        DoAdvancedCommand(static_cast<UInt16>(code));
        EXPECT_EQ(lines(), Lines{}) << code;
    }
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(AdvancedCommandsTest, WithoutAHostOnlyTheKeyCommandsAct)
{
    SetAdvancedCommandHost(nullptr);
    // The script, resolution and profile codes need the host and do nothing without it, while
    // 0x3A00 still posts its system-defined event.
    for (int code : {0x3000, 0x4000, 0x4200, 0x5000, 0x5100}) DoAdvancedCommand(static_cast<UInt16>(code));
    EXPECT_EQ(lines(), Lines{});
    DoAdvancedCommand(0x3A00);
    EXPECT_EQ(lines(), Lines{"system 8 0x00070a00"});
}
