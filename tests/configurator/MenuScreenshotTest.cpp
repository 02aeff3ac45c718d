#include "MenuTestHost.h"

#include "common/MappingData.h"
#include "configurator/ButtonMapping.h"

#include <QDir>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

QString menuScreenshotPath(const QString& name)
{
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
            return !shot.isNull() && shot.pixel(probe - area.topLeft()) == lit;
        },
        5000);
    return painted ? shot : QImage();
}

class MenuScreenshotTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs Xvfb";
        host.prefs.mappingForButton(1).forceMapType(kMapTypeMenu);
        host.prefs.mappingForButton(2).forceMapType(kMapTypePassThrough);
        host.prefs.mappingForButton(3).forceMapType(kMapTypeKey);
        host.prefs.mappingForButton(3).setAuxData("11776");
        host.prefs.mappingForButton(4).forceMapType(kMapTypeMacro);
        host.prefs.mappingForButton(5).forceMapType(kMapTypeScrollUp);
        host.prefs.mappingForButton(6).forceMapType(kMapTypeScrollDown);
        host.field("fSKText")->setText(QStringLiteral("F5"));
        host.controller->setupMenus();
        host.controller->setDrawerMenusHidden(false);
        ASSERT_TRUE(host.show());
    }

    // Opens the control's menu with a click and rests the pointer on entry `lit`.
    void openWithLit(int tag, int lit)
    {
        AScMenuItem& control = host.controller->control(tag);
        QLabel* field = control.textField();
        QWindow* window = field->window()->windowHandle();
        const QPoint at = field->mapTo(field->window(), field->rect().center());
        QTest::mouseMove(window, at);
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
        ASSERT_EQ(host.controller->controllingMenu(), &control);
        QLabel* entry = control.items()[std::size_t(lit)]->textField();
        QTest::mouseMove(window, entry->mapTo(entry->window(), entry->rect().center()));
        fLitPoint = entry->mapToGlobal(QPoint(entry->width() - 6, entry->height() / 2));
    }

    QRect windowsArea() const
    {
        return host.window.frameGeometry().united(host.drawer->frameGeometry()).intersected(QGuiApplication::primaryScreen()->geometry());
    }

    MenuTestHost host;
    QPoint fLitPoint;
};

TEST_F(MenuScreenshotTest, AButtonMenuOpenOverTheMainWindow)
{
    openWithLit(0, 2);
    const QRect area = windowsArea();
    const QImage shot = grabWhenLit(area, fLitPoint, host.controller->menuHighLight().rgb());
    ASSERT_FALSE(shot.isNull());
    // The list's frame in the edge green down its left side.
    const QPoint edge = host.menuView->mapToGlobal(QPoint(0, host.menuView->height() - 4));
    EXPECT_EQ(shot.pixel(edge - area.topLeft()), host.menuView->menuEdgeColor().rgb());
    EXPECT_TRUE(shot.save(menuScreenshotPath(QStringLiteral("menus-button-menu.png"))));
}

TEST_F(MenuScreenshotTest, ADrawerMenuOpenOverTheAdvancedFunctionPane)
{
    openWithLit(7, 4);
    const QRect area = windowsArea();
    const QImage shot = grabWhenLit(area, fLitPoint, host.controller->menuHighLight().rgb());
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(menuScreenshotPath(QStringLiteral("menus-drawer-menu.png"))));
}

} // namespace
