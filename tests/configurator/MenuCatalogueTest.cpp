/*
 * Checks the menu catalogue that the MenuController builds inside a MenuTestHost: the six lists of
 * assignment entries, the eleven controls bound to the window's label fields, and the name a
 * control shows for a stored button mapping. The expected tables give each entry's strings key,
 * field name, tag, action and command code, top to bottom. The fixture builds the menus once in
 * SetUp. Tests that change stored mappings or label fields call setupMenus again, because each
 * build makes new items from the preferences and the fields as they stand then.
 */
#include "MenuTestHost.h"

#include "configurator/ButtonMapping.h"
#include "configurator/Resources.h"
#include "common/MappingData.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using A = MenuAction;
using MenuCatalogue::List;

// One expected entry. For special keys the tag is an index into KeyInputWindow::kKeyMenuItems. For
// the command lists it is 15 throughout, and the command code tells the entries apart.
struct ExpectedEntry {
    const char* label; // strings-table key, or the text itself for F1 to F19
    const char* field;
    int tag;
    A action;
    int code; // command code; 0 for none
};

// The catalogue as the assignment menus must offer it, top to bottom.
const std::vector<ExpectedEntry> kButton = {
    {"MENU_CLICK", "fScMenuItem1", 0, A::doMenuButtonClick, 0},
    {"MENU_MENU", "fScMenuItem2", 1, A::doMenuButtonMenu, 0},
    {"MENU_PASS_THR", "fScMenuItem3", 9, A::doMenuButtonPassThru, 0},
    {"MENU_DBL_CLICK", "fScMenuItem4", 2, A::doMenuButtonDblClick, 0},
    {"MENU_ADV_FUNC", "fScMenuItem5", 13, A::doMenuButtonAdvFunc, 0},
    {"MENU_DPI_SET", "fScMenuItem6", 6, A::doMenuButtonDPISet, 0},
    {"MENU_SWT_PROF", "fScMenuItem7", 7, A::doMenuButtonSwitchProf, 0},
    {"MENU_OTF_SEN", "fScMenuItem8", 8, A::doMenuButtonOTFS, 0},
    {"MENU_BTN_OFF", "fScMenuItem9", 12, A::doMenuButtonOff, 0},
};
// The wheel list reuses five of the button list's fields (fScMenuItem1, 2, 4, 5 and 9) with the
// same tags but as separate items, which TheButtonAndWheelMenusShareFiveLabelFields counts.
const std::vector<ExpectedEntry> kWheel = {
    {"MENU_CLICK", "fScMenuItem1", 0, A::doMenuButtonClick, 0},
    {"MENU_MENU", "fScMenuItem2", 1, A::doMenuButtonMenu, 0},
    {"MENU_DBL_CLICK", "fScMenuItem4", 2, A::doMenuButtonDblClick, 0},
    {"MENU_ADV_FUNC", "fScMenuItem5", 13, A::doMenuButtonAdvFunc, 0},
    {"MENU_SCR_UP", "fScMenuItem10", 10, A::doMenuButtonScrollUp, 0},
    {"MENU_SCR_DWN", "fScMenuItem11", 11, A::doMenuButtonScrollDown, 0},
    {"MENU_BTN_OFF", "fScMenuItem9", 12, A::doMenuButtonOff, 0},
};
// Ten codes in steps of 256 from 4096 to 6400. Together with the fifteen additional and twelve
// media entries they make the 37 commands counted below.
const std::vector<ExpectedEntry> kBasic = {
    {"MENU_CUT", "fScMenuItemCut", 15, A::doMBBasicCommands, 4096},
    {"MENU_COPY", "fScMenuItemCopy", 15, A::doMBBasicCommands, 4352},
    {"MENU_PASTE", "fScMenuItemPaste", 15, A::doMBBasicCommands, 4608},
    {"MENU_UNDO", "fScMenuItemUndo", 15, A::doMBBasicCommands, 4864},
    {"MENU_SELECT_ALL", "fScMenuItemAll", 15, A::doMBBasicCommands, 5120},
    {"MENU_NEW", "fScMenuItemNew", 15, A::doMBBasicCommands, 5376},
    {"MENU_SAVE", "fScMenuItemSave", 15, A::doMBBasicCommands, 5632},
    {"MENU_SAVE_AS", "fScMenuItemSaveAs", 15, A::doMBBasicCommands, 5888},
    {"MENU_PRINT", "fScMenuItemPrint", 15, A::doMBBasicCommands, 6144},
    {"MENU_FIND", "fScMenuItemFind", 15, A::doMBBasicCommands, 6400},
};
// The menu order is not the code order: the four entries from 11008 to 11776 come first, so the
// lists must not be sorted by code.
const std::vector<ExpectedEntry> kAdditional = {
    {"MENU_EXPOSE_ALL_WIN", "fScMenuItemExpose1", 15, A::doMBAdditionalCommands, 11008},
    {"MENU_EXPOSE_APP_WIN", "fScMenuItemExpose2", 15, A::doMBAdditionalCommands, 11264},
    {"MENU_EXPOSE_SHOW_DESK", "fScMenuItemExpose3", 15, A::doMBAdditionalCommands, 11520},
    {"MENU_DASHBOARD", "fScMenuItemDashboard", 15, A::doMBAdditionalCommands, 11776},
    {"MENU_HIDE_WIN", "fScMenuItemHideWindow", 15, A::doMBAdditionalCommands, 8192},
    {"MENU_CYCLE_WIN", "fScMenuItemCycleWindow", 15, A::doMBAdditionalCommands, 8448},
    {"MENU_CLOSE_WIN", "fScMenuItemCloseWindow", 15, A::doMBAdditionalCommands, 8704},
    {"MENU_CLOSE_ALL_WIN", "fScMenuItemCloseAllWindows", 15, A::doMBAdditionalCommands, 8960},
    {"MENU_MIN_WIN", "fScMenuItemMinimizeWindow", 15, A::doMBAdditionalCommands, 9216},
    {"MENU_ZOOM_IN", "fScMenuItemZoomIn", 15, A::doMBAdditionalCommands, 9472},
    {"MENU_ZOOM_OUT", "fScMenuItemZoomOut", 15, A::doMBAdditionalCommands, 9728},
    {"MENU_OPEN_SPOT", "fScMenuItemOpenSpotlight", 15, A::doMBAdditionalCommands, 9984},
    {"MENU_APP_HELP", "fScMenuItemAppHelp", 15, A::doMBAdditionalCommands, 10240},
    {"MENU_FULL_SCREENSHOT", "fScMenuItemScreenshot", 15, A::doMBAdditionalCommands, 10496},
    {"MENU_INVERT", "fScMenuItemDisplayInvert", 15, A::doMBAdditionalCommands, 10752},
};
// Next track (12800) is listed after previous track (13056), and the same holds for the chapter
// pair, so menu order again differs from code order.
const std::vector<ExpectedEntry> kMedia = {
    {"MENU_PLAY_PAUSE", "fScMenuItemPlay", 15, A::doMBMediaFunctions, 12288},
    {"MENU_STOP", "fScMenuItemStop", 15, A::doMBMediaFunctions, 12544},
    {"MENU_PREV_TRACK", "fScMenuItemPrevTrk", 15, A::doMBMediaFunctions, 13056},
    {"MENU_NEXT_TRACK", "fScMenuItemNextTrk", 15, A::doMBMediaFunctions, 12800},
    {"MENU_PREV_CHAP", "fScMenuItemPrevChapter", 15, A::doMBMediaFunctions, 13568},
    {"MENU_NEXT_CHAP", "fScMenuItemNextChapter", 15, A::doMBMediaFunctions, 13312},
    {"MENU_TOG_REP", "fScMenuItemRepeatToggle", 15, A::doMBMediaFunctions, 13824},
    {"MENU_SHUF", "fScMenuItemShuffle", 15, A::doMBMediaFunctions, 14080},
    {"MENU_VOL_UP", "fScMenuItemVolUp", 15, A::doMBMediaFunctions, 14336},
    {"MENU_VOL_DWN", "fScMenuItemVolDn", 15, A::doMBMediaFunctions, 14592},
    {"MENU_MUTE", "fScMenuItemMute", 15, A::doMBMediaFunctions, 14848},
    {"MENU_EJECT", "fScMenuItemEject", 15, A::doMBMediaFunctions, 15104},
};
// Tag = special-key index; the virtual key code it selects is checked beside it.
const std::vector<ExpectedEntry> kSpecial = {
    {"F1", "fScMenuItemF1", 0, A::doSpecialKeys, 0x7A},      {"F2", "fScMenuItemF2", 1, A::doSpecialKeys, 0x78},
    {"F3", "fScMenuItemF3", 2, A::doSpecialKeys, 0x63},      {"F4", "fScMenuItemF4", 3, A::doSpecialKeys, 0x76},
    {"F5", "fScMenuItemF5", 4, A::doSpecialKeys, 0x60},      {"F6", "fScMenuItemF6", 5, A::doSpecialKeys, 0x61},
    {"F7", "fScMenuItemF7", 6, A::doSpecialKeys, 0x62},      {"F8", "fScMenuItemF8", 7, A::doSpecialKeys, 0x64},
    {"F9", "fScMenuItemF9", 8, A::doSpecialKeys, 0x65},      {"F10", "fScMenuItemF10", 9, A::doSpecialKeys, 0x6D},
    {"F11", "fScMenuItemF11", 10, A::doSpecialKeys, 0x67},   {"F12", "fScMenuItemF12", 11, A::doSpecialKeys, 0x6F},
    {"F13", "fScMenuItemF13", 12, A::doSpecialKeys, 0x69},   {"F14", "fScMenuItemF14", 13, A::doSpecialKeys, 0x6B},
    {"F15", "fScMenuItemF15", 14, A::doSpecialKeys, 0x71},   {"F16", "fScMenuItemF16", 15, A::doSpecialKeys, 0x6A},
    {"F17", "fScMenuItemF17", 16, A::doSpecialKeys, 0x40},   {"F18", "fScMenuItemF18", 17, A::doSpecialKeys, 0x4F},
    {"F19", "fScMenuItemF19", 18, A::doSpecialKeys, 0x50},   {"KEYS_TAB", "fScMenuItemTab", 19, A::doSpecialKeys, 0x30},
    {"KEYS_ESC", "fScMenuItemEsc", 20, A::doSpecialKeys, 0x35}, {"KEYS_SHIFT", "fScMenuItemShift", 21, A::doSpecialKeys, 0x38},
    {"KEYS_CTRL", "fScMenuItemCtrl", 22, A::doSpecialKeys, 0x3B}, {"KEYS_OPT", "fScMenuItemOpt", 23, A::doSpecialKeys, 0x3A},
    {"KEYS_CMD", "fScMenuItemCmd", 24, A::doSpecialKeys, 0x37},
};

