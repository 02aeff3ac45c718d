#include "MenuController.h"

#include "ADialogController.h"
#include "AMenuView.h"
#include "APrefsController.h"
#include "AdvancedFunctionHost.h"
#include "ButtonMapping.h"
#include "KeyInputWindow.h"
#include "MenuAccessibility.h"
#include "MenuGeometry.h"
#include "Resources.h"
#include "common/MappingData.h"
#include "platform/core/Assert.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>

using MenuCatalogue::List;

namespace {

constexpr int kEntryHeight = MenuCatalogue::kEntryHeight;
// Room after an entry's text, so that the longest keeps clear of the menu's edge.
constexpr int kEntryEndRoom = 8;
// Where the two menu views rest while no menu is open, in their parents' coordinates.
constexpr QRectF kMenuViewRestingFrame(50, 119, 184, 255);
constexpr QRectF kDrawerMenuViewRestingFrame(30, 40, 137, 103);

QString localized(const char* key) { return Resources::localizedString(QString::fromLatin1(key)); }

bool isDrawerList(List list) { return MenuCatalogue::list(list).inDrawer; }

// Hands the controls' label fields' mouse events to the controller.
class ControlFieldFilter final : public QObject {
public:
    explicit ControlFieldFilter(MenuController& menus) : fMenus(menus) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        return fMenus.controlFieldEvent(static_cast<QLabel*>(watched), event) || QObject::eventFilter(watched, event);
    }

private:
    MenuController& fMenus;
};

} // namespace

MenuOutlets MenuOutlets::findIn(KeyInputWindow* mainWindow, QWidget* drawerPanel, APrefsController* prefsController)
{
    MenuOutlets outlets;
    outlets.mainWindow = mainWindow;
    outlets.prefsController = prefsController;
    outlets.fMenuView = mainWindow->findChild<AMenuView*>(QStringLiteral("fMenuView"));
    outlets.fDrawerMenuView = drawerPanel->findChild<AMenuView*>(QStringLiteral("fDrawerMenuView"));
    auto find = [&](const char* name) {
        const QString key = QString::fromLatin1(name);
        QLabel* field = mainWindow->findChild<QLabel*>(key);
        if (!field) field = drawerPanel->findChild<QLabel*>(key);
        if (field) outlets.labelFields.insert(key, field);
    };
    for (const MenuCatalogue::Control& control : MenuCatalogue::controls()) find(control.labelField);
    for (const MenuCatalogue::ListInfo& info : MenuCatalogue::lists()) {
        for (const MenuCatalogue::Entry& entry : info.entries) find(entry.labelField);
    }
    return outlets;
}

MenuController::MenuController(MenuOutlets outlets)
    : fOutlets(std::move(outlets))
    , fControlFieldFilter(std::make_unique<ControlFieldFilter>(*this))
{
    SC_ASSERT(fOutlets.mainWindow != nullptr);
    SC_ASSERT(fOutlets.prefsController != nullptr);
    SC_ASSERT(fOutlets.fMenuView != nullptr);
    SC_ASSERT(fOutlets.fDrawerMenuView != nullptr);
}

MenuController::~MenuController()
{
    for (AMenuView* view : {fOutlets.fMenuView.data(), fOutlets.fDrawerMenuView.data()}) {
        if (view && view->menuController() == this) view->setMenuController(nullptr);
    }
}

std::vector<AScMenuItem*> MenuController::pointers(const ItemList& list)
{
    std::vector<AScMenuItem*> result;
    result.reserve(list.size());
    for (const auto& item : list) result.push_back(item.get());
    return result;
}

MenuController::ItemList& MenuController::listField(List list)
{
    switch (list) {
    case List::button: return fMBItemsArray;
    case List::wheel: return fASItemsArray;
    case List::basicCommands: return fBCItemsArray;
    case List::additionalCommands: return fACItemsArray;
    case List::mediaFunctions: return fMFItemsArray;
    case List::specialKeys: break;
    }
    return fSKItemsArray;
}

const MenuController::ItemList& MenuController::listField(List list) const
{
    return const_cast<MenuController*>(this)->listField(list);
}

AScMenuItem& MenuController::control(int tag) const
{
    SC_ASSERT(tag >= 0 && static_cast<std::size_t>(tag) < fControlArray.size());
    return *fControlArray[static_cast<std::size_t>(tag)];
}

