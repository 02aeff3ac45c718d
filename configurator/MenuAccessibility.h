#pragma once

class QLabel;
class QWidget;

// What assistive technology is told of the custom menus, whose controls and entries are label
// fields: a control is a button that opens a menu (its name the input it stands for, its value
// the assignment it shows; pressing it opens the menu), an entry a menu item, the open menu a
// pop-up menu, and the key field a text field holding the recording.
namespace MenuAccessibility {

enum class Kind { control, entry, menu, keyField };

// Gives `widget` the accessible role of its kind (installs the accessibility factory once).
void mark(QWidget* widget, Kind kind);

} // namespace MenuAccessibility
