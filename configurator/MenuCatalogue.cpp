/*
 * Holds the fixed tables behind the assignment menus and the texts derived from them. Six entry
 * lists (button, wheel, three command lists, special keys) sit in constexpr arrays, gathered into
 * kLists in List order, and the eleven controls that open them sit in kControls in tag order;
 * lists(), list() and controls() hand these out as spans and references. entryText localizes every
 * entry except the literal function-key names. commandMapping and shortName each build a lookup
 * once, on their first call, and keep it. displayName turns a stored mapping into a control's
 * text, reading a key mapping's aux text with auxTextIntValue.
 */
#include "MenuCatalogue.h"

#include "ButtonMapping.h"
#include "KeyInputWindow.h"
#include "Resources.h"
#include "common/MappingData.h"

#include <array>
#include <charconv>
#include <limits>

namespace MenuCatalogue {
namespace {

using A = MenuAction;
// Command entries keep the item's default tag; setupMenus sets no tag on them, and a chosen
// command is found by its text.
constexpr int kNoTag = AScMenuItem::kDefaultTag;

// Each entry's tag is the map type it stores.
constexpr std::array<Entry, 9> kButtonMenu{{
    {"MENU_CLICK", "fScMenuItem1", kMapTypeClick, A::doMenuButtonClick, 0, false},
    {"MENU_MENU", "fScMenuItem2", kMapTypeMenu, A::doMenuButtonMenu, 0, false},
    {"MENU_PASS_THR", "fScMenuItem3", kMapTypePassThrough, A::doMenuButtonPassThru, 0, false},
    {"MENU_DBL_CLICK", "fScMenuItem4", kMapTypeDoubleClick, A::doMenuButtonDblClick, 0, false},
    {"MENU_ADV_FUNC", "fScMenuItem5", kMapTypeAdvFunc, A::doMenuButtonAdvFunc, 0, false},
    {"MENU_DPI_SET", "fScMenuItem6", kMapTypeDpiSet, A::doMenuButtonDPISet, 0, false},
    {"MENU_SWT_PROF", "fScMenuItem7", kMapTypeSwitchProfile, A::doMenuButtonSwitchProf, 0, false},
    {"MENU_OTF_SEN", "fScMenuItem8", kMapTypeOtfs, A::doMenuButtonOTFS, 0, false},
    {"MENU_BTN_OFF", "fScMenuItem9", kMapTypeOff, A::doMenuButtonOff, 0, false},
}};

// Five of these share their label field with the button menu's entry of the same text; only one
// of the two menus is ever open.
constexpr std::array<Entry, 7> kWheelMenu{{
    {"MENU_CLICK", "fScMenuItem1", kMapTypeClick, A::doMenuButtonClick, 0, false},
    {"MENU_MENU", "fScMenuItem2", kMapTypeMenu, A::doMenuButtonMenu, 0, false},
    {"MENU_DBL_CLICK", "fScMenuItem4", kMapTypeDoubleClick, A::doMenuButtonDblClick, 0, false},
    {"MENU_ADV_FUNC", "fScMenuItem5", kMapTypeAdvFunc, A::doMenuButtonAdvFunc, 0, false},
    {"MENU_SCR_UP", "fScMenuItem10", kMapTypeScrollUp, A::doMenuButtonScrollUp, 0, false},
    {"MENU_SCR_DWN", "fScMenuItem11", kMapTypeScrollDown, A::doMenuButtonScrollDown, 0, false},
    {"MENU_BTN_OFF", "fScMenuItem9", kMapTypeOff, A::doMenuButtonOff, 0, false},
}};

// Commands are told apart by their texts; the code is found from the text when the pane saves.
constexpr std::array<Entry, 10> kBasicCommands{{
    {"MENU_CUT", "fScMenuItemCut", kNoTag, A::doMBBasicCommands, 0x1000, false},
    {"MENU_COPY", "fScMenuItemCopy", kNoTag, A::doMBBasicCommands, 0x1100, false},
    {"MENU_PASTE", "fScMenuItemPaste", kNoTag, A::doMBBasicCommands, 0x1200, false},
    {"MENU_UNDO", "fScMenuItemUndo", kNoTag, A::doMBBasicCommands, 0x1300, false},
    {"MENU_SELECT_ALL", "fScMenuItemAll", kNoTag, A::doMBBasicCommands, 0x1400, false},
    {"MENU_NEW", "fScMenuItemNew", kNoTag, A::doMBBasicCommands, 0x1500, false},
    {"MENU_SAVE", "fScMenuItemSave", kNoTag, A::doMBBasicCommands, 0x1600, false},
    {"MENU_SAVE_AS", "fScMenuItemSaveAs", kNoTag, A::doMBBasicCommands, 0x1700, false},
    {"MENU_PRINT", "fScMenuItemPrint", kNoTag, A::doMBBasicCommands, 0x1800, false},
    {"MENU_FIND", "fScMenuItemFind", kNoTag, A::doMBBasicCommands, 0x1900, false},
}};

// The menu order is not the code order.
constexpr std::array<Entry, 15> kAdditionalCommands{{
    {"MENU_EXPOSE_ALL_WIN", "fScMenuItemExpose1", kNoTag, A::doMBAdditionalCommands, 0x2B00, false},
    {"MENU_EXPOSE_APP_WIN", "fScMenuItemExpose2", kNoTag, A::doMBAdditionalCommands, 0x2C00, false},
    {"MENU_EXPOSE_SHOW_DESK", "fScMenuItemExpose3", kNoTag, A::doMBAdditionalCommands, 0x2D00, false},
    {"MENU_DASHBOARD", "fScMenuItemDashboard", kNoTag, A::doMBAdditionalCommands, 0x2E00, false},
    {"MENU_HIDE_WIN", "fScMenuItemHideWindow", kNoTag, A::doMBAdditionalCommands, 0x2000, false},
    {"MENU_CYCLE_WIN", "fScMenuItemCycleWindow", kNoTag, A::doMBAdditionalCommands, 0x2100, false},
    {"MENU_CLOSE_WIN", "fScMenuItemCloseWindow", kNoTag, A::doMBAdditionalCommands, 0x2200, false},
    {"MENU_CLOSE_ALL_WIN", "fScMenuItemCloseAllWindows", kNoTag, A::doMBAdditionalCommands, 0x2300, false},
    {"MENU_MIN_WIN", "fScMenuItemMinimizeWindow", kNoTag, A::doMBAdditionalCommands, 0x2400, false},
    {"MENU_ZOOM_IN", "fScMenuItemZoomIn", kNoTag, A::doMBAdditionalCommands, 0x2500, false},
    {"MENU_ZOOM_OUT", "fScMenuItemZoomOut", kNoTag, A::doMBAdditionalCommands, 0x2600, false},
    {"MENU_OPEN_SPOT", "fScMenuItemOpenSpotlight", kNoTag, A::doMBAdditionalCommands, 0x2700, false},
    {"MENU_APP_HELP", "fScMenuItemAppHelp", kNoTag, A::doMBAdditionalCommands, 0x2800, false},
    {"MENU_FULL_SCREENSHOT", "fScMenuItemScreenshot", kNoTag, A::doMBAdditionalCommands, 0x2900, false},
    {"MENU_INVERT", "fScMenuItemDisplayInvert", kNoTag, A::doMBAdditionalCommands, 0x2A00, false},
}};

// Previous track and previous chapter come first but have the higher codes.
constexpr std::array<Entry, 12> kMediaFunctions{{
    {"MENU_PLAY_PAUSE", "fScMenuItemPlay", kNoTag, A::doMBMediaFunctions, 0x3000, false},
    {"MENU_STOP", "fScMenuItemStop", kNoTag, A::doMBMediaFunctions, 0x3100, false},
    {"MENU_PREV_TRACK", "fScMenuItemPrevTrk", kNoTag, A::doMBMediaFunctions, 0x3300, false},
    {"MENU_NEXT_TRACK", "fScMenuItemNextTrk", kNoTag, A::doMBMediaFunctions, 0x3200, false},
    {"MENU_PREV_CHAP", "fScMenuItemPrevChapter", kNoTag, A::doMBMediaFunctions, 0x3500, false},
    {"MENU_NEXT_CHAP", "fScMenuItemNextChapter", kNoTag, A::doMBMediaFunctions, 0x3400, false},
    {"MENU_TOG_REP", "fScMenuItemRepeatToggle", kNoTag, A::doMBMediaFunctions, 0x3600, false},
    {"MENU_SHUF", "fScMenuItemShuffle", kNoTag, A::doMBMediaFunctions, 0x3700, false},
    {"MENU_VOL_UP", "fScMenuItemVolUp", kNoTag, A::doMBMediaFunctions, 0x3800, false},
    {"MENU_VOL_DWN", "fScMenuItemVolDn", kNoTag, A::doMBMediaFunctions, 0x3900, false},
    {"MENU_MUTE", "fScMenuItemMute", kNoTag, A::doMBMediaFunctions, 0x3A00, false},
    {"MENU_EJECT", "fScMenuItemEject", kNoTag, A::doMBMediaFunctions, 0x3B00, false},
}};

// The tag indexes KeyInputWindow::kKeyMenuItems; the function keys' names are not translated.
constexpr std::array<Entry, 25> kSpecialKeys{{
    {"F1", "fScMenuItemF1", 0, A::doSpecialKeys, 0, true},
    {"F2", "fScMenuItemF2", 1, A::doSpecialKeys, 0, true},
    {"F3", "fScMenuItemF3", 2, A::doSpecialKeys, 0, true},
    {"F4", "fScMenuItemF4", 3, A::doSpecialKeys, 0, true},
    {"F5", "fScMenuItemF5", 4, A::doSpecialKeys, 0, true},
    {"F6", "fScMenuItemF6", 5, A::doSpecialKeys, 0, true},
    {"F7", "fScMenuItemF7", 6, A::doSpecialKeys, 0, true},
    {"F8", "fScMenuItemF8", 7, A::doSpecialKeys, 0, true},
    {"F9", "fScMenuItemF9", 8, A::doSpecialKeys, 0, true},
    {"F10", "fScMenuItemF10", 9, A::doSpecialKeys, 0, true},
    {"F11", "fScMenuItemF11", 10, A::doSpecialKeys, 0, true},
    {"F12", "fScMenuItemF12", 11, A::doSpecialKeys, 0, true},
    {"F13", "fScMenuItemF13", 12, A::doSpecialKeys, 0, true},
    {"F14", "fScMenuItemF14", 13, A::doSpecialKeys, 0, true},
    {"F15", "fScMenuItemF15", 14, A::doSpecialKeys, 0, true},
    {"F16", "fScMenuItemF16", 15, A::doSpecialKeys, 0, true},
    {"F17", "fScMenuItemF17", 16, A::doSpecialKeys, 0, true},
    {"F18", "fScMenuItemF18", 17, A::doSpecialKeys, 0, true},
    {"F19", "fScMenuItemF19", 18, A::doSpecialKeys, 0, true},
    {"KEYS_TAB", "fScMenuItemTab", 19, A::doSpecialKeys, 0, false},
    {"KEYS_ESC", "fScMenuItemEsc", 20, A::doSpecialKeys, 0, false},
    {"KEYS_SHIFT", "fScMenuItemShift", 21, A::doSpecialKeys, 0, false},
    {"KEYS_CTRL", "fScMenuItemCtrl", 22, A::doSpecialKeys, 0, false},
    {"KEYS_OPT", "fScMenuItemOpt", 23, A::doSpecialKeys, 0, false},
    {"KEYS_CMD", "fScMenuItemCmd", 24, A::doSpecialKeys, 0, false},
}};
// There is one special-key entry per key item, so every tag from 0 to 24 indexes kKeyMenuItems
// within range; growing either side without the other stops the build.
static_assert(kSpecialKeys.size() == KeyInputWindow::kKeyMenuItems.size());

// Must stay in List's declaration order: list() indexes this array by the enum's value, so
// swapping two rows would hand out the wrong entries for both names. The flag places the three
// command lists and the special keys in the drawer.
constexpr std::array<ListInfo, kListCount> kLists{{
    {List::button, kButtonMenu, false},
    {List::wheel, kWheelMenu, false},
    {List::basicCommands, kBasicCommands, true},
    {List::additionalCommands, kAdditionalCommands, true},
    {List::mediaFunctions, kMediaFunctions, true},
    {List::specialKeys, kSpecialKeys, true},
}};

// Each tag equals its index, because the controller's control(tag) reads its array by tag. Tags 0
// to 4 stand for inputs 0 to 4, and tags 5 and 6 stand for the wheel inputs. Tags 7 to 10 belong
// to the drawer and stand for no input, which is why kFirstDrawerControl is 7 and
// kSpecialKeysControl is 10.
constexpr std::array<Control, kControlCount> kControls{{
    {0, "fB1Text", List::button, 0},
    {1, "fB2Text", List::button, 1},
    {2, "fB3Text", List::button, 2},
    {3, "fB4Text", List::button, 3},
    {4, "fB5Text", List::button, 4},
    {5, "fW1Text", List::wheel, 5},
    {6, "fW2Text", List::wheel, 6},
    {7, "fAF1Text", List::basicCommands, -1},
    {8, "fAF2Text", List::additionalCommands, -1},
    {9, "fAF3Text", List::mediaFunctions, -1},
    {10, "fSKText", List::specialKeys, -1},
}};

} // namespace

std::span<const ListInfo> lists() { return kLists; }

// There is no range check: every List value has a row, since kLists holds kListCount = 6 rows in
// enum order.
const ListInfo& list(List which) { return kLists[static_cast<std::size_t>(which)]; }

std::span<const Control> controls() { return kControls; }

QString entryText(const Entry& entry)
{
    // Only F1 to F19 are literal and are shown as written; every other label is looked up as a
    // strings-table key.
    return entry.literal ? QString::fromLatin1(entry.label) : Resources::localizedString(QString::fromLatin1(entry.label));
}

const QMap<int, QString>& commandMapping()
{
    // Built once, on the first call, from the 10 basic, 15 additional and 12 media commands, 37
    // codes in all; the texts are those localized at that moment. The codes are distinct, so no
    // insert replaces another.
    static const QMap<int, QString> mapping = [] {
        QMap<int, QString> m;
        for (List which : {List::basicCommands, List::additionalCommands, List::mediaFunctions}) {
            for (const Entry& entry : list(which).entries) m.insert(entry.commandCode, entryText(entry));
        }
        return m;
    }();
    return mapping;
}

int auxTextIntValue(std::string_view text)
{
    // Only spaces and tabs are skipped; a newline before the digits makes the result 0.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // A digit must follow the optional sign: "", "-" and "+x" all give 0, as does a text that
    // starts with a comma.
    if (i == text.size() || text[i] < '0' || text[i] > '9') return 0;
    long long value = 0;
    const char* begin = text.data() + i;
    // from_chars reads decimal digits only and stops at the first other character, so "12,34"
    // yields 12 and "7abc" yields 7.
    const auto error = std::from_chars(begin, text.data() + text.size(), value).ec;
    // A number too long for an int reads as the nearest int, as the C library's reading does.
    if (error == std::errc::result_out_of_range) value = std::numeric_limits<long long>::max();
    if (negative) value = -value;
    // Values outside int are clamped to its ends: "3000000000" gives 2147483647, and an overlong
    // negative number becomes -LLONG_MAX, below INT_MIN, so it gives -2147483648.
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

QString getNameFromAuxData(const std::optional<std::string>& auxText)
{
    // A missing or empty aux text names no command; the null result tells displayName to fall back
    // to the key name.
    if (!auxText || auxText->empty()) return {};
    // A value that is no command code yields QMap's default, a null QString (52, for example),
    // while 4096 (0x1000) yields the Cut entry's text.
    return commandMapping().value(auxTextIntValue(*auxText));
}

QString getKeyCodeFromAuxData(const std::optional<std::string>& auxText)
{
    // An absent text reads as 0. Only the low byte picks the key: 4660 (0x1234) gives key 52, and
    // -1 gives 255.
    const int value = auxText ? auxTextIntValue(*auxText) : 0;
    return QStringLiteral("<%1>").arg(KeyInputWindow::getKeyString(static_cast<std::uint16_t>(value & 0xFF)));
}

QString shortName(const QString& text)
{
    // Built once from every translated entry key and every map type's menu key. It is keyed by the
    // full localized text, so callers look up exactly what a field shows.
    static const QMap<QString, QString> shortNames = [] {
        QMap<QString, QString> names;
        auto add = [&names](const QString& key) {
            const QString shortKey = key + QStringLiteral("_SHORT");
            const QString shortText = Resources::localizedString(shortKey);
            // A lookup that returns its own key counts as having no short form and adds nothing; a
            // key that appears in two lists, such as MENU_CLICK, inserts the same pair again.
            if (shortText != shortKey) names.insert(Resources::localizedString(key), shortText);
        };
        for (const ListInfo& info : lists()) {
            for (const Entry& entry : info.entries) {
                if (!entry.literal) add(QString::fromLatin1(entry.label));
            }
        }
        // Map types without a menu key return null and are skipped.
        for (int type = 0; type < kMapTypeCount; ++type) {
            if (const char* key = mapTypeMenuKey(type)) add(QString::fromLatin1(key));
        }
        return names;
    }();
    // Texts with no short form, and texts from outside the catalogue, give a null QString.
    return shortNames.value(text);
}

QString displayName(const ButtonMapping& mapping)
{
    // A key mapping shows its command's label when its aux value is a command code, and otherwise
    // the key name in angle brackets.
    if (mapping.mapType() == kMapTypeKey) {
        const QString command = getNameFromAuxData(mapping.auxData());
        return command.isNull() ? getKeyCodeFromAuxData(mapping.auxData()) : command;
    }
    // Every other type shows its fixed menu text; a type with no menu key shows a null QString.
    const char* key = mapTypeMenuKey(mapping.mapType());
    return key ? Resources::localizedString(QString::fromLatin1(key)) : QString();
}

} // namespace MenuCatalogue