std::vector<AScMenuItem*> MenuController::entries(List list) const { return pointers(listField(list)); }

QLabel* MenuController::labelField(const char* name, QWidget* parent)
{
    const QString key = QString::fromLatin1(name);
    if (QLabel* field = fOutlets.labelFields.value(key)) return field;
    // Drawn as the layout draws its own entries: light text on the menu's green, hidden until
    // its menu opens.
    auto* field = new QLabel(parent);
    field->setObjectName(key);
    field->setIndent(4);
    field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    field->setAutoFillBackground(true);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Window, fMenuBackGround);
    palette.setColor(QPalette::WindowText, QColor(0xd8, 0xdb, 0xe2));
    field->setPalette(palette);
    field->hide();
    fOutlets.labelFields.insert(key, field);
    return field;
}

QWidget* MenuController::contentView() const
{
    QWidget* view = fOutlets.fMenuView;
    while (view->parentWidget() && view->parentWidget() != fOutlets.mainWindow) view = view->parentWidget();
    return view;
}

QString MenuController::nameFromMapping(int input) const
{
    return MenuCatalogue::displayName(fOutlets.prefsController->mappingForButton(input));
}

void MenuController::setupMenus()
{
    // The old items go: first their menu, if one is open, and their tracking rectangles.
    if (fDrawMenuBounds) hideMenu(nullptr);
    if (!fControlArray.empty()) releaseButtons();
    ++fSetupCount;
    // The pane keeps its input across a rebuild: it is known by its control's tag.
    const int lastButtonTag = fLastButtonMenu ? fLastButtonMenu->tag() : -1;

    fMenuBackGround = QColor::fromRgbF(0.0f, 0.47265625f, 0.05859375f);
    fMenuHighLight = QColor::fromRgbF(0.00390625f, 0.27734375f, 0.03515625f);
    fOutlets.fMenuView->setMenuController(this);
    fOutlets.fDrawerMenuView->setMenuController(this);
    MenuAccessibility::mark(fOutlets.fMenuView, MenuAccessibility::Kind::menu);
    MenuAccessibility::mark(fOutlets.fDrawerMenuView, MenuAccessibility::Kind::menu);

    for (const MenuCatalogue::ListInfo& info : MenuCatalogue::lists()) {
        AMenuView* host = info.inDrawer ? fOutlets.fDrawerMenuView : fOutlets.fMenuView;
        const int width = info.inDrawer ? MenuCatalogue::kDrawerEntryWidth : MenuCatalogue::kMainEntryWidth;
        const int n = static_cast<int>(info.entries.size());
        // Command entries keep the item default tag: a command is known by its text.
        const bool tagged = info.list == List::button || info.list == List::wheel || info.list == List::specialKeys;
        ItemList items;
        for (int k = 0; k < n; ++k) {
            const MenuCatalogue::Entry& entry = info.entries[static_cast<std::size_t>(k)];
            auto item = std::make_unique<AScMenuItem>();
            QLabel* field = labelField(entry.labelField, host);
            field->setText(MenuCatalogue::entryText(entry));
            MenuAccessibility::mark(field, MenuAccessibility::Kind::entry);
            item->setMenuController(this, host, field);
            // The first entry at the top, the last at y = 0.
            item->setFrame(QRectF(0, kEntryHeight * (n - 1 - k), width, kEntryHeight));
            item->setAction(entry.action);
            if (tagged) item->setTag(entry.tag);
            items.push_back(std::move(item));
        }
        listField(info.list) = std::move(items);
    }

    QWidget* drawerControlView = fOutlets.fDrawerMenuView->parentWidget();
    ItemList controls;
    for (const MenuCatalogue::Control& c : MenuCatalogue::controls()) {
        const bool inDrawer = isDrawerList(c.list);
        QWidget* controlView = inDrawer ? drawerControlView : contentView();
        auto item = std::make_unique<AScMenuItem>();
        QLabel* field = labelField(c.labelField, controlView);
        MenuAccessibility::mark(field, MenuAccessibility::Kind::control);
        item->setMenuController(this, inDrawer ? fOutlets.fDrawerMenuView : fOutlets.fMenuView, field);
        if (c.input >= 0) {
            item->setTextName(nameFromMapping(c.input));
        } else if (c.tag != MenuCatalogue::kSpecialKeysControl) {
            item->setTextName(localized("MENU_NA"));
        }
        item->setItems(pointers(listField(c.list)), controlView);
        if (c.tag >= MenuCatalogue::kFirstDrawerControl) item->setEnabled(c.tag == MenuCatalogue::kSpecialKeysControl);
        item->setMapTypeOfSelectedItem(c.input >= 0 ? fOutlets.prefsController->mappingForButton(c.input).mapType()
                                                    : kMapTypeNone);
        item->setTag(c.tag);
        // Every item shows the menus' own background, lit or not.
        item->highlight(fMenuBackGround);
        field->installEventFilter(fControlFieldFilter.get());
        controls.push_back(std::move(item));
    }
    fControlArray = std::move(controls);
    fLastButtonMenu = lastButtonTag >= 0 ? fControlArray[static_cast<std::size_t>(lastButtonTag)].get() : nullptr;

    fControllingMenu = nullptr;
    fLeftMenuBox = false;
    fMousePassThrough = true;
    fDrawMenuBounds = false;
    fCurrentArray = pointers(fControlArray);
    setupButtons();
}

