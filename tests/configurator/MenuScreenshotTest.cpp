/*
 * Screenshot tests that need Xvfb. SetUp gives buttons 1 to 6 a spread of map types, builds a
 * MenuController over the main window and the right drawer's content area, then shows the window
 * and opens both drawers. Each test first calls openWithLit, which clicks a control open, rests
 * the pointer on one entry and stores fLitPoint. grabWhenLit then captures the screen until that
 * point shows the menu highlight colour. The test checks the capture and saves it as a PNG.
 */
#include "MenuTestHost.h"

#include "configurator/MainWindow.h"

#include "common/MappingData.h"
#include "configurator/ButtonMapping.h"

#include <QDir>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

QString menuScreenshotPath(const QString& name)
{
    // When the variable is unset, the PNGs go to the current working directory.
    const QString folder = qEnvironmentVariable("SWIFTCREST_SCREENSHOT_DIR", QDir::currentPath());
    return QDir(folder).filePath(name);
}

// The screen's pixels of `area` once `probe` shows the lit entry (a bounded wait: the X server
// paints asynchronously).
QImage grabWhenLit(const QRect& area, QPoint probe, QRgb lit)
{
    QImage shot;
    const bool painted = QTest::qWaitFor(
        [&] {
            shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
            // The probe is in global coordinates, so it is shifted into the image. For example, a
            // probe at (500,300) in an area at (192,92) reads image pixel (308,208).
            return !shot.isNull() && shot.pixel(probe - area.topLeft()) == lit;
        },
        5000);
    // On a timeout the result is a null image, so callers assert on it rather than checking a
    // stale or unpainted frame.
    return painted ? shot : QImage();
}

// The configurator's own main window and panes with the menus bound to them.
class MenuScreenshotTest : public testing::Test {
protected:
    void SetUp() override
    {
        // grabWindow(0, …) reads the whole X screen, so any non-xcb platform skips the test.
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs Xvfb";
        APrefsController& prefs = fresh.prefs;
        prefs.mappingForButton(1).forceMapType(kMapTypeMenu);
        prefs.mappingForButton(2).forceMapType(kMapTypePassThrough);
        prefs.mappingForButton(3).forceMapType(kMapTypeKey);
        prefs.mappingForButton(3).setAuxData("11776");
        prefs.mappingForButton(4).forceMapType(kMapTypeMacro);
        prefs.mappingForButton(5).forceMapType(kMapTypeScrollUp);
        prefs.mappingForButton(6).forceMapType(kMapTypeScrollDown);
        window.fSKText->setText(QStringLiteral("F5"));
        menus = std::make_unique<MenuController>(MenuOutlets::findIn(&window, window.rightDrawer->contentArea(), &prefs));
        menus->setupMenus();
        menus->setDrawerMenusHidden(false);
        window.moveContentTo({200, 100});
        window.show();
        window.leftDrawer->openDrawer();
        window.rightDrawer->openDrawer();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 5000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.rightDrawer, 5000));
    }

    // Drops the controller while the window and preferences it was bound to still exist.
    void TearDown() override { menus.reset(); }

    // Opens the control's menu with a click and rests the pointer on entry `lit`.
    void openWithLit(int tag, int lit)
    {
        AScMenuItem& control = menus->control(tag);
        QLabel* field = control.textField();
        QWindow* handle = field->window()->windowHandle();
        const QPoint at = field->mapTo(field->window(), field->rect().center());
        QTest::mouseMove(handle, at);
        QTest::mouseClick(handle, Qt::LeftButton, {}, at);
        // The click must have made this control the menu in charge, or its items would not be
        // showing.
        ASSERT_EQ(menus->controllingMenu(), &control);
        // `lit` indexes the control's items directly and must be below their count.
        QLabel* entry = control.items()[std::size_t(lit)]->textField();
        QTest::mouseMove(handle, entry->mapTo(entry->window(), entry->rect().center()));
        // The probe sits inside the entry, 6 px from its right edge at mid-height, in global
        // coordinates as grabWhenLit expects.
        fLitPoint = entry->mapToGlobal(QPoint(entry->width() - 6, entry->height() / 2));
    }

    QRect windowsArea() const
    {
        // The three content rectangles are joined and grown by 8 px on each side. The result is
        // clipped to the screen so the grab never asks for off-screen pixels.
        return window.contentGeometry()
            .united(window.leftDrawer->contentGeometry())
            .united(window.rightDrawer->contentGeometry())
            .adjusted(-8, -8, 8, 8)
            .intersected(QGuiApplication::primaryScreen()->geometry());
    }

    FreshPreferences fresh;
    MainWindow window;
    std::unique_ptr<MenuController> menus;
    QPoint fLitPoint;
};

TEST_F(MenuScreenshotTest, AButtonMenuOpenOverTheMainWindow)
{
    openWithLit(0, 2);
    const QRect area = windowsArea();
    const QImage shot = grabWhenLit(area, fLitPoint, menus->menuHighLight().rgb());
    ASSERT_FALSE(shot.isNull());
    // The list's frame in the edge green down its left side.
    AMenuView* view = window.fMenuView;
    // The point is at x 0 and 4 px above the view's bottom, on the list's left frame.
    const QPoint edge = view->mapToGlobal(QPoint(0, view->height() - 4));
    EXPECT_EQ(shot.pixel(edge - area.topLeft()), view->menuEdgeColor().rgb());
    EXPECT_TRUE(shot.save(menuScreenshotPath(QStringLiteral("menus-button-menu.png"))));
}

TEST_F(MenuScreenshotTest, ADrawerMenuOpenOverTheAdvancedFunctionPane)
{
    // Tag 7 is a drawer chooser, so its menu opens over the right drawer's pane.
    openWithLit(7, 4);
    const QRect area = windowsArea();
    const QImage shot = grabWhenLit(area, fLitPoint, menus->menuHighLight().rgb());
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(menuScreenshotPath(QStringLiteral("menus-drawer-menu.png"))));
}

} // namespace
