#include "MenuTestHost.h"

#include "configurator/MainWindow.h"
#include "configurator/Resources.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using MenuCatalogue::List;
using MenuGeometry::frameOf;

// The pointer as the window system moves it, at `pos` of `widget` (Qt coordinates).
QWindow* windowOf(QWidget* widget) { return widget->window()->windowHandle(); }
QPoint inWindow(QWidget* widget, QPoint pos) { return widget->mapTo(widget->window(), pos); }
void moveTo(QWidget* widget, QPoint pos) { QTest::mouseMove(windowOf(widget), inWindow(widget, pos)); }
void moveTo(QWidget* widget) { moveTo(widget, widget->rect().center()); }
void clickAt(QWidget* widget, QPoint pos)
{
    moveTo(widget, pos);
    QTest::mouseClick(windowOf(widget), Qt::LeftButton, {}, inWindow(widget, pos));
}
void clickAt(QWidget* widget) { clickAt(widget, widget->rect().center()); }

// The colour an item shows (as the style draws it, in 8 bits a channel).
QRgb background(const AScMenuItem& item) { return item.textField()->palette().color(QPalette::Window).rgb(); }

// Counts the mouse-ups that reach a view.
class ReleaseCounter final : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease) ++count;
        return QObject::eventFilter(watched, event);
    }
};

class MenuControllerTest : public testing::Test {
protected:
    void SetUp() override
    {
        host.controller->setChoiceHandler([this](AScMenuItem& control, AScMenuItem& entry) {
            chosen.emplace_back(&control, &entry);
            // The menu still knows its control while the choice is handled.
            EXPECT_EQ(host.controller->controllingMenu(), &control);
        });
        host.controller->setupMenus();
        ASSERT_TRUE(host.show());
    }

    MenuController& menus() { return *host.controller; }

    void expectResting()
    {
        EXPECT_EQ(menus().controllingMenu(), nullptr);
        EXPECT_FALSE(menus().drawMenuBounds());
        EXPECT_EQ(frameOf(*host.menuView), QRectF(50, 119, 184, 255));
        EXPECT_EQ(frameOf(*host.drawerMenuView), QRectF(30, 40, 137, 103));
        ASSERT_EQ(menus().currentArray().size(), 11u);
        for (int tag = 0; tag < 11; ++tag) EXPECT_EQ(menus().currentArray()[std::size_t(tag)], &menus().control(tag));
        // One tracking rectangle per control and nothing else.
        EXPECT_EQ(menus().trackingRects().count(), 11u);
    }

    MenuTestHost host;
    std::vector<std::pair<AScMenuItem*, AScMenuItem*>> chosen;
};

// A control lights under the pointer, opens its menu on a click, the menu lights the entry under
// the pointer, and a click there chooses it and closes the menu.
TEST_F(MenuControllerTest, AMenuOpensTracksHighlightsAndChooses)
{
    struct Case {
        int tag;
        int entry;
        const char* text;
    };
    const Case cases[] = {{0, 2, "MENU_PASS_THR"}, {5, 4, "MENU_SCR_UP"}, {10, 4, "F5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        chosen.clear();
        AScMenuItem& control = menus().control(c.tag);
        AMenuView* view = control.menuView();
        ReleaseCounter releases;
        view->parentWidget()->installEventFilter(&releases);

        moveTo(control.textField());
        EXPECT_EQ(background(control), menus().menuHighLight().rgb());
        EXPECT_FALSE(menus().allowPassThrough());

        clickAt(control.textField());
        ASSERT_EQ(menus().controllingMenu(), &control);
        EXPECT_TRUE(menus().drawMenuBounds());
        EXPECT_EQ(background(control), menus().menuBackGround().rgb());
        const QRectF f = control.frame();
        const auto& entries = control.items();
        const int n = int(entries.size());
        const qreal listH = 15 * n + 1;
        EXPECT_EQ(frameOf(*view), QRectF(f.x(), std::max(f.y() - listH - 2, 0.0), f.width() + 2, listH + 17));
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(entries[std::size_t(i)]->textField()->isVisible());
            EXPECT_EQ(entries[std::size_t(i)]->frame(), QRectF(1, listH - 15 * (i + 1), f.width(), 15));
        }
        // The frame is drawn round the list, not round the control's row.
        const QImage drawn = view->grab().toImage();
        const QRgb edge = view->menuEdgeColor().rgb();
        EXPECT_EQ(drawn.pixel(0, 40), edge);
        EXPECT_EQ(drawn.pixel(view->width() - 1, 40), edge);
        EXPECT_EQ(drawn.pixel(40, view->height() - 1), edge);
        EXPECT_NE(drawn.pixel(0, 8), edge);

        AScMenuItem& entry = *entries[std::size_t(c.entry)];
        EXPECT_EQ(entry.textName(), c.tag == 10 ? QString(c.text) : Resources::localizedString(c.text));
        moveTo(entries[std::size_t(c.entry - 1)]->textField());
        moveTo(entry.textField());
        EXPECT_EQ(background(entry), menus().menuHighLight().rgb());
        EXPECT_EQ(background(*entries[std::size_t(c.entry - 1)]), menus().menuBackGround().rgb());

        const int releasesBefore = releases.count;
        clickAt(entry.textField());
        ASSERT_EQ(chosen.size(), 1u);
        EXPECT_EQ(chosen[0].first, &control);
        EXPECT_EQ(chosen[0].second, &entry);
        EXPECT_EQ(releases.count, releasesBefore + 1) << "the mouse-up reaches the view's parent too";
        for (const AScMenuItem* e : entries) EXPECT_FALSE(e->textField()->isVisible());
        expectResting();
        EXPECT_TRUE(menus().allowPassThrough());
        EXPECT_NE(view->grab().toImage().pixel(0, 40), edge) << "no frame once closed";
        view->parentWidget()->removeEventFilter(&releases);
        moveTo(host.content, {600, 20});
    }
}