void MenuController::setupButtons()
{
    for (const auto& control : fControlArray) {
        const QRectF f = control->frame();
        // A little lower and shorter than the label, as the controls have always been tracked.
        const QRectF area(f.x(), f.y() - 4, f.width(), f.height() + 2);
        control->setTrackingTag(fTrackingRects.addTrackingRect(control->controlView(), area, this, false));
        if (control->enabled()) control->setHidden(false);
    }
    fMousePassThrough = true;
    MenuGeometry::setFrameOf(*fOutlets.fMenuView, kMenuViewRestingFrame);
    MenuGeometry::setFrameOf(*fOutlets.fDrawerMenuView, kDrawerMenuViewRestingFrame);
}

void MenuController::releaseButtons()
{
    for (const auto& control : fControlArray) {
        fTrackingRects.removeTrackingRect(control->controlView(), control->trackingTag());
    }
}

void MenuController::showMenu(AScMenuItem& control)
{
    fCurrentArray = control.items();
    const int n = static_cast<int>(fCurrentArray.size());
    QRectF f = control.frame();
    // The list is as wide as its control, or as its widest text when the control is narrower:
    // an entry's text is never cut off.
    for (const AScMenuItem* entry : fCurrentArray) {
        f.setWidth(std::max<qreal>(f.width(), entry->textField()->sizeHint().width() + kEntryEndRoom));
    }
    const int listH = kEntryHeight * n + 1;
    const auto base = static_cast<float>(static_cast<double>(f.y()) - listH - 2);

    AMenuView* view = control.menuView();
    view->raise();
    // Over the control's row and the list below it; a list that does not fit below the control
    // starts at the bottom of the parent.
    MenuGeometry::setFrameOf(*view, QRectF(f.x(), std::max(base, 0.0f), f.width() + 2, listH + 17));
    for (int i = 0; i < n; ++i) {
        AScMenuItem& entry = *fCurrentArray[static_cast<std::size_t>(i)];
        // Tracked where the entry was last laid out; laid out anew for this control's width.
        entry.setTrackingTag(fTrackingRects.addTrackingRect(view, entry.frame(), this, false));
        entry.setHidden(false);
        entry.setFrame(QRectF(1, listH - kEntryHeight * (i + 1), f.width(), kEntryHeight));
    }
    view->setFocus();

    const qreal area = base >= 0 ? listH + 12 : std::max<qreal>(f.y() + 15, listH) - 3;
    control.setTrackingTag(fTrackingRects.addTrackingRect(view, QRectF(0, 0, f.width(), area), this, true));
    fControllingMenu = &control;
    fDrawMenuBounds = true;
    view->update();
}