// Maps a table label to the text an item shows. A key of at most three characters that starts with
// 'F' is a function key and is shown as it stands, so "F19" stays "F19". Every other key,
// "KEYS_TAB" among them, goes through the strings table.
QString shown(const char* label)
{
    const QString key = QString::fromLatin1(label);
    return key.startsWith(u'F') && key.size() <= 3 ? key : Resources::localizedString(key);
}

// Each test gets a fresh host, with its own controller, preferences and views.
class MenuCatalogueTest : public testing::Test {
protected:
    // entries() and control() are only filled after setupMenus, so it runs before every test body.
    void SetUp() override { host.controller->setupMenus(); }
    MenuController& menus() { return *host.controller; }
    MenuTestHost host;
};

TEST_F(MenuCatalogueTest, EachListHoldsItsEntriesInOrderWithTheirFieldsTagsActionsCodesAndFrames)
{
    // width is the entries' width as built, before any control opens them: 116 in the main
    // window's menu view and 129 in the drawer's.
    struct ListCase {
        List list;
        const std::vector<ExpectedEntry>* expected;
        AMenuView* view;
        int width;
    };
    const ListCase lists[] = {
        {List::button, &kButton, host.menuView, 116},        {List::wheel, &kWheel, host.menuView, 116},
        {List::basicCommands, &kBasic, host.drawerMenuView, 129}, {List::additionalCommands, &kAdditional, host.drawerMenuView, 129},
        {List::mediaFunctions, &kMedia, host.drawerMenuView, 129}, {List::specialKeys, &kSpecial, host.drawerMenuView, 129},
    };
    // Counts the command entries whose code leads back to their text. It must reach 37, the size
    // of the command table, so every command in the table has an entry in a list.
    std::size_t commands = 0;
    for (const ListCase& l : lists) {
        const std::vector<AScMenuItem*> items = menus().entries(l.list);
        ASSERT_EQ(items.size(), l.expected->size()) << int(l.list);
        // n is used as an int so the frame arithmetic below stays signed.
        const int n = int(items.size());
        for (int k = 0; k < n; ++k) {
            const ExpectedEntry& e = (*l.expected)[std::size_t(k)];
            const AScMenuItem& item = *items[std::size_t(k)];
            SCOPED_TRACE(e.field);
            EXPECT_EQ(item.textName(), shown(e.label));
            EXPECT_EQ(item.textField()->objectName(), e.field);
            EXPECT_EQ(item.tag(), e.tag);
            EXPECT_EQ(item.action(), e.action);
            EXPECT_EQ(item.menuView(), l.view);
            // Entries stack upward from y = 0 in bottom-left coordinates, with the first entry on
            // top. For the nine button entries, k = 0 gives y = 15 * 8 = 120 and k = 8 gives y =
            // 0.
            EXPECT_EQ(item.frame(), QRectF(0, 15 * (n - 1 - k), l.width, 15));
            // An entry selects nothing itself, so its selected map type stays 0.
            EXPECT_EQ(item.mapTypeOfSelectedItem(), 0);
            if (e.action == A::doSpecialKeys) {
                EXPECT_EQ(KeyInputWindow::kKeyMenuItems[std::size_t(e.tag)], e.code);
            } else if (e.code != 0) {
                // A command is known by its text: the command table leads from its code to it.
                EXPECT_EQ(MenuCatalogue::commandMapping().value(e.code), item.textName());
                ++commands;
            }
        }
    }
    EXPECT_EQ(commands, 37u);
    EXPECT_EQ(MenuCatalogue::commandMapping().size(), 37);
}

