#include "configurator/ADrawerView.h"
#include "configurator/Drawer.h"
#include "configurator/ImageSlider.h"
#include "configurator/MainWindow.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// The controllers find the window's controls by these names; each must be there once, of the
// kind they expect, with a name a screen reader can say.
TEST(MainWindowLayout, HoldsEveryControlByNameWithAnAccessibleName)
{
    MainWindow window;
    const char* labels[] = {"fB1Text", "fB2Text", "fB3Text", "fB4Text", "fB5Text", "fW1Text", "fW2Text",
                            "mouseImage", "driverVersionField", "firmwareVersionField"};
    const char* sliders[] = {"fSliderSensitivity", "fMasterAccel", "fMasterSensitivityX", "fMasterSensitivityY", "fScrollSpeed",
                             "fDblClickSpeed"};
    const char* buttons[] = {"fMasterSensitivityOn", "fMasterAccelOn", "fOTFSOnScreenOn", "dpi450Button", "dpi900Button", "dpi1800Button",
                             "dpi3500Button", "pollRate125HzButton", "pollRate500HzButton", "pollRate1000HzButton", "profile1Button",
                             "profile2Button", "profile3Button", "profile4Button", "profile5Button", "rightHandedButton",
                             "leftHandedButton", "scrollButtonButton", "glowLogoButton", "configSettingsButton",
                             "updateFirmwareButton", "getHelpButton", "cancelButton", "applyButton", "okButton"};
    auto check = [](QWidget* root, const char* name, auto* kind) {
        using Kind = std::remove_pointer_t<decltype(kind)>;
        const auto found = root->findChildren<Kind*>(QString::fromLatin1(name));
        ASSERT_EQ(found.size(), 1) << name;
        EXPECT_FALSE(found.front()->accessibleName().isEmpty()) << name;
        EXPECT_TRUE(root->rect().contains(found.front()->geometry())) << name << " lies outside its window";
    };
    QWidget* content = window.contentArea();
    for (const char* name : labels) check(content, name, static_cast<QLabel*>(nullptr));
    for (const char* name : sliders) check(content, name, static_cast<ImageSlider*>(nullptr));
    for (const char* name : buttons) check(content, name, static_cast<QAbstractButton*>(nullptr));
    check(content, "fMenuView", static_cast<QWidget*>(nullptr));
    check(content, "fDblClickMovie", static_cast<QLabel*>(nullptr));
    QWidget* pane = window.rightDrawer->contentArea();
    for (const char* name : {"fAF1Text", "fAF2Text", "fAF3Text", "fSKText"}) check(pane, name, static_cast<QLabel*>(nullptr));
    check(pane, "fDrawerMenuView", static_cast<QWidget*>(nullptr));
}

// Every control the keyboard reaches tells assistive technology its name and what it is, as
// Qt's accessibility interface reports it.
TEST(MainWindowLayout, EveryControlTheKeyboardReachesHasAnAccessibleNameAndRole)
{
    MainWindow window;
    int reached = 0;
    for (QWidget* control : window.findChildren<QWidget*>()) {
        if (!(control->focusPolicy() & Qt::TabFocus)) continue;
        ++reached;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(accessible, nullptr) << control->objectName().toStdString();
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << control->objectName().toStdString();
        EXPECT_NE(accessible->role(), QAccessible::Client) << control->objectName().toStdString();
        EXPECT_NE(accessible->role(), QAccessible::StaticText) << control->objectName().toStdString();
    }
    EXPECT_GE(reached, 50);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(window.keyEntryField)->role(), QAccessible::EditableText);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(window.dpi900Button)->state().checkable)
        << "a choice tells whether it is chosen";
}

// The menu views rest where the assignment menus expect them: the main window's at (50, 119) and
// the pane's at (30, 40), both measured from the bottom-left corner.
TEST(MainWindowLayout, MenuViewsRestAtTheirFramesFromTheBottomLeft)
{
    MainWindow window;
    const int height = window.contentSize().height();
    EXPECT_EQ(window.fMenuView->geometry(), QRect(50, height - 119 - 255, 184, 255));
    const int paneHeight = window.rightDrawer->contentView()->height();
    EXPECT_EQ(window.fDrawerMenuView->geometry(), QRect(30, paneHeight - 40 - 103, 137, 103));
    // The label fields lie above the views their menus open in, so they take the clicks.
    const QWidgetList order = window.contentArea()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    EXPECT_LT(order.indexOf(window.fMenuView), order.indexOf(window.fB1Text));
}

// The sliders' ranges in the settings' own units.
TEST(MainWindowLayout, SlidersHoldTheRangesTheSettingsExpect)
{
    MainWindow window;
    struct Range {
        ImageSlider* slider;
        double minimum;
        double maximum;
    };
    const Range ranges[] = {{window.fSliderSensitivity, 1, 10}, {window.fMasterSensitivityX, 1, 10}, {window.fMasterSensitivityY, 1, 10},
                            {window.fMasterAccel, 0, 5.5},      {window.fScrollSpeed, 1, 20},        {window.fDblClickSpeed, 0, 10}};
    for (const Range& r : ranges) {
        const double steps = r.slider->stepsPerUnit();
        EXPECT_EQ(r.slider->minimum() / steps, r.minimum) << r.slider->objectName().toStdString();
        EXPECT_EQ(r.slider->maximum() / steps, r.maximum) << r.slider->objectName().toStdString();
    }
    // Acceleration stays below 50/9, where the agent's step index would pass 9.
    EXPECT_LT(window.fMasterAccel->maximum() / double(window.fMasterAccel->stepsPerUnit()), 50.0 / 9.0);
}

} // namespace