void MenuController::hideMenu(AScMenuItem* chosen)
{
    if (!fControllingMenu) return;
    for (AScMenuItem* entry : fCurrentArray) {
        entry->setHidden(true);
        fTrackingRects.removeTrackingRect(entry->menuView(), entry->trackingTag());
    }
    AMenuView* view = fControllingMenu->menuView();
    fTrackingRects.removeTrackingRect(view, fControllingMenu->trackingTag());
    for (const auto& control : fControlArray) {
        if (control->enabled()) control->setHidden(false);
    }
    fDrawMenuBounds = false;
    fLitEntry = -1;
    view->clearFocus();
    // A menu opened from the keyboard gives the keys back to its control; otherwise the window
    // takes them, as when a view gives up being first responder.
    QLabel* field = fControllingMenu->textField();
    if (fOpenedFromKeyboard && field->isVisible()) field->setFocus(Qt::OtherFocusReason);
    else if (view->window() == fOutlets.mainWindow) fOutlets.mainWindow->setFocus();
    fOpenedFromKeyboard = false;
    view->update();
    fCurrentArray = pointers(fControlArray);
    if (chosen) {
        AScMenuItem& control = *fControllingMenu;
        const unsigned setupCount = fSetupCount;
        selectEntry(control.tag(), *chosen);
        if (fChoiceHandler && setupCount == fSetupCount) fChoiceHandler(control, *chosen);
    }
    fControllingMenu = nullptr;
}

AScMenuItem* MenuController::enabledItemWithTrackingTag(int trackingNumber) const
{
    const auto found = std::find_if(fCurrentArray.begin(), fCurrentArray.end(), [&](const AScMenuItem* item) {
        return item->enabled() && item->matchTrackingTag(trackingNumber);
    });
    return found == fCurrentArray.end() ? nullptr : *found;
}

void MenuController::mouseEntered(int trackingNumber)
{
    if (fControllingMenu && fControllingMenu->matchTrackingTag(trackingNumber)) {
        fLeftMenuBox = false;
        fMousePassThrough = false;
        return;
    }
    if (AScMenuItem* item = enabledItemWithTrackingTag(trackingNumber)) {
        // One entry lit at a time, whether the keyboard or the pointer lit it.
        if (fControllingMenu && fLitEntry >= 0 && static_cast<std::size_t>(fLitEntry) < fCurrentArray.size()) {
            fCurrentArray[static_cast<std::size_t>(fLitEntry)]->highlight(fMenuBackGround);
        }
        const auto at = std::find(fCurrentArray.begin(), fCurrentArray.end(), item);
        fLitEntry = fControllingMenu ? static_cast<int>(at - fCurrentArray.begin()) : -1;
        item->highlight(fMenuHighLight);
        fMousePassThrough = false;
    }
}

void MenuController::mouseExited(int trackingNumber)
{
    if (fControllingMenu && fControllingMenu->matchTrackingTag(trackingNumber)) {
        fLeftMenuBox = true;
        for (AScMenuItem* item : fCurrentArray) item->highlight(fMenuBackGround);
        hideMenu(nullptr);
        setupButtons();
        return;
    }
    if (AScMenuItem* item = enabledItemWithTrackingTag(trackingNumber)) {
        fMousePassThrough = true;
        item->highlight(fMenuBackGround);
    }
}

bool MenuController::mouseDownHandled(const QPointF&, AMenuView*) { return false; }

bool MenuController::mouseUpHandled(const QPointF& point, AMenuView* view)
{
    const bool menuOpen = fControllingMenu != nullptr;
    AScMenuItem* hit = nullptr;
    for (AScMenuItem* item : fCurrentArray) {
        if (!item->enabled() || item->menuView() != view) continue;
        QPointF where = point;
        if (!menuOpen) {
            // Control frames are rectangles of their control view.
            QWidget& controlView = *item->controlView();
            const QPointF global = view->mapToGlobal(MenuGeometry::toQt(point, *view));
            where = MenuGeometry::toBottomLeft(controlView.mapFromGlobal(global), controlView);
        }
        if (item->matchLocation(where)) {
            hit = item;
            break;
        }
    }
    if (hit) {
        hit->highlight(fMenuBackGround);
        if (!menuOpen) {
            fOpenedFromKeyboard = false;
            releaseButtons();
            showMenu(*hit);
        } else {
            choose(*hit);
        }
    } else if (menuOpen) {
        closeWithoutChoice();
    }
    return false;
}

void MenuController::choose(AScMenuItem& entry)
{
    const unsigned setupCount = fSetupCount;
    hideMenu(&entry);
    // A rebuild while the choice was acted on has armed the new controls already.
    if (setupCount == fSetupCount) setupButtons();
    fMousePassThrough = true;
}

void MenuController::closeWithoutChoice()
{
    for (AScMenuItem* item : fCurrentArray) item->highlight(fMenuBackGround);
    hideMenu(nullptr);
    setupButtons();
    fMousePassThrough = true;
}

