// The configurator as a user meets it, driven only by real X input (XTEST) on the tests' Xvfb:
// a new user's first Apply, the keyboard alone, the macro's delay field, an editor cancelled, and
// Apply without the mouse. The window, its controllers and its dialogs are the program's own; the
// registry and the notifications stay in this process, the preferences in a folder of the test's.
// Our platform headers before Qt's, whose "emit" keyword would clash with a method of that name.
#include "common/MappingData.h"
#include "common/PreferenceDomain.h"
#include "platform/core/Clock.h"
#include "platform/core/PropertyList.h"
#include "platform/iokit/Kernel.h"
#include "platform/iokit/RegistryServer.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/InProcessTransport.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationInProcessTransport.h"
#include "platform/prefs/PreferenceStore.h"
#include "platform/qt/UrlOpener.h"

#include "DialogAnswers.h"
#include "WholeProfile.h"
#include "XInput.h"
#include "configurator/ADialogController.h"
#include "configurator/APrefsController.h"
#include "configurator/ButtonMapping.h"
#include "configurator/ImageSlider.h"
#include "configurator/MainController.h"
#include "configurator/MainWindow.h"
#include "configurator/MenuController.h"
#include "configurator/Resources.h"
#include "configurator/WindowControllers.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using sc::core::Array;
using sc::core::Dictionary;
using sc::core::Number;
using sc::core::Ref;

namespace {

QString L(const char* key) { return Resources::localizedString(QString::fromLatin1(key)); }

QPoint centreOf(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

class UserJourney : public testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs Xvfb";
        ASSERT_TRUE(fInput.connected());
        ASSERT_TRUE(fHome.isValid());
        sc::core::setCurrentClock(&fClock);
        qputenv("XDG_CONFIG_HOME", fHome.path().toLocal8Bit());
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        sc::iokit::setRegistryTransport(std::make_shared<sc::iokit::InProcessTransport>(fServer));
        auto& center = sc::prefs::DistributedNotificationCenter::defaultCenter();
        center.setTransport(std::make_unique<sc::prefs::NotificationInProcessTransport>());
        center.addObserver(this, [this](const sc::prefs::Notification& n) { fPrefsChanges.push_back(n); }, kNotificationName,
                           "PrefsChange");
        sc::qt::setUrlOpener(&fOpener);

        fControllers = std::make_unique<WindowControllers>(fWindow, fPrefs);
        fController = &fControllers->controller;
        fMenus = &fControllers->menus;
        fDialogs = fControllers->dialogs.get();
        fAnswers = std::make_unique<DialogAnswers>(*fDialogs);
        fController->setDriverFinder([this] { return fMousePresent; });
        // Cancel quits the program; here it is counted.
        QObject::connect(fWindow.cancelButton, &QPushButton::clicked, [this] { ++fCancels; });
        fController->awakeFromNib();
    }

    void TearDown() override
    {
        if (fAnswers) {
            EXPECT_TRUE(fAnswers->allUsed()) << "a dialog that was expected never opened";
        }
        fAnswers.reset();
        fControllers.reset();
        sc::qt::setUrlOpener(nullptr);
        sc::prefs::DistributedNotificationCenter::defaultCenter().removeObserver(this);
        sc::iokit::setRegistryTransport(nullptr);
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        sc::core::setCurrentClock(nullptr);
    }