// The wheel and button lists hold distinct item objects, yet five pairs point at the same label
// field.
TEST_F(MenuCatalogueTest, TheButtonAndWheelMenusShareFiveLabelFields)
{
    const auto button = menus().entries(List::button);
    const auto wheel = menus().entries(List::wheel);
    int shared = 0;
    for (const AScMenuItem* w : wheel) {
        for (const AScMenuItem* b : button) {
            if (w->textField() == b->textField()) {
                ++shared;
                EXPECT_NE(w, b) << "separate items";
                EXPECT_EQ(w->tag(), b->tag());
            }
        }
    }
    EXPECT_EQ(shared, 5);
}

TEST_F(MenuCatalogueTest, ControlsOpenTheirListsFromTheirViewsWithTheirTextsValuesAndStates)
{
    // Mapping 2 belongs to fB3Text, control tag 2. The macro type names it MENU_MACRO, and 4 is
    // that key's map type in NameFromMappingCoversEveryMapType. Mapping 6 belongs to fW2Text,
    // where scroll-down gives 11.
    ButtonMapping& third = host.prefs.mappingForButton(2);
    third.forceMapType(kMapTypeMacro);
    ButtonMapping& wheelDown = host.prefs.mappingForButton(6);
    wheelDown.forceMapType(kMapTypeScrollDown);
    // The special-keys chooser keeps whatever text its field holds at build time, so the text is
    // set before the rebuild.
    host.field("fSKText")->setText("Special keys");
    menus().setupMenus();

    // The three command choosers start disabled and show MENU_NA, whose map type is 14.
    const QString na = Resources::localizedString("MENU_NA");
    struct ControlCase {
        const char* field;
        List list;
        AMenuView* view;
        QWidget* controlView;
        QString text;
        int selected;
        bool enabled;
    };
    QWidget* main = host.content;
    // The drawer's controls report the drawer menu view's parent as their control view. The main
    // window's controls report the content area.
    QWidget* drawer = host.drawerMenuView->parentWidget();
    const QString click = Resources::localizedString("MENU_CLICK");
    const ControlCase controls[] = {
        {"fB1Text", List::button, host.menuView, main, click, 0, true},
        {"fB2Text", List::button, host.menuView, main, click, 0, true},
        {"fB3Text", List::button, host.menuView, main, Resources::localizedString("MENU_MACRO"), 4, true},
        {"fB4Text", List::button, host.menuView, main, click, 0, true},
        {"fB5Text", List::button, host.menuView, main, click, 0, true},
        {"fW1Text", List::wheel, host.menuView, main, click, 0, true},
        {"fW2Text", List::wheel, host.menuView, main, Resources::localizedString("MENU_SCR_DWN"), 11, true},
        {"fAF1Text", List::basicCommands, host.drawerMenuView, drawer, na, 14, false},
        {"fAF2Text", List::additionalCommands, host.drawerMenuView, drawer, na, 14, false},
        {"fAF3Text", List::mediaFunctions, host.drawerMenuView, drawer, na, 14, false},
        {"fSKText", List::specialKeys, host.drawerMenuView, drawer, "Special keys", 14, true},
    };
    // The controls array is indexed by tag, so its rows must stay in tag order 0 to 10.
    for (int tag = 0; tag < 11; ++tag) {
        const ControlCase& c = controls[tag];
        const AScMenuItem& control = menus().control(tag);
        SCOPED_TRACE(c.field);
        EXPECT_EQ(control.tag(), tag);
        EXPECT_EQ(control.textField(), host.field(c.field));
        // A control holds the very same item pointers as its list, so the lists are shared between
        // controls.
        EXPECT_EQ(control.items(), menus().entries(c.list));
        EXPECT_EQ(control.menuView(), c.view);
        EXPECT_EQ(control.controlView(), c.controlView);
        EXPECT_EQ(control.textName(), c.text);
        EXPECT_EQ(control.mapTypeOfSelectedItem(), c.selected);
        EXPECT_EQ(control.enabled(), c.enabled);
        // Controls open menus but carry no action; only entries do.
        EXPECT_EQ(control.action(), A::none);
        // The frame is the label field's, taken when bound.
        EXPECT_EQ(control.frame(), MenuGeometry::frameOf(*host.field(c.field)));
    }
}

