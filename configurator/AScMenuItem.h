#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

#include <vector>

class AMenuView;
class MenuController;
class QLabel;
class QWidget;

// What an item sends when it is chosen; the names are the menu controller's actions.
enum class MenuAction {
    none,
    doMenuButtonClick,
    doMenuButtonMenu,
    doMenuButtonPassThru,
    doMenuButtonDblClick,
    doMenuButtonAdvFunc,
    doMenuButtonDPISet,
    doMenuButtonSwitchProf,
    doMenuButtonOTFS,
    doMenuButtonOff,
    doMenuButtonScrollUp,
    doMenuButtonScrollDown,
    doMBBasicCommands,
    doMBAdditionalCommands,
    doMBMediaFunctions,
    doSpecialKeys,
};

// One control or entry of the custom menus, shown by a label field of the window layout. Frames
// are in the label field's parent's bottom-left coordinates (see MenuGeometry.h).
class AScMenuItem final {
public:
    static constexpr int kDefaultTag = 15;

    AScMenuItem() = default;
    AScMenuItem(const AScMenuItem&) = delete;
    AScMenuItem& operator=(const AScMenuItem&) = delete;

    // Binds the item to its controller, hosting view and label field, gives the field the small
    // label font, takes the field's frame as the item's and resets every other field.
    AScMenuItem& setMenuController(MenuController* controller, AMenuView* menuView, QLabel* textField);

    // The rectangle a mouse-up must hit; setting it also moves the label field there.
    void setFrame(const QRectF& frame);
    QRectF frame() const { return fMatchRect; }

    // For a control: the entries its menu lists and the view that carries its tracking rectangle.
    void setItems(const std::vector<AScMenuItem*>& items, QWidget* controlView);
    const std::vector<AScMenuItem*>& items() const { return fMenuItems; }
    AMenuView* menuView() const { return fMenuView; }
    QWidget* controlView() const { return fContentMenuView; }
    QLabel* textField() const { return fTextField; }
    MenuController* menuController() const { return fMenuController; }

    void setAction(MenuAction action) { fAction = action; }
    MenuAction action() const { return fAction; }
    void setTag(int tag) { fTag = tag; }
    int tag() const { return fTag; }
    void setTrackingTag(int tag) { fTrackingTag = tag; }
    int trackingTag() const { return fTrackingTag; }
    // Keeps the tag only; the rectangle lives with the tracking rectangles themselves.
    AScMenuItem& setTrackingTag(int tag, const QRectF& matchRect);
    bool matchTrackingTag(int tag) const { return tag == fTrackingTag; }
    bool matchLocation(const QPointF& point) const;

    void setTextName(const QString& text);
    QString textName() const;
    void setEnabled(bool enabled) { fEnabled = enabled; }
    bool enabled() const { return fEnabled; }
    void setSelected(bool selected) { fSelected = selected; }
    bool selected() const { return fSelected; }
    void setHidden(bool hidden);
    // Shows the item in `colour` at once.
    void highlight(const QColor& colour);
    void setMapTypeOfSelectedItem(int value) { fItemIndex = value; }
    int mapTypeOfSelectedItem() const { return fItemIndex; }

private:
    QWidget* fContentMenuView = nullptr; // not owned
    AMenuView* fMenuView = nullptr; // not owned
    MenuController* fMenuController = nullptr; // not owned
    QLabel* fTextField = nullptr; // not owned
    int fTrackingTag = 0;
    QRectF fMatchRect;
    std::vector<AScMenuItem*> fMenuItems; // not owned
    bool fSelected = false;
    bool fEnabled = true;
    MenuAction fAction = MenuAction::none;
    int fItemIndex = 0;
    int fTag = kDefaultTag;
};