    // The window shown and launched as the program does, with the keyboard's focus.
    void launch()
    {
        fWindow.moveContentTo({300, 160});
        fWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fWindow, 5000));
        fController->applicationDidFinishLaunching();
        fWindow.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&fWindow, 5000));
        deliver();
        fPrefsChanges.clear();
    }

    // Waits (bounded) until `done` holds, serving X events and our run loop meanwhile.
    bool waitFor(const std::function<bool()>& done)
    {
        return QTest::qWaitFor(
            [&] {
                deliver();
                return done();
            },
            5000);
    }

    void deliver()
    {
        for (int i = 0; i < 10 && sc::core::RunLoop::current().runDue(); ++i) {
        }
    }

    // A user's click on a control, once the X server has handed it on.
    bool click(QWidget* widget, const std::function<bool()>& done)
    {
        fInput.click(centreOf(widget));
        return waitFor(done);
    }
    bool tap(int evdev, const std::function<bool()>& done)
    {
        fInput.tap(evdev);
        return waitFor(done);
    }
    // The answer to a dialog, given once the dialog shows and has the keyboard.
    DialogAnswers::Answer onceShown(std::function<void()> answer)
    {
        return [answer = std::move(answer)](CustomWindow* window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window, 5000));
            EXPECT_TRUE(QTest::qWaitForWindowActive(window, 5000));
            answer();
        };
    }
    // A click on one of the dialog's buttons.
    DialogAnswers::Answer clickOn(QPushButton* ADialogController::*button)
    {
        return onceShown([this, button] { fInput.click(centreOf(fDialogs->*button)); });
    }

    std::filesystem::path domainFile() const
    {
        return std::filesystem::path(fHome.path().toStdString()) / (std::string(kPrefsDomain) + ".plist");
    }
    Ref<Dictionary> storedProfile(int n) const
    {
        auto read = sc::core::readPropertyListFileAs<Dictionary>(domainFile());
        auto* domain = sc::core::dynamicCast<Dictionary>(read.value.get());
        auto* profiles = domain ? domain->getAs<Array>("ProfileArray") : nullptr;
        return Ref<Dictionary>::retain(profiles ? sc::core::dynamicCast<Dictionary>(profiles->at(static_cast<std::size_t>(n))) : nullptr);
    }
    static std::int64_t integer(const Dictionary* profile, const char* key)
    {
        const auto* n = profile ? profile->getAs<Number>(key) : nullptr;
        return n ? n->int64Value() : -1;
    }

    XInput fInput;
    QTemporaryDir fHome;
    sc::core::VirtualClock fClock;
    sc::iokit::Kernel fKernel{IOWorkQueue::Mode::Inline, nullptr};
    sc::iokit::RegistryServer fServer{fKernel};
    sc::qt::RecordingUrlOpener fOpener;
    std::vector<sc::prefs::Notification> fPrefsChanges;
    bool fMousePresent = true;
    int fCancels = 0;
    APrefsController fPrefs;
    MainWindow fWindow;
    std::unique_ptr<WindowControllers> fControllers;
    MainController* fController = nullptr;
    MenuController* fMenus = nullptr;
    ADialogController* fDialogs = nullptr;
    std::unique_ptr<DialogAnswers> fAnswers;
};

// A new user, with neither the agent nor the mouse: the window shows the defaults and says the
// agent is not running; 900 and Apply store a whole profile, which the agent will take up.
TEST_F(UserJourney, ANewUsersFirstApplyStoresAWholeProfile)
{
    fMousePresent = false;
    fAnswers->then(clickOn(&ADialogController::fStartupOK));
    launch();
    EXPECT_TRUE(fWindow.dpi1800Button->isChecked());
    EXPECT_TRUE(fWindow.pollRate500HzButton->isChecked());
    EXPECT_TRUE(fWindow.statusLine->isVisible());
    EXPECT_TRUE(fWindow.statusLine->text().contains(QStringLiteral("systemctl --user start swiftcrest-agent")));

    ASSERT_TRUE(click(fWindow.dpi900Button, [this] { return fWindow.dpi900Button->isChecked(); }));
    fAnswers->then(clickOn(&ADialogController::fStartupOK));
    ASSERT_TRUE(click(fWindow.applyButton, [this] { return !fPrefsChanges.empty(); }));
    const auto profile = storedProfile(1);
    expectWholeProfile(profile.get(), "profile 1");
    EXPECT_EQ(integer(profile.get(), "Resolution"), 1);
    EXPECT_EQ(integer(profile.get(), "PollingRate"), 1);
    EXPECT_EQ(integer(profile.get(), "GlowLogoOn"), 1);
    EXPECT_EQ(integer(profile.get(), "ScrollLightOn"), 1);
}