// Every build makes new items from the stored assignments, so a control's passing text and the
// drawer choosers' choices go.
TEST_F(MenuCatalogueTest, EveryBuildStartsAfresh)
{
    // The old pointers are kept so the test can show that the rebuild made new items.
    const std::vector<AScMenuItem*> oldEntries = menus().entries(List::button);
    menus().control(0).setTextName("Something else");
    // The rebuild overwrites the selected type with the stored one. 12 here comes from
    // kMapTypeOff, not from this call, as MENU_BTN_OFF shows.
    menus().control(0).setMapTypeOfSelectedItem(12);
    // The drawer chooser is turned on and renamed, and the rebuild must put it back to MENU_NA and
    // disabled.
    menus().control(8).setTextName(Resources::localizedString("MENU_DASHBOARD"));
    menus().control(8).setEnabled(true);
    host.prefs.mappingForButton(0).forceMapType(kMapTypeOff);

    menus().setupMenus();
    EXPECT_NE(menus().entries(List::button), oldEntries);
    EXPECT_EQ(menus().control(0).textName(), Resources::localizedString("MENU_BTN_OFF"));
    EXPECT_EQ(menus().control(0).mapTypeOfSelectedItem(), 12);
    EXPECT_EQ(menus().control(8).textName(), Resources::localizedString("MENU_NA"));
    EXPECT_FALSE(menus().control(8).enabled());
    // The count stays 11, so the old controls' tracking rectangles are not kept next to the new
    // ones.
    EXPECT_EQ(menus().trackingRects().count(), 11u);
}

