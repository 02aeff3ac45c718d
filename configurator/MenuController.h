#pragma once

#include "AMenuView.h"
#include "AScMenuItem.h"
#include "MenuCatalogue.h"
#include "TrackingRects.h"

#include <QColor>
#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class ADialogController;
class APrefsController;
class AdvancedFunctionHost;
class ButtonMapping;
class KeyInputWindow;
class QEvent;
class QLabel;
class QWidget;

// What the menu controller works with, none of it owned: the main window, the preferences, the two
// views the menus open in and the label fields by outlet name ("fB1Text" … "fSKText",
// "fScMenuItem1" … "fScMenuItemCmd"). An entry's label field the layout lacks is made in its
// menu's view.
struct MenuOutlets {
    KeyInputWindow* mainWindow = nullptr;
    APrefsController* prefsController = nullptr;
    // Watched, so a controller that outlives its window does not reach into the views at its end.
    QPointer<AMenuView> fMenuView;
    QPointer<AMenuView> fDrawerMenuView;
    QHash<QString, QLabel*> labelFields;

    // The outlets as the window layout names them: views and label fields found by object name
    // under the main window and the advanced-function drawer's panel.
    static MenuOutlets findIn(KeyInputWindow* mainWindow, QWidget* drawerPanel, APrefsController* prefsController);
};

// The assignment menus: builds the catalogue of controls and entries, opens a control's menu on a
// mouse-up over it, lights entries under the pointer and closes the menu with the entry under a
// mouse-up, or without a choice when the mouse goes up elsewhere or the pointer leaves the menu.
// Main thread only.
class MenuController final : public TrackingRectOwner {
public:
    // Told of every choice after the choice has been acted on, while the menu still knows its
    // control; not told when the menus were rebuilt meanwhile (a dialog the choice opened runs
    // the event loop).
    using ChoiceHandler = std::function<void(AScMenuItem& control, AScMenuItem& entry)>;

    explicit MenuController(MenuOutlets outlets);
    ~MenuController();
    MenuController(const MenuController&) = delete;
    MenuController& operator=(const MenuController&) = delete;

    void setChoiceHandler(ChoiceHandler handler) { fChoiceHandler = std::move(handler); }
    // Who a choice's actions reach (not owned): the pane's host and the dialogs.
    void setAdvancedFunctionHost(AdvancedFunctionHost* host) { fAdvFuncHost = host; }
    void setDialogController(ADialogController* dialogs) { fDialogController = dialogs; }

    // What the advanced-function pane asks of the menus while it loads and saves.
    void revertMenu();
    ButtonMapping* advButtonMapping() const;
    QString getActiveMenuItemString() const { return fActiveMenuItem; }
    void setActiveMenuItemString(const QString& text);
    void clearActiveMenuItemString();
    void setActiveMenuItemWithName(const QString& name);
    void setActiveMenuString(const QString& text);
    void clearOtherAdvMenus(int tag);

    // Builds every list and control anew from the catalogue and the current profile, and arms
    // the controls.
    void setupMenus();
    // The text a control shows for input 0 to 6; null for an undefined map type.
    QString nameFromMapping(int input) const;

    void setupButtons();
    void releaseButtons();
    void showMenu(AScMenuItem& control);
    // Closes the open menu; a `chosen` entry (when not null) is acted on for its control and then
    // handed to the choice handler.
    void hideMenu(AScMenuItem* chosen);

    void mouseEntered(int trackingNumber) override;
    void mouseExited(int trackingNumber) override;
    // Points are in `view`'s bottom-left coordinates. Both answer false: the view passes the
    // event on all the same.
    bool mouseDownHandled(const QPointF& point, AMenuView* view);
    bool mouseUpHandled(const QPointF& point, AMenuView* view);
    // A control's label field that lies above its menu view, or beside it, takes the mouse
    // itself: its mouse-up counts as one in the menu view, and drags from it stay put. With the
    // focus, Space, Return or Down opens its menu.
    bool controlFieldEvent(QLabel* field, QEvent* event);
    // Opens the control's menu from the keyboard, the entry the control shows lit.
    void openFromKeyboard(AScMenuItem& control);
    // The keyboard in the menu open in `view`: Up and Down move the light over the entries that
    // can be chosen, Return or Space chooses the lit one exactly as a click on it would, Escape
    // closes the menu without a choice. False for other keys, or when no menu is open there.
    bool menuKeyPressed(AMenuView* view, int key);
    // The entry lit in the open menu (its index in currentArray), or -1.
    int litEntry() const { return fLitEntry; }

