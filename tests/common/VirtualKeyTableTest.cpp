#include "common/VirtualKeyTable.h"

#include <gtest/gtest.h>

using namespace sc;

TEST(VirtualKeyTable, MapsKeysOfEachKindBothWays)
{
    struct Case {
        int virtualKey;
        int evdev;
    };
    const Case cases[] = {
        {0x00, 30},  // A
        {0x08, 46},  // C
        {0x12, 2},   // 1
        {0x24, 28},  // Return
        {0x31, 57},  // Space
        {0x32, 41},  // grave accent
        {0x37, 125}, // Command: left Super
        {0x36, 126}, // right Command: right Super
        {0x3A, 56},  // Option: left Alt
        {0x3D, 100}, // right Option: right Alt
        {0x65, 67},  // F9
        {0x6F, 88},  // F12
        {0x69, 183}, // F13
        {0x4C, 96},  // keypad Enter
        {0x72, 110}, // Help sits where the PC's Insert is
        {0x7E, 103}, // up arrow
        {kVirtualKeyPrintScreen, 99},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evdevFromVirtualKey(c.virtualKey), c.evdev) << c.virtualKey;
        EXPECT_EQ(virtualKeyFromEvdev(c.evdev), c.virtualKey) << c.evdev;
    }
}

TEST(VirtualKeyTable, EveryMappedKeyComesBackAndFitsAnXKeycode)
{
    for (int code = -1; code <= 300; ++code) {
        auto evdev = evdevFromVirtualKey(code);
        if (!evdev) continue;
        EXPECT_LE(*evdev + 8, 255) << code;
        EXPECT_EQ(virtualKeyFromEvdev(*evdev), code);
    }
}

TEST(VirtualKeyTable, UnknownCodesHaveNoKey)
{
    for (int code : {-1, 0x34, 0x3F, 0x42, 0x6C, 0x7F, 0x81, 0xFF, 256}) EXPECT_FALSE(evdevFromVirtualKey(code)) << code;
    for (int code : {-1, 0, 119, 210, 255, 256, 464}) EXPECT_FALSE(virtualKeyFromEvdev(code)) << code;
}

TEST(VirtualKeyTable, SystemEventsBecomeMediaKeysOnTheirPressOnly)
{
    struct Case {
        int subType;
        std::uint32_t data;
        std::optional<int> key;
    };
    const Case cases[] = {
        {8, 0x00000A00, 115}, // sound up
        {8, 0x00010A00, 114}, // sound down
        {8, 0x00070A00, 113}, // mute
        {8, 0x00070B00, std::nullopt}, // a release: the press already became press and release
        {8, 0x00100A00, std::nullopt}, // play: not a key this output knows
        {10, 0, 161},         // eject
        {1, 0x00000A00, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mediaKeyOfSystemEvent(c.subType, c.data), c.key) << c.subType << " " << c.data;
}