// How a control names an input's assignment: the fixed names of the map types, a key by its
// command's or its key's name, nothing for an undefined type.
TEST_F(MenuCatalogueTest, NameFromMappingCoversEveryMapType)
{
    // Indexed by map type 0 to 14. The key type, which the loop skips, takes its name from its
    // data and is tested in the next test.
    const char* const keys[] = {"MENU_CLICK", "MENU_MENU", "MENU_DBL_CLICK", nullptr, "MENU_MACRO",
                                "MENU_MACRO_OTFS", "MENU_DPI_SET", "MENU_SWT_PROF", "MENU_OTF_SEN", "MENU_PASS_THR",
                                "MENU_SCR_UP", "MENU_SCR_DWN", "MENU_BTN_OFF", "MENU_ADV_FUNC", "MENU_NA"};
    ButtonMapping& mapping = host.prefs.mappingForButton(4);
    // A macro's keys, or a stored code, never show instead of the type's name.
    mapping.setAuxData("512,768,16384");
    for (int type = 0; type < 15; ++type) {
        if (type == kMapTypeKey) continue;
        mapping.forceMapType(type);
        EXPECT_EQ(menus().nameFromMapping(4), Resources::localizedString(keys[type])) << type;
    }
    // Types outside 0 to 14, whether 15, 255 or negative, give a null string rather than an empty
    // one.
    for (int type : {15, 255, -1}) {
        mapping.forceMapType(type);
        EXPECT_TRUE(menus().nameFromMapping(4).isNull()) << type;
    }
    // An undefined type survives the rebuild as a control showing an empty text.
    mapping.forceMapType(99);
    menus().setupMenus();
    EXPECT_EQ(menus().control(4).textName(), QString()) << "a control given no name shows nothing";
}