// From start to OK with the keyboard alone: Tab through the window in reading order, choose with
// Space and the arrows, work an input's menu, and answer with Escape, Ctrl+Q, F1 and Return.
TEST_F(UserJourney, TheWindowWorksFromTheKeyboardAlone)
{
    launch();
    // The window takes the keyboard on its first control.
    ASSERT_TRUE(waitFor([this] { return QApplication::focusWidget() == fWindow.applicationsButton; }));
    const std::vector<QWidget*> firstStops = {fWindow.configSettingsButton, fWindow.updateFirmwareButton, fWindow.getHelpButton, fWindow.profile1Button,
                                              fWindow.profile2Button, fWindow.profile3Button, fWindow.profile4Button,
                                              fWindow.profile5Button, fWindow.dpi450Button, fWindow.dpi900Button};
    for (QWidget* stop : firstStops) {
        ASSERT_TRUE(tap(KEY_TAB, [&] { return QApplication::focusWidget() == stop; }))
            << stop->objectName().toStdString() << " expected, "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing") << " has the focus";
    }
    ASSERT_TRUE(tap(KEY_SPACE, [this] { return fWindow.dpi900Button->isChecked(); }));
    ASSERT_TRUE(tap(KEY_RIGHT, [this] { return fWindow.dpi1800Button->isChecked() && fWindow.dpi1800Button->hasFocus(); }));
    EXPECT_FALSE(fWindow.dpi900Button->isChecked());

    // On to the right button's label: its menu opens on Space, Up lights Click, Return takes it.
    const std::vector<QWidget*> moreStops = {fWindow.dpi1800Button, fWindow.dpi3500Button, fWindow.pollRate125HzButton,
                                             fWindow.pollRate500HzButton, fWindow.pollRate1000HzButton, fWindow.rightHandedButton,
                                             fWindow.leftHandedButton, fWindow.scrollButtonButton, fWindow.glowLogoButton,
                                             fWindow.fW1Text, fWindow.fB1Text, fWindow.fB2Text};
    // From the focus on 1800, on to the right button's label.
    for (std::size_t i = 1; i < moreStops.size(); ++i) {
        ASSERT_TRUE(tap(KEY_TAB, [&] { return QApplication::focusWidget() == moreStops[i]; })) << moreStops[i]->objectName().toStdString();
    }
    ASSERT_TRUE(tap(KEY_SPACE, [this] { return fMenus->controllingMenu() != nullptr; }));
    ASSERT_TRUE(tap(KEY_ESC, [this] { return fMenus->controllingMenu() == nullptr; }));
    EXPECT_EQ(fPrefs.mappingForButton(1).mapType(), kMapTypeMenu) << "Escape chose nothing";
    EXPECT_EQ(fCancels, 0) << "Escape closed the menu, not the window";
    ASSERT_TRUE(tap(KEY_DOWN, [this] { return fMenus->controllingMenu() != nullptr; }));
    ASSERT_TRUE(tap(KEY_UP, [this] { return fMenus->litEntry() == 0; }));
    ASSERT_TRUE(tap(KEY_ENTER, [this] { return fMenus->controllingMenu() == nullptr; }));
    EXPECT_EQ(fPrefs.mappingForButton(1).mapType(), kMapTypeClick);
    EXPECT_EQ(fWindow.fB2Text->text(), L("MENU_CLICK"));
    EXPECT_EQ(QApplication::focusWidget(), fWindow.fB2Text) << "the keys go back to the label";

    // Accessible as what they are: the label a button opening a menu, its entries menu items.
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(fWindow.fB2Text);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->role(), QAccessible::ButtonMenu);
    EXPECT_EQ(label->text(QAccessible::Name), L("UI_INPUT_B2"));
    EXPECT_EQ(label->text(QAccessible::Value), L("MENU_CLICK"));
    QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(fMenus->entries(MenuCatalogue::List::button)[1]->textField());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->role(), QAccessible::MenuItem);
    EXPECT_EQ(entry->text(QAccessible::Name), L("MENU_MENU"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(fWindow.fSliderSensitivity)->role(), QAccessible::Slider);

    ASSERT_TRUE(tap(KEY_F1, [this] { return fOpener.opened.size() == 1; }));
    ASSERT_TRUE(tap(KEY_ESC, [this] { return fCancels == 1; }));
    fInput.chord(KEY_LEFTCTRL, KEY_Q);
    ASSERT_TRUE(waitFor([this] { return fCancels == 2; }));

    // A slider takes no Return: it reaches the window, which answers OK.
    fWindow.fSliderSensitivity->setFocus();
    ASSERT_TRUE(tap(KEY_ENTER, [this] { return fController->saveControlChanges(); }));
    fController->applicationWillTerminate();
    const auto profile = storedProfile(1);
    EXPECT_EQ(integer(profile.get(), "Resolution"), 2);
    auto* mappings = profile ? profile->getAs<Array>("ButtonMappings") : nullptr;
    ASSERT_NE(mappings, nullptr);
    EXPECT_EQ(sc::core::dynamicCast<sc::core::Data>(mappings->at(1))->bytes()[0], kMapTypeClick);
}