    // The drawer's four choosers hidden or shown (with the drawer), and the three command
    // choosers enabled or not (single-key or macro mode).
    void setDrawerMenusHidden(bool hidden);
    void setDrawerMenusActive(bool active);

    bool allowPassThrough() const { return fMousePassThrough; }
    bool drawMenuBounds() const { return fDrawMenuBounds; }
    bool leftMenuBox() const { return fLeftMenuBox; }
    AScMenuItem* controllingMenu() const { return fControllingMenu; }
    KeyInputWindow* mainWindow() const { return fOutlets.mainWindow; }
    AMenuView* menuView() const { return fOutlets.fMenuView; }
    AMenuView* drawerMenuView() const { return fOutlets.fDrawerMenuView; }
    QColor menuBackGround() const { return fMenuBackGround; }
    QColor menuHighLight() const { return fMenuHighLight; }

    // The control with tag 0 to 10, and the entries of one list, after setupMenus.
    AScMenuItem& control(int tag) const;
    std::vector<AScMenuItem*> entries(MenuCatalogue::List list) const;
    const std::vector<AScMenuItem*>& currentArray() const { return fCurrentArray; }
    TrackingRects& trackingRects() { return fTrackingRects; }

private:
    using ItemList = std::vector<std::unique_ptr<AScMenuItem>>;

    static std::vector<AScMenuItem*> pointers(const ItemList& list);
    ItemList& listField(MenuCatalogue::List list);
    const ItemList& listField(MenuCatalogue::List list) const;
    // The named label field, made in `parent` when the outlets lack it.
    QLabel* labelField(const char* name, QWidget* parent);
    // The main window's content view: its child that holds fMenuView.
    QWidget* contentView() const;
    AScMenuItem* enabledItemWithTrackingTag(int trackingNumber) const;
    void choose(AScMenuItem& entry);
    void closeWithoutChoice();
    void lightEntry(int index);
    void moveLight(int step);

    // What choosing `entry` for control `controlTag` does to the control, the input's
    // assignment and the bookkeeping below, and the entry's action.
    void selectEntry(int controlTag, const AScMenuItem& entry);
    void selectInDrawer(AScMenuItem& chooser, int entryTag, const QString& entryText, MenuAction action);
    void selectForInput(int controlTag, int entryTag, const QString& entryText, MenuAction action);
    void selectWithEditor(int controlTag, int entryTag, MenuAction action);
    // Sends an entry's action with `sender` as its sender; see kActions in the source.
    void sendAction(MenuAction action, AScMenuItem& sender);
    void doMenuButtonAdvFunc(AScMenuItem& sender);
    void doMenuButtonDPISet(AScMenuItem& sender);
    void doMenuButtonSwitchProf(AScMenuItem& sender);
    void doSpecialKeys(AScMenuItem& sender);

    MenuOutlets fOutlets;
    bool fLeftMenuBox = false;
    bool fMousePassThrough = true;
    bool fDrawMenuBounds = false;
    QColor fMenuBackGround;
    QColor fMenuHighLight;
    ItemList fControlArray;
    ItemList fMBItemsArray;
    ItemList fASItemsArray;
    ItemList fBCItemsArray;
    ItemList fACItemsArray;
    ItemList fMFItemsArray;
    ItemList fSKItemsArray;
    std::vector<AScMenuItem*> fCurrentArray;
    AScMenuItem* fControllingMenu = nullptr; // an element of fControlArray
    TrackingRects fTrackingRects;
    std::unique_ptr<QObject> fControlFieldFilter;
    ChoiceHandler fChoiceHandler;
    AdvancedFunctionHost* fAdvFuncHost = nullptr;
    ADialogController* fDialogController = nullptr;
    // Counts rebuilds, so a choice whose action ran the event loop knows its items may be gone.
    unsigned fSetupCount = 0;
    AScMenuItem* fLastButtonMenu = nullptr; // an element of fControlArray; the pane's input
    // The value and text of the input control changed last through an input menu, before it was.
    int fLastMenuMapping = 0;
    QString fLastMenuItem;
    // The same, taken when the pane was opened for fLastButtonMenu: what revertMenu restores,
    // whatever other inputs were changed while the pane stayed open.
    int fRevertMenuMapping = 0;
    QString fRevertMenuItem;
    QString fActiveMenuItem; // null when none
    int fLitEntry = -1;
    bool fOpenedFromKeyboard = false;
};