TEST_F(MenuCatalogueTest, AKeyAssignmentShowsItsCommandOrItsFirstKey)
{
    // A key with no command is shown as its key string inside angle brackets.
    auto key = [](std::uint16_t code) { return "<" + KeyInputWindow::getKeyString(code) + ">"; };
    struct AuxCase {
        std::optional<std::string> aux;
        QString shown;
    };
    // The data is read as an int from its start. Leading space and '+' are accepted, and parsing
    // stops at the first non-digit, so "4096abc" and "13056,99" read as 4096 and 13056. A code in
    // the command table shows the command. Any other value shows the key of its low 8 bits: 567 =
    // 0x237 gives 0x37, and -512 gives 0. Empty, missing or non-numeric data reads as 0.
    const AuxCase cases[] = {
        {"11776", Resources::localizedString("MENU_DASHBOARD")},
        {"4096", Resources::localizedString("MENU_CUT")},
        {" +15104", Resources::localizedString("MENU_EJECT")},
        {"13056,99", Resources::localizedString("MENU_PREV_TRACK")},
        {"4096abc", Resources::localizedString("MENU_CUT")},
        {"512", key(0)},
        {"567,823,512,768", key(0x37)}, // a chord: only its first key
        {"", key(0)},
        {std::nullopt, key(0)},
        {"abc", key(0)},
        {"-512", key(0)},
        {"16897", key(0x01)},  // a resolution code under map type 3: the key of its low 8 bits
        {"4097", key(0x01)},   // near a command code but none
        {"99999999999999999999", key(0xFF)}, // too long for an int: the largest int
    };
    // Mapping 3 is fB4Text's, used here only through nameFromMapping.
    ButtonMapping& mapping = host.prefs.mappingForButton(3);
    mapping.forceMapType(kMapTypeKey);
    for (const AuxCase& c : cases) {
        // std::nullopt leaves the mapping with no data at all, as opposed to an empty string.
        mapping.setAuxData(c.aux);
        EXPECT_EQ(menus().nameFromMapping(3), c.shown) << (c.aux ? *c.aux : "(none)");
    }
}

} // namespace
