/*
 * Checks the helpers for mapping records: the tables of map-type names and menu keys, which types
 * carry aux text, the bounds-checked view over a record's bytes, and the comma-separated aux text
 * with its entry fields.
 */
#include "common/MappingData.h"

#include <gtest/gtest.h>

#include <array>

TEST(MapTypes, NamesAndMenuKeysFollowTheTable)
{
    EXPECT_STREQ(mapTypeName(kMapTypeClick), "kMapTypeClick");
    EXPECT_STREQ(mapTypeName(kMapTypeNone), "kMapTypeNone");
    // Codes outside the table, whether above or below it, give null rather than a name.
    EXPECT_EQ(mapTypeName(15), nullptr);
    EXPECT_EQ(mapTypeName(-1), nullptr);
    EXPECT_STREQ(mapTypeMenuKey(kMapTypeDoubleClick), "MENU_DBL_CLICK");
    EXPECT_STREQ(mapTypeMenuKey(kMapTypeScrollDown), "MENU_SCR_DWN");
    // A type with no menu entry also gives null.
    EXPECT_EQ(mapTypeMenuKey(kMapTypeKey), nullptr);
}

TEST(MapTypes, OnlyKeysMacrosAndSwitchesCarryAuxText)
{
    // Every value a byte can hold is tried, so any type outside the table must also report no aux
    // text.
    for (unsigned type = 0; type < 256; ++type) {
        const bool expected = type == 3 || type == 4 || type == 6 || type == 7;
        EXPECT_EQ(mapTypeHasAuxText(type), expected) << type;
    }
}

TEST(MappingDataView, NeverReadsPastTheEnd)
{
    const std::uint8_t empty[1] = {};
    // A zero-length span over a one-byte array gives an empty view without needing a zero-sized
    // array, and every accessor must then answer empty.
    MappingDataView none(std::span<const std::uint8_t>(empty, 0));
    EXPECT_FALSE(none.mapType());
    EXPECT_TRUE(none.payload().empty());
    EXPECT_FALSE(none.nested());

    const std::uint8_t lonelyFive[] = {5};
    EXPECT_FALSE(MappingDataView(lonelyFive).nested()); // type 5 without its nested record

    // The first byte is the outer type 5, and the rest form the nested record: its type 4 followed
    // by a three-byte payload.
    const std::uint8_t macroOtfs[] = {5, 4, '5', '6', '7'};
    auto nested = MappingDataView(macroOtfs).nested();
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->mapType(), 4);
    EXPECT_EQ(nested->payload().size(), 3u);

    const std::uint8_t keyWithExtra[] = {3, '1'};
    EXPECT_FALSE(MappingDataView(keyWithExtra).nested()); // only type 5 nests
}

TEST(AuxText, ParsesLikeAFormattedTextIsRead)
{
    struct Case {
        const char* text;
        std::vector<std::int32_t> entries;
    };
    // Each piece between commas is read as a leading integer: blanks are skipped, digits are taken
    // up to any other character, and the result is clamped to 32 bits.
    const Case cases[] = {
        {"", {}},
        {"567,520,264,311,2048,100", {567, 520, 264, 311, 2048, 100}},
        {"11776", {11776}},
        {"1,,2", {1, 2}},           // an empty piece is no entry
        {"49,", {49}},              // nor is what follows a trailing comma
        {" ", {}},
        {"12abc,-3", {12, -3}},     // digits up to the first other character
        {" 7", {7}},                // leading blanks allowed
        {"99999999999", {2147483647}}, // clamped to 32 bits
        {"-99999999999", {-2147483647 - 1}},
        {",", {}},
        {"abc", {0}},               // a piece with no digits still reads as 0
    };
    for (const auto& c : cases) EXPECT_EQ(parseAuxText(c.text), c.entries) << c.text;
}

TEST(AuxText, FormatsEntriesJoinedByCommas)
{
    const std::array<std::int32_t, 6> macro{567, 520, 264, 311, 2048, 100};
    EXPECT_EQ(formatAuxText(macro), "567,520,264,311,2048,100");
    EXPECT_EQ(formatAuxText({}), "");
    // Formatting and then parsing gives back the same entries.
    EXPECT_EQ(parseAuxText(formatAuxText(macro)), std::vector<std::int32_t>(macro.begin(), macro.end()));
}

TEST(AuxText, EntryFieldsUseTheLowBits)
{
    // For 0x208 the expected key code is 8, which is the value of its low byte.
    EXPECT_EQ(auxEntryKeyCode(0x208), 8);
    EXPECT_TRUE(auxEntryIsCommand(0x2B00));
    EXPECT_FALSE(auxEntryIsCommand(0x10000 + 0x208)); // only the low 16 bits count
    EXPECT_FALSE(auxEntryIsCommand(0xFFF));
}
