#pragma once

#include "AScMenuItem.h"

#include <QMap>
#include <QString>

#include <optional>
#include <span>
#include <string>
#include <string_view>

class ButtonMapping;

// Everything the assignment menus offer: six entry lists and the eleven controls that open them,
// with the texts, label fields, tags, actions and command codes the menu controller builds from.
namespace MenuCatalogue {

struct Entry {
    const char* label;      // a strings-table key, or the text itself when `literal`
    const char* labelField; // the label field's outlet name
    int tag;                // map type, special-key index, or the item default for commands
    MenuAction action;
    int commandCode;        // the advanced-command code; 0 for entries that are no command
    bool literal;
};

enum class List { button, wheel, basicCommands, additionalCommands, mediaFunctions, specialKeys };
inline constexpr int kListCount = 6;

struct ListInfo {
    List list;
    std::span<const Entry> entries;
    bool inDrawer; // hosted by the advanced-function drawer's menu view, else the main window's
};

struct Control {
    int tag;
    const char* labelField;
    List list;
    int input; // the input it stands for, or -1 for the drawer's choosers
};

inline constexpr int kControlCount = 11;
inline constexpr int kFirstDrawerControl = 7;
inline constexpr int kSpecialKeysControl = 10;
inline constexpr int kEntryHeight = 15;
inline constexpr int kMainEntryWidth = 116;
inline constexpr int kDrawerEntryWidth = 129;

// The six lists in building order, and one by name.
std::span<const ListInfo> lists();
const ListInfo& list(List which);
// The controls in tag order.
std::span<const Control> controls();

// An entry's text as shown: the localized key, or the literal text.
QString entryText(const Entry& entry);

// The 37 advanced commands: code to localized label.
const QMap<int, QString>& commandMapping();

// The leading decimal integer of an aux text (blanks and a sign allowed before it), 0 when it
// starts with none; of a comma-joined text, its first number.
int auxTextIntValue(std::string_view text);
// The label of the command an aux text holds; null when the text is absent or empty or its value
// is no command code.
QString getNameFromAuxData(const std::optional<std::string>& auxText);
// "<" + the key name of the low 8 bits of the aux text's value + ">".
QString getKeyCodeFromAuxData(const std::optional<std::string>& auxText);
// The short name of a text of the catalogue, for a field too narrow for the text itself: the
// strings table's "<key>_SHORT" of the key whose text it is; null when there is none.
QString shortName(const QString& text);
// How a control shows an input's assignment: a key by its command's or key's name, any other
// defined map type by its fixed name; null for an undefined map type.
QString displayName(const ButtonMapping& mapping);

} // namespace MenuCatalogue
