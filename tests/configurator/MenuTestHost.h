#pragma once

#include "configurator/ADrawerView.h"
#include "configurator/AMenuView.h"
#include "configurator/APrefsController.h"
#include "configurator/CustomView.h"
#include "configurator/Drawer.h"
#include "configurator/KeyInputWindow.h"
#include "configurator/MenuController.h"
#include "configurator/MenuGeometry.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationInProcessTransport.h"
#include "platform/prefs/PreferenceStore.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

// A main window and its advanced-function drawer laid out as the configurator's are: the
// background, the eleven control fields, the two menu views over them, and a preferences
// controller on a fresh, empty preference folder (seven click assignments).
class MenuTestHost {
public:
    struct Place {
        const char* field;
        QRectF frame; // in the parent's bottom-left coordinates
    };
    // Buttons in a column, the wheel directions narrower below them; the drawer's four choosers.
    static constexpr Place kMainControls[] = {
        {"fB1Text", {60, 340, 150, 15}}, {"fB2Text", {60, 318, 150, 15}}, {"fB3Text", {60, 296, 150, 15}},
        {"fB4Text", {60, 274, 150, 15}}, {"fB5Text", {60, 252, 150, 15}}, {"fW1Text", {60, 208, 120, 15}},
        {"fW2Text", {60, 186, 120, 15}},
    };
    static constexpr Place kDrawerControls[] = {
        {"fAF1Text", {34, 104, 129, 15}}, {"fAF2Text", {34, 86, 129, 15}}, {"fAF3Text", {34, 68, 129, 15}},
        {"fSKText", {34, 50, 129, 15}},
    };

    MenuTestHost()
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fFolder = std::filesystem::temp_directory_path() / ("menus-test-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(fFolder);
        std::filesystem::create_directories(fFolder);
        ::setenv("XDG_CONFIG_HOME", fFolder.c_str(), 1);
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        sc::prefs::DistributedNotificationCenter::defaultCenter().setTransport(
            std::make_unique<sc::prefs::NotificationInProcessTransport>());
        prefs.initPrefs();

        content = new CustomView(&window);
        const QSize size = content->getBackGroundImage().deviceIndependentSize().toSize();
        content->resize(size.isEmpty() ? QSize(640, 440) : size);
        window.resize(content->size());
        window.move(40, 40);
        drawer = std::make_unique<Drawer>(&window, Drawer::Edge::Right, QSize(217, 399));
        drawer->contentView()->setBackGroundImage(QStringLiteral("SwiftcrestAdvFuncPane.tiff"), true);
        drawer->contentView()->setEnableBackGroundDrawing(true, false);
        drawer->setTopOffset(20);
        drawer->openDrawer();
        drawer->contentView()->setGeometry(0, 0, 217, 399);

        for (const Place& place : kMainControls) addControl(place, content);
        for (const Place& place : kDrawerControls) addControl(place, drawer->contentView());
        menuView = new AMenuView(content);
        menuView->setObjectName(QStringLiteral("fMenuView"));
        drawerMenuView = new AMenuView(drawer->contentView());
        drawerMenuView->setObjectName(QStringLiteral("fDrawerMenuView"));
        controller = std::make_unique<MenuController>(MenuOutlets::findIn(&window, drawer->contentView(), &prefs));
    }

    ~MenuTestHost()
    {
        controller.reset();
        drawer.reset();
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        std::filesystem::remove_all(fFolder);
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

    APrefsController prefs;
    KeyInputWindow window;
    CustomView* content = nullptr;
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

    std::filesystem::path fFolder;
};