// The delay field of a macro takes the keys typed into it once clicked: nothing typed there joins
// the macro, Return inserts the delay, and typing goes on into the macro.
TEST_F(UserJourney, TheDelayFieldTakesItsOwnKeys)
{
    launch();
    fPrefs.setCurrentMapping(3);
    fController->doOpenAdvFuncPane(true);
    ASSERT_TRUE(click(fWindow.macroAddButton, [this] { return fWindow.isMacro(); }));
    ASSERT_TRUE(waitFor([this] { return fWindow.keyEntryField->hasFocus(); }));
    ASSERT_TRUE(tap(KEY_A, [this] { return fWindow.keyCodes().size() == 2; }));
    const QStringList before = fWindow.keyCodes();

    ASSERT_TRUE(click(fWindow.macroDelayField, [this] { return fWindow.macroDelayField->hasFocus(); }));
    for (int evdev : {KEY_BACKSPACE, KEY_BACKSPACE, KEY_BACKSPACE, KEY_2, KEY_5, KEY_0}) fInput.tap(evdev);
    ASSERT_TRUE(waitFor([this] { return fWindow.macroDelayField->text() == QStringLiteral("250"); }));
    EXPECT_EQ(fWindow.keyCodes(), before);
    ASSERT_TRUE(tap(KEY_ENTER, [this] { return fWindow.keyCodes().size() == 4; })) << fWindow.keyCodes().join(u',').toStdString();
    EXPECT_EQ(fWindow.keyCodes().mid(2), QStringList({"2048", "250"}));
    EXPECT_EQ(fCancels, 0);
    ASSERT_TRUE(tap(KEY_B, [this] { return fWindow.keyCodes().size() == 6; }));
    EXPECT_TRUE(fWindow.keyEntryField->toolTip().contains(QStringLiteral("<250ms delay>")));
}

// Escape in the resolution editor and Cancel in the profile editor leave the inputs as they were:
// the Back button's macro, the Forward button's command.
TEST_F(UserJourney, CancelledEditorsLeaveTheButtonsAlone)
{
    launch();
    ButtonMapping& back = fPrefs.mappingForButton(3);
    back.setMapType(kMapTypeMacro);
    back.setAuxData("512,256,2048,250");
    fController->setupControls();
    fPrefs.performPrefsChange();
    const auto backData = back.toData();
    const auto forwardData = fPrefs.mappingForButton(4).toData();
    const QString backText = fWindow.fB4Text->text();
    const QString forwardText = fWindow.fB5Text->text();

    auto chooseEntry = [this](QLabel* field, const char* key) {
        ASSERT_TRUE(click(field, [this] { return fMenus->controllingMenu() != nullptr; }));
        for (AScMenuItem* entry : fMenus->controllingMenu()->items()) {
            if (entry->textName() != L(key)) continue;
            fInput.click(centreOf(entry->textField()));
            return;
        }
        FAIL() << "no entry " << key;
    };
    fAnswers->then(onceShown([this] { fInput.tap(KEY_ESC); }));
    chooseEntry(fWindow.fB4Text, "MENU_DPI_SET");
    ASSERT_TRUE(waitFor([this] { return fAnswers->allUsed() && !fDialogs->activeDialog(); }));
    fAnswers->then(clickOn(&ADialogController::fProCancel));
    chooseEntry(fWindow.fB5Text, "MENU_SWT_PROF");
    ASSERT_TRUE(waitFor([this] { return fAnswers->allUsed() && !fDialogs->activeDialog(); }));

    EXPECT_TRUE(sc::core::isEqual(back.toData().get(), backData.get()));
    EXPECT_TRUE(sc::core::isEqual(fPrefs.mappingForButton(4).toData().get(), forwardData.get()));
    EXPECT_EQ(fWindow.fB4Text->text(), backText);
    EXPECT_EQ(fWindow.fB5Text->text(), forwardText);
    EXPECT_FALSE(fPrefs.areControlsChanged());
    EXPECT_EQ(fCancels, 0);
}

// Apply while the mouse is missing: the notice says so, and its Cancel stores nothing.
TEST_F(UserJourney, CancelInTheMouseNotFoundNoticeStoresNothing)
{
    // The agent has written the domain; it is the mouse that is missing.
    std::string error;
    ASSERT_TRUE(sc::core::writePropertyListFile(domainFile(), makeDefaultDomain(1.0).get(), error)) << error;
    launch();
    fMousePresent = false;
    ASSERT_TRUE(click(fWindow.dpi3500Button, [this] { return fWindow.dpi3500Button->isChecked(); }));
    fAnswers->then(clickOn(&ADialogController::fStartupCancel));
    fInput.click(centreOf(fWindow.applyButton));
    ASSERT_TRUE(waitFor([this] { return fAnswers->allUsed() && !fDialogs->activeDialog(); }));
    EXPECT_TRUE(fPrefsChanges.empty());
    EXPECT_NE(integer(storedProfile(1).get(), "Resolution"), 3);
    EXPECT_EQ(fWindow.statusLine->text(), L("UI_STATUS_NO_MOUSE"));
}

} // namespace
