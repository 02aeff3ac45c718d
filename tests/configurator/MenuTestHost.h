#pragma once

#include "FreshPreferences.h"
#include "configurator/ADrawerView.h"
#include "configurator/AMenuView.h"
#include "configurator/APrefsController.h"
#include "configurator/CustomView.h"
#include "configurator/Drawer.h"
#include "configurator/KeyInputWindow.h"
#include "configurator/MenuController.h"
#include "configurator/MenuGeometry.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// A main window and advanced-function drawer of the tests' own: the real backgrounds, the eleven
// control fields in columns inside the menu views' resting frames (below the views, as the
// toolkit the menus were designed for stacks them), the two menu views, and fresh preferences.
class MenuTestHost {
public:
    struct Place {
        const char* field;
        QRectF frame; // in the parent's bottom-left coordinates
    };
    // Buttons in a column, the wheel directions narrower below them; the drawer's four choosers.
    static constexpr Place kMainControls[] = {
        {"fB1Text", {60, 340, 150, 15}}, {"fB2Text", {60, 318, 150, 15}}, {"fB3Text", {60, 296, 150, 15}},
        {"fB4Text", {60, 274, 150, 15}}, {"fB5Text", {60, 252, 150, 15}}, {"fW1Text", {60, 208, 130, 15}},
        {"fW2Text", {60, 186, 130, 15}},
    };
    static constexpr Place kDrawerControls[] = {
        {"fAF1Text", {34, 104, 129, 15}}, {"fAF2Text", {34, 86, 129, 15}}, {"fAF3Text", {34, 68, 129, 15}},
        {"fSKText", {34, 50, 129, 15}},
    };

    MenuTestHost()
    {
        content = window.contentArea();
        auto* background = new CustomView(content);
        const QSize size = background->getBackGroundImage().deviceIndependentSize().toSize();
        background->resize(size);
        window.setContentSize(size);
        window.move(40, 40);
        drawer = std::make_unique<Drawer>(&window, Drawer::Edge::Right, QSize(217, 399));
        drawer->contentView()->setBackGroundImage(QStringLiteral("SwiftcrestAdvFuncPane.tiff"), true);
        drawer->contentView()->setEnableBackGroundDrawing(true, false);
        drawer->setTopOffset(20);
        drawer->openDrawer();
        QWidget* pane = drawer->contentArea();

        for (const Place& place : kMainControls) addControl(place, content);
        for (const Place& place : kDrawerControls) addControl(place, pane);
        menuView = new AMenuView(content);
        menuView->setObjectName(QStringLiteral("fMenuView"));
        drawerMenuView = new AMenuView(pane);
        drawerMenuView->setObjectName(QStringLiteral("fDrawerMenuView"));
        controller = std::make_unique<MenuController>(MenuOutlets::findIn(&window, pane, &prefs));
    }

    ~MenuTestHost()
    {
        controller.reset();
        drawer.reset();
    }

    MenuTestHost(const MenuTestHost&) = delete;
    MenuTestHost& operator=(const MenuTestHost&) = delete;

    // Shows the window and its drawer and waits (bounded) until both are exposed.
    bool show()
    {
        window.show();
        drawer->show();
        return QTest::qWaitForWindowExposed(&window, 5000) && QTest::qWaitForWindowExposed(drawer.get(), 5000);
    }

    QLabel* field(const char* name) const
    {
        QLabel* found = window.findChild<QLabel*>(QString::fromLatin1(name));
        return found ? found : drawer->findChild<QLabel*>(QString::fromLatin1(name));
    }

    FreshPreferences preferences;
    APrefsController& prefs = preferences.prefs;
    KeyInputWindow window;
    QWidget* content = nullptr; // the main window's content area
    std::unique_ptr<Drawer> drawer;
    AMenuView* menuView = nullptr;
    AMenuView* drawerMenuView = nullptr;
    std::unique_ptr<MenuController> controller;

private:
    static void addControl(const Place& place, QWidget* parent)
    {
        auto* label = new QLabel(parent);
        label->setObjectName(QString::fromLatin1(place.field));
        label->setIndent(4);
        label->setAutoFillBackground(true);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, QColor(0x00, 0x78, 0x0f));
        palette.setColor(QPalette::WindowText, QColor(0xd8, 0xdb, 0xe2));
        label->setPalette(palette);
        MenuGeometry::setFrameOf(*label, place.frame);
    }
};