// The pointer leaving the menu, or the mouse going up in the menu's view on no entry, closes it
// without a choice.
TEST_F(MenuControllerTest, AMenuLeftWithoutAChoiceClosesAndChoosesNothing)
{
    struct Case {
        const char* how;
        std::function<void(MenuTestHost&)> leave;
    };
    const Case cases[] = {
        {"pointer leaves",
         [](MenuTestHost& h) {
             moveTo(h.content, {400, 300});
             EXPECT_TRUE(h.controller->leftMenuBox());
         }},
        {"mouse up on the control's row", [](MenuTestHost& h) { clickAt(h.menuView, {30, 10}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        AScMenuItem& control = menus().control(1);
        clickAt(control.textField());
        ASSERT_EQ(menus().controllingMenu(), &control);
        const QString text = control.textName();
        moveTo(control.items()[3]->textField());
        c.leave(host);
        EXPECT_TRUE(chosen.empty());
        EXPECT_EQ(control.textName(), text);
        for (const AScMenuItem* e : control.items()) {
            EXPECT_FALSE(e->textField()->isVisible());
            EXPECT_EQ(background(*e), menus().menuBackGround().rgb()) << "nothing stays lit for the next opening";
        }
        expectResting();
        moveTo(host.content, {600, 20});
    }
}

// A disabled control opens nothing; a disabled entry never lights and is never chosen.
TEST_F(MenuControllerTest, DisabledItemsAreNeverLitNorChosen)
{
    AScMenuItem& chooser = menus().control(7);
    ASSERT_FALSE(chooser.enabled());
    const QRgb before = background(chooser);
    moveTo(chooser.textField());
    EXPECT_EQ(background(chooser), before);
    clickAt(chooser.textField());
    EXPECT_EQ(menus().controllingMenu(), nullptr);

    AScMenuItem& control = menus().control(0);
    AScMenuItem& off = *control.items()[1];
    off.setEnabled(false);
    clickAt(control.textField());
    ASSERT_EQ(menus().controllingMenu(), &control);
    moveTo(off.textField());
    EXPECT_EQ(background(off), menus().menuBackGround().rgb());
    clickAt(off.textField());
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(menus().controllingMenu(), nullptr);
}

// A drag that starts on the menu view away from the controls moves the window; one that starts on
// a control does not.
TEST_F(MenuControllerTest, DragsPassThroughToTheWindowOnlyAwayFromTheControls)
{
    const QLabel* control = host.field("fB2Text");
    struct Case {
        const char* where;
        QPoint start; // in the menu view
        bool moves;
    };
    const Case cases[] = {
        {"beside the controls", {170, 220}, true},
        {"on a control", host.menuView->mapFrom(host.content, control->geometry().center()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        QWidget* view = host.menuView;
        const QPoint start = c.start;
        moveTo(view, start);
        const QPoint before = host.window.pos();
        // Delivered to the widget as the existing drag tests do: a window moved under simulated
        // pointer events would otherwise be sent a second, made-up move.
        QTest::mousePress(view, Qt::LeftButton, {}, start);
        QTest::mouseMove(view, start + QPoint(-30, -20));
        QTest::mouseRelease(view, Qt::LeftButton, {}, start + QPoint(-30, -20));
        EXPECT_EQ(host.window.pos(), c.moves ? before + QPoint(-30, -20) : before);
        // The mouse-up on the control opened its menu.
        if (menus().controllingMenu()) {
            menus().hideMenu(nullptr);
            menus().setupButtons();
        }
        host.window.move(before);
    }
}

// Keys typed while a menu holds the focus, but for the ones that work the menu, reach the key
// capture window, shortcuts too.
TEST_F(MenuControllerTest, KeysReachTheMainWindowWhileAMenuIsOpen)
{
    struct Case {
        AMenuView* view;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* recorded;
    };
    const Case cases[] = {
        {host.menuView, Qt::Key_A, {}, "512"},
        {host.drawerMenuView, Qt::Key_S, {}, "513"},
    };
    clickAt(menus().control(2).textField());
    ASSERT_NE(menus().controllingMenu(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorded);
        host.window.notifyBegin();
        QKeyEvent shortcut(QEvent::ShortcutOverride, c.key, c.modifiers);
        QCoreApplication::sendEvent(c.view, &shortcut);
        EXPECT_TRUE(shortcut.isAccepted()) << "the recording takes even a shortcut's key";
        QTest::keyClick(c.view, c.key, c.modifiers);
        EXPECT_EQ(host.window.keyCodes(), QStringList({c.recorded}));
        host.window.notifyEndWithMapping(nullptr, false);
    }
    EXPECT_NE(menus().controllingMenu(), nullptr) << "typing leaves the menu open";
}

// A push button under the resting menu view still takes clicks; under an open menu it does not.
TEST_F(MenuControllerTest, ButtonsBeneathTheMenuViewWorkOnlyWhileNoMenuIsOpen)
{
    auto* button = new QPushButton(host.content);
    // Between the fifth button's field and the first wheel field, inside the resting view.
    MenuGeometry::setFrameOf(*button, QRectF(150, 228, 28, 20));
    button->stackUnder(host.menuView);
    button->show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });

    clickAt(button);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(menus().controllingMenu(), nullptr);

    clickAt(menus().control(0).textField());
    ASSERT_NE(menus().controllingMenu(), nullptr);
    ASSERT_TRUE(host.menuView->geometry().contains(button->geometry()));
    clickAt(button);
    EXPECT_EQ(clicks, 1);
}

// A control too low for its list below it: the view starts at the bottom of its parent and the
// menu's area is cut to max(y + 15, list height) - 3, so the top of the first entry lies outside.
TEST_F(MenuControllerTest, AListThatDoesNotFitBelowItsControlStartsAtTheBottom)
{
    MenuGeometry::setFrameOf(*host.field("fW2Text"), QRectF(60, 40, 130, 15));
    menus().setupMenus();
    AScMenuItem& control = menus().control(6);
    menus().releaseButtons();
    menus().showMenu(control);
    const qreal listH = 7 * 15 + 1;
    ASSERT_EQ(frameOf(*host.menuView), QRectF(60, 0, 132, listH + 17));
    const AScMenuItem& first = *control.items()[0];
    EXPECT_EQ(first.frame(), QRectF(1, listH - 15, 130, 15));
    // Area height 103: view rows 20 and below are inside it (bottom-left y under 103).
    moveTo(host.menuView, {30, 20});
    EXPECT_EQ(menus().controllingMenu(), &control);
    EXPECT_EQ(background(first), menus().menuHighLight().rgb());
    moveTo(host.menuView, {30, 19});
    EXPECT_EQ(menus().controllingMenu(), nullptr);
    EXPECT_TRUE(chosen.empty());
}

// The entries two menus share are laid out at the width of the control that opened them.
TEST_F(MenuControllerTest, SharedEntriesTakeTheWidthOfEachOpeningControl)
{
    AScMenuItem& button = menus().control(0);
    AScMenuItem& wheel = menus().control(5);
    ASSERT_NE(button.frame().width(), wheel.frame().width());
    QLabel* clickField = host.window.findChild<QLabel*>("fScMenuItem1");
    ASSERT_NE(clickField, nullptr);
    for (AScMenuItem* control : {&button, &wheel, &button}) {
        clickAt(control->textField());
        ASSERT_EQ(menus().controllingMenu(), control);
        EXPECT_EQ(clickField->width(), int(control->frame().width()));
        clickAt(host.menuView, {30, 10});
        ASSERT_EQ(menus().controllingMenu(), nullptr);
    }
}

// A control narrower than its menu's texts opens a list as wide as the widest text.
TEST_F(MenuControllerTest, AListIsNeverNarrowerThanItsTexts)
{
    MenuGeometry::setFrameOf(*host.field("fW1Text"), QRectF(60, 208, 40, 15));
    menus().setupMenus();
    AScMenuItem& control = menus().control(5);
    clickAt(control.textField(), {4, 7});
    ASSERT_EQ(menus().controllingMenu(), &control);
    int widest = 0;
    for (const AScMenuItem* entry : control.items()) {
        EXPECT_GE(entry->textField()->width(), entry->textField()->sizeHint().width()) << entry->textName().toStdString();
        widest = std::max(widest, entry->textField()->width());
    }
    EXPECT_GT(widest, 40);
    EXPECT_EQ(host.menuView->width(), widest + 2);
}

// A rebuild while a menu is open closes it and leaves only the new controls tracked.
TEST_F(MenuControllerTest, ARebuildClosesTheOpenMenuAndTracksOnlyTheNewControls)
{
    AScMenuItem* old = &menus().control(3);
    clickAt(old->textField());
    ASSERT_EQ(menus().controllingMenu(), old);
    menus().setupMenus();
    expectResting();
    EXPECT_TRUE(chosen.empty());
    clickAt(menus().control(3).textField());
    EXPECT_EQ(menus().controllingMenu(), &menus().control(3));
}

TEST_F(MenuControllerTest, DrawerChoosersFollowTheDrawerAndTheMode)
{
    const QString na = Resources::localizedString("MENU_NA");
    menus().control(10).setTextName("F3");
    for (int tag = 7; tag < 10; ++tag) menus().control(tag).setTextName("Cut");

    menus().setDrawerMenusHidden(false);
    for (int tag = 7; tag < 11; ++tag) {
        EXPECT_TRUE(menus().control(tag).textField()->isVisible()) << tag;
        EXPECT_TRUE(menus().control(tag).enabled()) << tag;
    }
    EXPECT_EQ(menus().control(7).textName(), "Cut");

    menus().setDrawerMenusActive(false);
    for (int tag = 7; tag < 10; ++tag) {
        EXPECT_FALSE(menus().control(tag).enabled()) << tag;
        EXPECT_EQ(menus().control(tag).textName(), na) << tag;
    }
    EXPECT_TRUE(menus().control(10).enabled());
    EXPECT_EQ(menus().control(10).textName(), "F3");

    menus().setDrawerMenusHidden(true);
    for (int tag = 7; tag < 11; ++tag) EXPECT_TRUE(menus().control(tag).textField()->isHidden()) << tag;
    EXPECT_TRUE(menus().control(10).enabled()) << "the special keys are never disabled";
}

// On the configurator's own main window the control fields lie above the menu views, some partly
// or wholly beside them: a click near each field's left edge still opens its menu, and a drag
// that starts on a field leaves the window where it is.
TEST(MenusOnTheMainWindow, EveryControlFieldOpensItsMenuAndHoldsTheWindowStill)
{
    FreshPreferences fresh;
    MainWindow window;
    MenuController menus(MenuOutlets::findIn(&window, window.rightDrawer->contentArea(), &fresh.prefs));
    menus.setupMenus();
    menus.setDrawerMenusHidden(false);
    window.show();
    window.rightDrawer->openDrawer();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.rightDrawer, 5000));

    int beside = 0;
    for (int tag = 0; tag < 11; ++tag) {
        SCOPED_TRACE(tag);
        AScMenuItem& control = menus.control(tag);
        QLabel* field = control.textField();
        const QPoint at(4, field->height() / 2);
        if (!control.menuView()->geometry().contains(field->mapToParent(at))) ++beside;
        clickAt(field, at);
        EXPECT_EQ(menus.controllingMenu(), &control);
        menus.hideMenu(nullptr);
        menus.setupButtons();
        moveTo(window.background, {4, 4});
    }
    EXPECT_GT(beside, 0) << "the layout no longer puts a field beside its menu view";

    QLabel* field = window.fB1Text;
    const QPoint before = window.pos();
    moveTo(field);
    QTest::mousePress(field, Qt::LeftButton, {}, field->rect().center());
    QTest::mouseMove(field, field->rect().center() + QPoint(-30, -20));
    QTest::mouseRelease(field, Qt::LeftButton, {}, field->rect().center() + QPoint(-30, -20));
    EXPECT_EQ(window.pos(), before);
}

} // namespace