void MenuController::openFromKeyboard(AScMenuItem& control)
{
    if (fControllingMenu || !control.enabled()) return;
    fOpenedFromKeyboard = true;
    releaseButtons();
    showMenu(control);
    // The entry the control shows is lit first, else the first that can be chosen.
    const auto current = std::find_if(fCurrentArray.begin(), fCurrentArray.end(), [&](const AScMenuItem* entry) {
        return entry->enabled() && entry->textName() == control.textName();
    });
    fLitEntry = current != fCurrentArray.end() ? static_cast<int>(current - fCurrentArray.begin()) : -1;
    if (fLitEntry < 0) moveLight(1);
    else lightEntry(fLitEntry);
}

void MenuController::lightEntry(int index)
{
    for (std::size_t i = 0; i < fCurrentArray.size(); ++i) {
        fCurrentArray[i]->highlight(static_cast<int>(i) == index ? fMenuHighLight : fMenuBackGround);
    }
    fLitEntry = index;
}

void MenuController::moveLight(int step)
{
    const int count = static_cast<int>(fCurrentArray.size());
    int index = fLitEntry;
    for (int tries = 0; tries < count; ++tries) {
        index = index < 0 ? (step > 0 ? 0 : count - 1) : (index + step + count) % count;
        if (fCurrentArray[static_cast<std::size_t>(index)]->enabled()) {
            lightEntry(index);
            return;
        }
    }
}

