/*
 * Gives widgets that act as menu fields accessible interfaces chosen by a kind kept in a dynamic
 * property. mark stores the kind, installs the factory once, and drops an interface already made
 * for the widget unless it is a menu field. The factory maps each kind to a role: button menu,
 * menu item, popup menu or editable text. Field interfaces take a label's text from LabelFit, and
 * controls answer their actions with a Space key press.
 */
#include "MenuAccessibility.h"

#include "LabelFit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QVariant>

namespace {

constexpr const char* kKindProperty = "accessibleKind";

MenuAccessibility::Kind kindOf(const QObject* object)
{
    // An unset property converts to 0, so the factory checks that the property exists before it
    // trusts this value.
    return static_cast<MenuAccessibility::Kind>(object->property(kKindProperty).toInt());
}

class AccessibleMenuField final : public QAccessibleWidget {
public:
    AccessibleMenuField(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text which) const override
    {
        const auto* label = qobject_cast<const QLabel*>(widget());
        // Widgets that are not labels have no shown text, so their name and value fall back to an
        // empty string.
        const QString shown = label ? LabelFit::fullText(label) : QString();
        switch (which) {
        case QAccessible::Name: {
            const QString name = widget()->accessibleName();
            // An accessible name set on the widget wins; without one, the shown text names the
            // field.
            return name.isEmpty() ? shown : name;
        }
        case QAccessible::Value:
            // An entry reports no value, since its shown text already serves as its name.
            return kindOf(widget()) == MenuAccessibility::Kind::entry ? QString() : shown;
        default:
            return QAccessibleWidget::text(which);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // A control opens a menu, so it reports a popup.
        if (kindOf(widget()) == MenuAccessibility::Kind::control) state.hasPopup = true;
        return state;
    }

    // A control opens its menu as Space does when it has the focus.
    QStringList actionNames() const override
    {
        if (kindOf(widget()) != MenuAccessibility::Kind::control) return QAccessibleWidget::actionNames();
        return {pressAction(), showMenuAction()};
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        if (kindOf(widget()) != MenuAccessibility::Kind::control) return QAccessibleWidget::keyBindingsForAction(name);
        return {QStringLiteral("Space")};
    }
    void doAction(const QString& name) override
    {
        if (kindOf(widget()) != MenuAccessibility::Kind::control) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // Names other than press and show-menu do nothing.
        if (name != pressAction() && name != showMenuAction()) return;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        QCoreApplication::sendEvent(widget(), &press);
    }
};

QAccessibleInterface* factory(const QString&, QObject* object)
{
    // Returning null for unmarked widgets lets Qt make its usual interface for them.
    if (!object || !object->isWidgetType() || !object->property(kKindProperty).isValid()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    switch (kindOf(object)) {
    case MenuAccessibility::Kind::control: return new AccessibleMenuField(widget, QAccessible::ButtonMenu);
    case MenuAccessibility::Kind::entry: return new AccessibleMenuField(widget, QAccessible::MenuItem);
    case MenuAccessibility::Kind::menu: return new QAccessibleWidget(widget, QAccessible::PopupMenu);
    case MenuAccessibility::Kind::keyField: return new AccessibleMenuField(widget, QAccessible::EditableText);
    }
    return nullptr;
}

} // namespace

namespace MenuAccessibility {

void mark(QWidget* widget, Kind kind)
{
    // The static initializer installs the factory only on the first call.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
    // Marking again with the same kind returns here and keeps the existing interface.
    if (widget->property(kKindProperty) == QVariant(static_cast<int>(kind))) return;
    widget->setProperty(kKindProperty, static_cast<int>(kind));
    // An interface made for the widget before (its accessible name set, say) gives way to one of
    // its kind.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget); made && !dynamic_cast<AccessibleMenuField*>(made)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

} // namespace MenuAccessibility