bool MenuController::menuKeyPressed(AMenuView* view, int key)
{
    if (!fControllingMenu || fControllingMenu->menuView() != view) return false;
    switch (key) {
    case Qt::Key_Up:
        moveLight(-1);
        return true;
    case Qt::Key_Down:
        moveLight(1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (fLitEntry >= 0 && static_cast<std::size_t>(fLitEntry) < fCurrentArray.size()) {
            AScMenuItem& entry = *fCurrentArray[static_cast<std::size_t>(fLitEntry)];
            entry.highlight(fMenuBackGround);
            choose(entry);
        }
        return true;
    case Qt::Key_Escape:
        closeWithoutChoice();
        return true;
    default:
        return false;
    }
}

bool MenuController::controlFieldEvent(QLabel* field, QEvent* event)
{
    const auto found = std::find_if(fControlArray.begin(), fControlArray.end(),
                                    [field](const auto& control) { return control->textField() == field; });
    if (found == fControlArray.end()) return false;
    AMenuView& view = *(*found)->menuView();
    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        const QPointF inView = view.mapFromGlobal(static_cast<const QMouseEvent*>(event)->globalPosition());
        mouseUpHandled(MenuGeometry::toBottomLeft(inView, view), &view);
        return false;
    }
    case QEvent::MouseMove:
        // Dragging from a control does not move the window.
        return static_cast<const QMouseEvent*>(event)->buttons() != Qt::NoButton && !fMousePassThrough;
    case QEvent::KeyPress:
        // Space, Return or Down opens the menu of the control that has the focus.
        switch (static_cast<const QKeyEvent*>(event)->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Down:
            openFromKeyboard(**found);
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

void MenuController::setDrawerMenusHidden(bool hidden)
{
    for (int tag = MenuCatalogue::kFirstDrawerControl; tag < MenuCatalogue::kControlCount; ++tag) {
        control(tag).setHidden(hidden);
    }
    setDrawerMenusActive(!hidden);
}

void MenuController::setDrawerMenusActive(bool active)
{
    for (int tag = MenuCatalogue::kFirstDrawerControl; tag < MenuCatalogue::kSpecialKeysControl; ++tag) {
        AScMenuItem& chooser = control(tag);
        chooser.setEnabled(active);
        if (!active) chooser.setTextName(localized("MENU_NA"));
    }
}

// A choice's action may run a dialog, and with it the event loop, which may rebuild the menus: the
// control and the entry are not touched once the action has been sent.
void MenuController::selectEntry(int controlTag, const AScMenuItem& entry)
{
    const int entryTag = entry.tag();
    const QString entryText = entry.textName();
    const MenuAction action = entry.action();
    if (controlTag >= MenuCatalogue::kFirstDrawerControl) {
        selectInDrawer(control(controlTag), entryTag, entryText, action);
    } else {
        selectForInput(controlTag, entryTag, entryText, action);
    }
}

// A drawer chooser only records the choice; the pane turns it into an assignment when it saves.
void MenuController::selectInDrawer(AScMenuItem& chooser, int entryTag, const QString& entryText, MenuAction action)
{
    const int tag = chooser.tag();
    chooser.setMapTypeOfSelectedItem(entryTag);
    chooser.setTextName(entryText);
    sendAction(action, chooser);
    setActiveMenuItemString(entryText);
    clearOtherAdvMenus(tag);
}

void MenuController::selectForInput(int controlTag, int entryTag, const QString& entryText, MenuAction action)
{
    // The edit still open in the pane belongs to the input it was opened for: saved before the
    // pane is loaded for this one.
    if (entryTag == kMapTypeAdvFunc && fAdvFuncHost && fAdvFuncHost->advFuncDrawerOpen()) {
        fAdvFuncHost->saveAdvancedFunctions();
    }
    // Read after that save, which may have changed this very control (the pane was open for it)
    // or rebuilt the menus.
    AScMenuItem& c = control(controlTag);
    const int prev = c.mapTypeOfSelectedItem();
    const QString prevText = c.textName();
    const auto noteChange = [&] {
        fLastMenuMapping = prev;
        fLastMenuItem = prevText;
    };
    APrefsController& prefs = *fOutlets.prefsController;

    const bool holdsKeys = prev == kMapTypeKey || prev == kMapTypeMacro || prev == kMapTypeMacroOtfs;
    if (holdsKeys && entryTag == kMapTypeAdvFunc) {
        // The pane edits the key or macro the input holds: its type and data stay meanwhile.
        c.setTextName(entryText);
        prefs.setCurrentMapping(controlTag);
        noteChange();
        sendAction(action, c);
        return;
    }
    const bool editor = entryTag == kMapTypeDpiSet || entryTag == kMapTypeSwitchProfile;
    if (editor && fDialogController) {
        selectWithEditor(controlTag, entryTag, action);
        return;
    }
    c.setMapTypeOfSelectedItem(entryTag);
    if (!prefs.doCurrentMappingChanged(controlTag, entryTag)) {
        // No input would keep the click: the control stays as it was and the user is told why.
        c.setMapTypeOfSelectedItem(prev);
        noteChange();
        if (fDialogController) fDialogController->doOpenClickWarnWindow();
        return;
    }
    c.setTextName(entryText);
    noteChange();
    sendAction(action, c);
}

// The resolution and profile switches are made in their editor: its OK (or Apply) gives the input
// the type with the chosen code, and its Cancel leaves the input, its data and its control exactly
// as they were.
void MenuController::selectWithEditor(int controlTag, int entryTag, MenuAction action)
{
    AScMenuItem& c = control(controlTag);
    const int prev = c.mapTypeOfSelectedItem();
    const QString prevText = c.textName();
    fLastMenuMapping = prev;
    fLastMenuItem = prevText;
    APrefsController& prefs = *fOutlets.prefsController;
    ButtonMapping& mapping = prefs.mappingForButton(controlTag);
    if (mapping.mapType() != entryTag && !prefs.isValidMapType(entryTag, &mapping)) {
        fDialogController->doOpenClickWarnWindow();
        return;
    }
    prefs.setCurrentMapping(controlTag);
    const auto before = mapping.toData();
    const unsigned setupCount = fSetupCount;
    sendAction(action, c);
    // A rebuild while the editor ran has shown the input as it now is.
    if (setupCount != fSetupCount) return;
    AScMenuItem& shown = control(controlTag);
    if (sc::core::isEqual(before.get(), mapping.toData().get())) {
        shown.setMapTypeOfSelectedItem(prev);
        shown.setTextName(prevText);
    } else {
        shown.setMapTypeOfSelectedItem(mapping.mapType());
        shown.setTextName(nameFromMapping(controlTag));
    }
}

void MenuController::sendAction(MenuAction action, AScMenuItem& sender)
{
    // Every entry action and what it does beyond the selection itself (nothing, for most).
    struct Target {
        MenuAction action;
        void (MenuController::*perform)(AScMenuItem& sender);
    };
    static constexpr Target kActions[] = {
        {MenuAction::none, nullptr},
        {MenuAction::doMenuButtonClick, nullptr},
        {MenuAction::doMenuButtonMenu, nullptr},
        {MenuAction::doMenuButtonPassThru, nullptr},
        {MenuAction::doMenuButtonDblClick, nullptr},
        {MenuAction::doMenuButtonAdvFunc, &MenuController::doMenuButtonAdvFunc},
        {MenuAction::doMenuButtonDPISet, &MenuController::doMenuButtonDPISet},
        {MenuAction::doMenuButtonSwitchProf, &MenuController::doMenuButtonSwitchProf},
        {MenuAction::doMenuButtonOTFS, nullptr},
        {MenuAction::doMenuButtonOff, nullptr},
        {MenuAction::doMenuButtonScrollUp, nullptr},
        {MenuAction::doMenuButtonScrollDown, nullptr},
        {MenuAction::doMBBasicCommands, nullptr},
        {MenuAction::doMBAdditionalCommands, nullptr},
        {MenuAction::doMBMediaFunctions, nullptr},
        {MenuAction::doSpecialKeys, &MenuController::doSpecialKeys},
    };
    const auto found = std::find_if(std::begin(kActions), std::end(kActions),
                                    [action](const Target& target) { return target.action == action; });
    if (found != std::end(kActions) && found->perform) (this->*(found->perform))(sender);
}

void MenuController::doMenuButtonAdvFunc(AScMenuItem& sender)
{
    if (!fAdvFuncHost) return;
    fLastButtonMenu = &sender;
    fRevertMenuMapping = fLastMenuMapping;
    fRevertMenuItem = fLastMenuItem;
    // A macro with on-the-fly sensitivity is offered for buttons only, not the wheel directions.
    const bool allowOtfs = sender.tag() != 5 && sender.tag() != 6;
    fAdvFuncHost->doOpenAdvFuncPane(allowOtfs);
}

void MenuController::doMenuButtonDPISet(AScMenuItem&)
{
    if (fDialogController) fDialogController->doOpenSettingsWindow();
}

void MenuController::doMenuButtonSwitchProf(AScMenuItem&)
{
    if (fDialogController) fDialogController->doOpenSwitchWindow();
}

void MenuController::doSpecialKeys(AScMenuItem& sender)
{
    fOutlets.mainWindow->setSpecialKeyIndex(sender.mapTypeOfSelectedItem());
}

void MenuController::revertMenu()
{
    if (!fLastButtonMenu) return;
    AScMenuItem& c = *fLastButtonMenu;
    ButtonMapping& mapping = fOutlets.prefsController->mappingForButton(c.tag());
    mapping.setMapType(fRevertMenuMapping);
    c.setMapTypeOfSelectedItem(mapping.mapType());
    // Should the type be refused (no click would remain), the control shows what the input holds.
    c.setTextName(mapping.mapType() == fRevertMenuMapping ? fRevertMenuItem : nameFromMapping(c.tag()));
}

ButtonMapping* MenuController::advButtonMapping() const
{
    return fLastButtonMenu ? &fOutlets.prefsController->mappingForButton(fLastButtonMenu->tag()) : nullptr;
}

void MenuController::setActiveMenuItemString(const QString& text) { fActiveMenuItem = text; }

void MenuController::clearActiveMenuItemString()
{
    fActiveMenuItem = QString();
    clearOtherAdvMenus(MenuCatalogue::kSpecialKeysControl);
}

void MenuController::setActiveMenuItemWithName(const QString& name)
{
    if (fControlArray.empty()) return;
    const List commandLists[] = {List::basicCommands, List::additionalCommands, List::mediaFunctions};
    for (int k = 0; k < 3; ++k) {
        const ItemList& items = listField(commandLists[k]);
        const auto hit = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item->textName() == name; });
        if (hit == items.end()) continue;
        fActiveMenuItem = (*hit)->textName();
        AScMenuItem& chooser = control(MenuCatalogue::kFirstDrawerControl + k);
        chooser.setMapTypeOfSelectedItem(static_cast<int>(hit - items.begin()));
        chooser.setTextName(name);
        return;
    }
}

void MenuController::setActiveMenuString(const QString& text)
{
    if (fLastButtonMenu) fLastButtonMenu->setTextName(text);
    fLastButtonMenu = nullptr;
}

void MenuController::clearOtherAdvMenus(int tag)
{
    if (fControlArray.empty()) return;
    for (int chooser = MenuCatalogue::kFirstDrawerControl; chooser < MenuCatalogue::kSpecialKeysControl; ++chooser) {
        if (chooser != tag) control(chooser).setTextName(localized("MENU_NA"));
    }
}
