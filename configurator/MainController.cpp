// Our platform headers first: Qt's "emit" keyword would clash with a method of that name.
#include "common/PreferenceDomain.h"
#include "common/HidUtils.h"
#include "platform/core/Clock.h"
#include "platform/core/MainBundle.h"
#include "platform/core/RunLoop.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/qt/UrlOpener.h"

#include "MainController.h"

#include "ADialogController.h"
#include "ADrawerView.h"
#include "APrefsController.h"
#include "AgentWatch.h"
#include "ButtonMapping.h"
#include "CustomMovieView.h"
#include "Drawer.h"
#include "ImageLookup.h"
#include "MainWindow.h"
#include "MenuCatalogue.h"
#include "MenuController.h"
#include "Resources.h"
#include "SliderController.h"

#include "common/MappingData.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSettings>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

#ifndef SWIFTCREST_VERSION
// When the build defines no version, the driver version field that applicationDidFinishLaunching
// fills shows "0".
#define SWIFTCREST_VERSION "0"
#endif

namespace {

// At launch the loop waits through at most ten attempts of up to 500 ms each for the agent's
// domain. It checks for the domain from the second attempt on, so a missing domain holds the
// window back for about five seconds at most.
constexpr int kLaunchWaitAttempts = 10;
constexpr std::chrono::milliseconds kLaunchWaitStep{500};
// Each drawer animation is split into twenty size steps. For example, a 140 px change moves 7 px
// per step.
constexpr int kAnimationSteps = 20;
// The closed right pane is a 6 px strip. Opening adds 194, so the open pane is 200 px wide.
constexpr int kRightClosedWidth = 6;
constexpr double kRightOpenChange = 194;
// Only delays from 1 to 99999 ms are added to a macro. Other values, and text that is not a
// number, are ignored without a message.
constexpr int kMinDelay = 1;
constexpr int kMaxDelay = 99999;
// A note covers the status line for 30 seconds, after which fNoteTimer clears it.
constexpr std::chrono::seconds kNoteDuration{30};

// The integer value of a notification's user-info entry; none when absent or not a number.
std::optional<int> userInfoInteger(const sc::prefs::Notification& notification, const char* key)
{
    // A notification without user info gives no value, which makes profileChanged and dpiChanged
    // ignore it.
    if (!notification.userInfo) return std::nullopt;
    const sc::core::Object* value = notification.userInfo->get(key);
    // A Number entry is taken as a 32-bit value. A String entry is parsed after trimming, so " 3 "
    // gives 3, while "3a" or an empty string gives none.
    if (const auto* number = sc::core::dynamicCast<sc::core::Number>(value)) return number->int32Value();
    if (const auto* text = sc::core::dynamicCast<sc::core::String>(value)) {
        bool ok = false;
        const int parsed = QString::fromStdString(text->value()).trimmed().toInt(&ok);
        if (ok) return parsed;
    }
    return std::nullopt;
}

} // namespace

// Only stores references to the window, its controls and the other controllers. No signal is
// connected and nothing is read until awakeFromNib runs.
MainController::MainController(MainWindow& window, APrefsController& prefs, SliderController& sliders, MenuController& menus,
                               QObject* parent)
    : QObject(parent)
    , fWindow(window)
    , mainWindow(&window)
    , fSliderControl(sliders)
    , fMenuControl(menus)
    , fPrefsControl(prefs)
    , driverVersionField(window.driverVersionField)
    , firmwareVersionField(window.firmwareVersionField)
    , mouseImage(window.mouseImage)
    , leftHandedButton(window.leftHandedButton)
    , rightHandedButton(window.rightHandedButton)
    , scrollButtonButton(window.scrollButtonButton)
    , glowLogoButton(window.glowLogoButton)
    , pollRateButtons{window.pollRate125HzButton, window.pollRate500HzButton, window.pollRate1000HzButton}
    , dpiButtons{window.dpi450Button, window.dpi900Button, window.dpi1800Button, window.dpi3500Button}
    , profileButtons{window.profile1Button, window.profile2Button, window.profile3Button, window.profile4Button,
                     window.profile5Button}
    , rightDrawer(window.rightDrawer)
    , advFuncPaneButton(window.advFuncPaneButton)
    , otfsButton(window.otfsButton)
    , singleKeyButton(window.singleKeyButton)
    , macroAddButton(window.macroAddButton)
    , keyEntryField(window.keyEntryField)
    , insertDelayButton(window.insertDelayButton)
    , basicCommands(window.fAF1Text)
    , advancedCommands(window.fAF2Text)
    , mediaFunctions(window.fAF3Text)
    , specialKeys(window.fSKText)
    , macroDelayField(window.macroDelayField)
    , leftDrawer(window.leftDrawer)
    , sensitivityPaneButton(window.sensitivityPaneButton)
    , advSettingsPaneButton(window.advSettingsPaneButton)
    , leftleftDrawer(window.leftleftDrawer)
    , extraSettingsPaneButton(window.extraSettingsPaneButton)
    , extraSensitivityPaneButton(window.extraSensitivityPaneButton)
    , fSpecialKeyUpButton(window.fSpecialKeyUpButton)
    , fSpecialKeyDownButton(window.fSpecialKeyDownButton)
    , fDblClickMovie(window.fDblClickMovie)
{
}

MainController::~MainController()
{
    // The URL opener's failure handler captures this controller, so it is cleared before the
    // controller goes away.
    sc::qt::urlOpener().setFailureHandler({});
    // fObserving and fPrefsObserver show whether each observer is still registered. This keeps
    // removal from running twice after applicationWillTerminate has already removed the
    // notification observer.
    if (fObserving) sc::prefs::DistributedNotificationCenter::defaultCenter().removeObserver(this);
    if (fPrefsObserver) fPrefsControl.removeChangeObserver(fPrefsObserver);
    // The label is detached only while it still shows the movie held in fMovie, so it is not left
    // pointing at that movie once the member is released.
    if (fDblClickMovie && fDblClickMovie->movie() == fMovie.get()) fDblClickMovie->setMovie(nullptr);
}

// ---- Window set-up and launch ----------------------------------------------------------------

bool MainController::awakeFromNib()
{
    // The note timer is single-shot. Its timeout clears the note, and showStatus then brings back
    // whatever status the note was covering.
    fNoteTimer.setSingleShot(true);
    connect(&fNoteTimer, &QTimer::timeout, this, [this] {
        fNote.clear();
        showStatus();
    });
    // A fresh window stores nothing unless asked, has the left panes in state 0, and allows OTFS
    // macros until doOpenAdvFuncPane says otherwise.
    fSaveControlChanges = false;
    fLeftState = 0;
    fAllowOtfs = true;

    // The movie may fail to load. The label then keeps whatever it had, and the destructor's check
    // finds no match.
    fMovie = Resources::movieNamed(QStringLiteral("doubleclick"));
    if (fMovie) fDblClickMovie->setMovie(fMovie.get());

    // The window's controls send their actions here.
    connect(leftHandedButton, &QPushButton::clicked, this, [this] { doHandButton(leftHandedButton); });
    connect(rightHandedButton, &QPushButton::clicked, this, [this] { doHandButton(rightHandedButton); });
    // The check box's new state goes to the preferences first. doScrollButtonButton then marks the
    // profile as changed; the glow logo box below follows the same order.
    connect(scrollButtonButton, &QCheckBox::clicked, this, [this](bool on) {
        fPrefsControl.setScrollButton(on ? 1 : 0);
        doScrollButtonButton();
    });
    connect(glowLogoButton, &QCheckBox::clicked, this, [this](bool on) {
        fPrefsControl.setGlowLogo(on ? 1 : 0);
        doGlowLogoButton();
    });
    connect(fWindow.getHelpButton, &QPushButton::clicked, this, &MainController::doGetHelpButton);
    connect(fWindow.updateFirmwareButton, &QPushButton::clicked, this, &MainController::doUpdateFirmwareButton);
    connect(fWindow.configSettingsButton, &QPushButton::clicked, this, &MainController::configSettingsButton);
    connect(fWindow.applicationsButton, &QPushButton::clicked, this, [this] {
        if (fDialogControl) fDialogControl->doOpenApplicationsWindow();
    });
    // Each button's index is captured by value, so button k always reports k. The order of
    // pollRateButtons, dpiButtons and profileButtons therefore fixes the value each button sets.
    for (int k = 0; k < 3; ++k) connect(pollRateButtons[k], &QPushButton::clicked, this, [this, k] { doPollRateButton(k); });
    for (int k = 0; k < 4; ++k) connect(dpiButtons[k], &QPushButton::clicked, this, [this, k] { doDpiButton(k); });
    for (int k = 0; k < 5; ++k) {
        // Profile buttons are counted from zero, but profiles from one: button 0 chooses profile 1
        // and button 4 chooses profile 5.
        connect(profileButtons[k], &QPushButton::clicked, this, [this, k] { doProfileButton(k + 1); });
    }
    connect(fWindow.okButton, &QPushButton::clicked, this, &MainController::doOKButton);
    connect(fWindow.cancelButton, &QPushButton::clicked, this, &MainController::doCancelButton);
    connect(fWindow.applyButton, &QPushButton::clicked, this, &MainController::doApplyButton);
    connect(insertDelayButton, &QPushButton::clicked, this, &MainController::doInsertDelayButton);
    // Return in the delay field inserts the delay (and is no OK); see eventFilter.
    macroDelayField->installEventFilter(this);
    // The window from the keyboard: Escape cancels and Return confirms where no control takes
    // the key itself, F1 opens the help, Ctrl+Q quits as Cancel does.
    fWindow.installEventFilter(this);
    // The shortcuts click the buttons rather than calling the handlers. Keyboard and mouse
    // therefore take the same path through the clicked connections.
    connect(new QShortcut(QKeySequence(Qt::Key_F1), &fWindow), &QShortcut::activated, fWindow.getHelpButton, &QPushButton::click);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &fWindow), &QShortcut::activated, fWindow.cancelButton,
            &QPushButton::click);
    // Each pair of toggles shares one handler. The toggle that was clicked is passed along,
    // because its checked state decides whether its pane opens or closes.
    for (QPushButton* toggle : {sensitivityPaneButton, extraSensitivityPaneButton}) {
        connect(toggle, &QPushButton::clicked, this, [this, toggle] { doSensitivityPaneButton(toggle); });
    }
    for (QPushButton* toggle : {advSettingsPaneButton, extraSettingsPaneButton}) {
        connect(toggle, &QPushButton::clicked, this, [this, toggle] { doAdvSettingsPaneButton(toggle); });
    }
    connect(advFuncPaneButton, &QPushButton::clicked, this, &MainController::doAdvFuncPaneButton);
    connect(otfsButton, &QCheckBox::clicked, this, &MainController::doOTFSButton);
    connect(singleKeyButton, &QPushButton::clicked, this, &MainController::doSingleKeyButton);
    connect(macroAddButton, &QPushButton::clicked, this, &MainController::doMacroAddButton);

    // The two light check boxes follow their settings, as the sliders' check boxes do theirs.
    fPrefsObserver = fPrefsControl.addChangeObserver([this](std::string_view key) {
        if (key == "ScrollLightOn" || key == "GlowLogoOn") showBoundCheckBoxes();
    });

    // The pane starts in single-key mode. Menu calls inside are skipped while fMenusReady is still
    // false.
    doSingleKeyButton();

    auto& center = sc::prefs::DistributedNotificationCenter::defaultCenter();
    // Each observer is registered under the shared notification name and filtered by its object
    // string, so profile and DPI notices reach separate handlers.
    center.addObserver(this, [this](const sc::prefs::Notification& n) { profileChanged(n); }, kNotificationName,
                       "ProfileChange");
    center.addObserver(this, [this](const sc::prefs::Notification& n) { dpiChanged(n); }, kNotificationName, "DpiChange");
    fObserving = true;

    // The command table maps an aux-data number to a command name. getNameFromAuxData uses it
    // forward, and saveAdvancedFunctions uses it in reverse.
    fCommandMapping = MenuCatalogue::commandMapping();
    // The result says whether a saved window place was applied. With false, the window keeps the
    // place it was given.
    return restoreWindowFrame();
}

namespace {
// Where the window's place is kept between runs: the configurator's own settings file
// ($XDG_CONFIG_HOME/Swiftcrest/configurator.conf, looked up at each use), not the shared domain
// the agent reads.
constexpr const char* kFrameKey = "MainWindowFrame";
// A new QSettings is opened on each call, so every read and write goes straight to the file rather
// than through a cached object.
QSettings windowSettings()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QSettings(folder + QStringLiteral("/Swiftcrest/configurator.conf"), QSettings::IniFormat);
}
} // namespace

bool MainController::restoreWindowFrame()
{
    // A missing key gives a null point, so a window saved exactly at (0, 0) also counts as having
    // no saved place.
    const QPoint saved = windowSettings().value(QString::fromLatin1(kFrameKey)).toPoint();
    if (saved.isNull()) return false;
    // A place on a screen that is gone would leave the window out of reach.
    const QRect frame(saved, fWindow.contentSize());
    // Overlap with any one screen's available area is enough, even a single pixel. If no screen
    // overlaps, the saved place is ignored.
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(frame)) {
            fWindow.moveContentTo(saved);
            return true;
        }
    }
    return false;
}

// Only the top-left corner is stored. The size always comes from the window's own contentSize on
// restore.
void MainController::saveWindowFrame() const
{
    auto settings = windowSettings();
    // The QSettings object is a temporary, so the value is written when it goes out of scope at
    // the end of this method.
    settings.setValue(QString::fromLatin1(kFrameKey), fWindow.contentGeometry().topLeft());
}

void MainController::applicationDidFinishLaunching()
{
    // The advanced-function pane starts closed.
    advFuncPaneButton->setHidden(true);
    advFuncPaneButton->setEnabled(false);
    singleKeyButton->setChecked(true);
    macroAddButton->setChecked(false);
    setPaneControlsShown(false);
    // The drawer menus exist only after setupControls has built them, so before then there is
    // nothing to hide.
    if (fMenusReady) {
        fMenuControl.setDrawerMenusHidden(true);
        fMenuControl.setDrawerMenusActive(false);
    }
    fAdvFuncDrawerOpen = false;

    // The right pane's background call passes true while the two left panes pass false.
    rightDrawer->contentView()->setBackGroundImage(QStringLiteral("SwiftcrestAdvFuncPane.tiff"), true);
    leftDrawer->contentView()->setBackGroundImage(QStringLiteral("SwiftcrestControlPane.tiff"), false);
    leftleftDrawer->contentView()->setBackGroundImage(QStringLiteral("SwiftcrestAdvSetPane.tiff"), false);
    // The pending sizes of all three drawers are reset together here.
    fNextSizeRight = fNextSizeLeft = fNextSizeLeftLeft = 0;

    // The pane shows as a narrow strip on the window's right edge.
    setContentWidth(rightDrawer, kRightClosedWidth);
    // The view is placed 195 px to the left. Within the 6 px strip, the view's columns 195 to 200
    // are what lies in the visible area.
    rightDrawer->contentView()->setGeometry(-195, 0, 217, 399);
    rightDrawer->openDrawer();
    // Mode 0 from state 0 is the initial layout case in setLeftDrawers.
    setLeftDrawers(0);

    driverVersionField->setText(QStringLiteral(SWIFTCREST_VERSION));

    // Shown at once, behind the startup notice too: the stored profile, or, before the agent
    // has written the domain, the defaults it will write, which Apply stores whole.
    fLaunchWaitAttempts = 1;
    // prefsExist is read before initPrefs, so stored reflects the domain as it was found at
    // launch.
    const bool stored = fPrefsControl.prefsExist();
    fPrefsControl.initPrefs();
    fAutoSaveConfig = false;
    setupControls();

    // The startup dialog is skipped when a quit is already under way, so requestQuit during launch
    // does not open a new modal window.
    if (!fQuitRequested && !driverFound()) runStartupDialog();
    // The agent creates the domain when it starts; meanwhile the window works as ever. A domain
    // that comes while nothing was changed is shown; edits made meanwhile are kept.
    fDomainMissing = !stored;
    // With a stored domain the loop does not run at all. Otherwise the first attempt only waits,
    // and the check starts from attempt two.
    for (int attempt = 1; !stored && attempt <= kLaunchWaitAttempts; ++attempt) {
        fLaunchWaitAttempts = attempt;
        // Known not to run, the agent writes no domain: nothing to wait for.
        if (fQuitRequested || (fAgentWatch && !fAgentWatch->agentRunning())) break;
        // The domain is taken over only if nothing was edited in the meantime. Either way the loop
        // ends as soon as the domain exists.
        if (attempt > 1 && fPrefsControl.storedDomainExists()) {
            fDomainMissing = false;
            if (!fPrefsControl.hasEdits()) {
                fPrefsControl.reloadStored();
                setupControls();
            }
            break;
        }
        // waitForEvent returns at the first event, so a step can be much shorter than 500 ms. The
        // loop therefore ends after ten attempts, not after a fixed time.
        waitForEvent(kLaunchWaitStep);
    }
    // Status is shown once the wait is over, when fDomainMissing holds its final value for the
    // launch.
    showStatus();
}

void MainController::requestQuit()
{
    // The flag stops the launch wait loop and keeps the startup dialog from opening. abortModal
    // ends a dialog already running, so the quit reaches the main event loop.
    fQuitRequested = true;
    if (fDialogControl) fDialogControl->abortModal();
    QCoreApplication::quit();
}

void MainController::applicationWillTerminate()
{
    // The window's place is saved before anything else, while the window still has its geometry.
    saveWindowFrame();
    if (fObserving) {
        sc::prefs::DistributedNotificationCenter::defaultCenter().removeObserver(this);
        fObserving = false;
    }
    // fSaveControlChanges is set only by OK or Apply, and it is cleared after each store, so
    // Cancel or an earlier Apply leaves nothing to store here. destroyPrefs comes last because
    // storing still needs the preferences.
    if (fSaveControlChanges) doSaveControlChanges();
    fPrefsControl.destroyPrefs();
}

// Returns true when something happened before the limit passed, and false when only the time ran
// out.
bool MainController::waitForEvent(std::chrono::nanoseconds limit)
{
    sc::core::Clock& clock = sc::core::currentClock();
    sc::core::RunLoop& loop = sc::core::RunLoop::current();
    if (auto* virtualClock = dynamic_cast<sc::core::VirtualClock*>(&clock)) {
        // Nothing arrives from outside while virtual time stands still: time moves to the next
        // timer within the limit (or to the limit) and what is then due runs.
        const auto deadline = clock.now() + limit;
        const auto next = loop.nextTimerFireTime();
        // Time jumps to the earlier of the next timer and the deadline. For example, with a 500 ms
        // limit and a timer due in 120 ms, the clock moves 120 ms and that timer runs.
        virtualClock->advanceTo(next && *next < deadline ? *next : deadline);
        const bool ran = loop.runDue();
        QEventLoop events;
        return events.processEvents(QEventLoop::AllEvents) || ran;
    }
    // The run loop's work reaches Qt's loop through its host, so one Qt event stands for any.
    QTimer timeout;
    timeout.setSingleShot(true);
    timeout.start(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    // WaitForMoreEvents blocks until some event arrives, and the timer's own timeout counts as
    // one. An event at 100 ms of a 500 ms limit returns while the timer is still active, giving
    // true; a timeout gives false.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return timeout.isActive();
}

// The mouse's presence comes from the registry watch when one is set, else from an injected
// finder, else from a direct lookup of the driver service.
bool MainController::driverFound()
{
    if (fRegistryWatch) {
        fMouseFound = fRegistryWatch->state() == RegistryWatch::State::MouseAttached;
    } else if (fDriverFinder) {
        fMouseFound = fDriverFinder();
    } else {
        const io_service_t driver = FindSwiftcrest(0, false);
        // The service handle from the lookup is released at once, since only whether one was found
        // is kept.
        if (driver) IOObjectRelease(driver);
        fMouseFound = driver != 0;
    }
    // Status is refreshed because statusText reads fMouseFound whenever no registry watch is set.
    showStatus();
    return fMouseFound;
}

bool MainController::runStartupDialog()
{
    // With no dialog controller, the answer counts as OK, so storing goes ahead without asking.
    return !fDialogControl || fDialogControl->doOpenStartupWindow() == ADialogController::kDialogOK;
}

void MainController::setAgentWatch(AgentWatch* watch)
{
    fAgentWatch = watch;
    // The handler's argument is ignored. statusText reads the agent's state from the watch each
    // time.
    if (fAgentWatch) fAgentWatch->setChangedHandler([this](bool) { showStatus(); });
    showStatus();
}

void MainController::setRegistryWatch(RegistryWatch* watch)
{
    fRegistryWatch = watch;
    if (fRegistryWatch) fRegistryWatch->setChangedHandler([this](RegistryWatch::State) { showStatus(); });
    showStatus();
}

QString MainController::statusText() const
{
    // A passing note takes priority over every status. After it come: no daemon, no agent (worded
    // by whether a mouse is present), and no mouse. When all is well the text is empty.
    if (!fNote.isEmpty()) return fNote;
    const RegistryWatch::State registry =
        fRegistryWatch ? fRegistryWatch->state()
                       : (fMouseFound ? RegistryWatch::State::MouseAttached : RegistryWatch::State::NoMouse);
    // With no agent watch, the agent counts as running unless its domain was missing at launch.
    const bool agent = fAgentWatch ? fAgentWatch->agentRunning() : !fDomainMissing;
    // Without the daemon the agent has nothing to send to: that comes first.
    if (registry == RegistryWatch::State::NoDaemon) return Resources::localizedString(QStringLiteral("UI_STATUS_NO_DAEMON"));
    const bool mouse = registry == RegistryWatch::State::MouseAttached;
    // For example, with the mouse attached and the agent not running, the line shows the
    // UI_STATUS_NO_AGENT string.
    if (!agent) return Resources::localizedString(mouse ? QStringLiteral("UI_STATUS_NO_AGENT") : QStringLiteral("UI_STATUS_NO_AGENT_NO_MOUSE"));
    if (!mouse) return Resources::localizedString(QStringLiteral("UI_STATUS_NO_MOUSE"));
    return {};
}

void MainController::showStatus()
{
    const QString status = statusText();
    fWindow.statusLine->setText(status);
    // The tooltip repeats the text in case the line is too narrow to show all of it.
    fWindow.statusLine->setToolTip(status);
    fWindow.statusLine->setVisible(!status.isEmpty());
    // The line takes the versions' place while it shows.
    driverVersionField->setVisible(status.isEmpty());
    firmwareVersionField->setVisible(status.isEmpty());
}

// ---- The profile's settings ------------------------------------------------------------------

void MainController::setupControls()
{
    // Order matters: the sliders are set up first, the input labels follow the hand, and only then
    // are the menus built, because they take their places from the labels.
    fSliderControl.setupSliders();
    // The labels follow the picture before the menus take their places from them.
    const bool left = fPrefsControl.leftHanded() != 0;
    fWindow.layoutInputLabels(left);
    fMenuControl.setupMenus();
    fMenusReady = true;
    // The menus are built anew: the pane's choosers follow the pane.
    if (!fAdvFuncDrawerOpen) {
        fMenuControl.setDrawerMenusHidden(true);
        fMenuControl.setDrawerMenusActive(false);
    } else {
        fMenuControl.setDrawerMenusActive(!mainWindow->isMacro());
    }

    fCurrentPolling = fPrefsControl.pollingRate();
    // A stored value outside the button range leaves the buttons as they were, while the field
    // still keeps that value.
    if (fCurrentPolling >= 0 && fCurrentPolling < 3) setRadio(pollRateButtons, 3, fCurrentPolling);
    fCurrentDPI = fPrefsControl.resolution();
    if (fCurrentDPI >= 0 && fCurrentDPI < 4) setRadio(dpiButtons, 4, fCurrentDPI);
    fCurrentProfile = fPrefsControl.currentProfile();
    // Profile 0 is treated as profile 1, so the profile radio group always has one button checked.
    if (fCurrentProfile == 0) fCurrentProfile = 1;
    setRadio(profileButtons, 5, fCurrentProfile - 1);

    // Each light setting is passed back through its setter before the check boxes are shown from
    // the getters.
    fPrefsControl.setScrollButton(fPrefsControl.scrollButton());
    fPrefsControl.setGlowLogo(fPrefsControl.glowLogo());
    showBoundCheckBoxes();

    mouseImage->setPixmap(ImageLookup::imageNamed(left ? QStringLiteral("LeftMouse") : QStringLiteral("RightMouseDL")));
    leftHandedButton->setChecked(left);
    rightHandedButton->setChecked(!left);
    firmwareVersionField->setText(QString::fromStdString(fPrefsControl.firmwareVersion()));
}

void MainController::setRadio(QPushButton* const* group, int count, int on)
{
    // An index outside 0 to count-1 unchecks every button in the group.
    for (int k = 0; k < count; ++k) group[k]->setChecked(k == on);
}

void MainController::showBoundCheckBoxes()
{
    // The blockers keep toggled and other signals from firing while the boxes are updated from the
    // preferences, so the update is not handled as a user edit.
    const QSignalBlocker scrollBlocker(scrollButtonButton);
    const QSignalBlocker logoBlocker(glowLogoButton);
    scrollButtonButton->setChecked(fPrefsControl.scrollButton() != 0);
    glowLogoButton->setChecked(fPrefsControl.glowLogo() != 0);
}

void MainController::doPollRateButton(int index)
{
    // A change notice is sent only when the choice differs. Clicking the rate already chosen still
    // passes through the setter, but marks nothing as changed.
    if (fCurrentPolling != index) fPrefsControl.notifyPrefsChange();
    fCurrentPolling = index;
    fPrefsControl.setPollingRate(index);
    setRadio(pollRateButtons, 3, index);
}

void MainController::doDpiButton(int index)
{
    if (fCurrentDPI != index) fPrefsControl.notifyPrefsChange();
    fCurrentDPI = index;
    fPrefsControl.setResolution(index);
    setRadio(dpiButtons, 4, index);
}

void MainController::doProfileButton(int profile)
{
    // The comparison uses the profile that was current before, because setupControls refreshes
    // fCurrentProfile from the newly set-up profile right after.
    if (fCurrentProfile != profile) fPrefsControl.notifyPrefsChange();
    fPrefsControl.setupProfile(profile);
    setupControls();
}

void MainController::doHandButton(QAbstractButton* sender)
{
    fPrefsControl.setLeftHanded(sender == leftHandedButton ? 1 : 0);
    // Changing hands rebuilds all the controls, because the input labels, the picture and the
    // menus all depend on it.
    setupControls();
}

void MainController::doScrollButtonButton() { fPrefsControl.notifyPrefsChange(); }

void MainController::doGlowLogoButton() { fPrefsControl.notifyPrefsChange(); }

// ---- Storing ---------------------------------------------------------------------------------

void MainController::doApplyButton()
{
    // With the pane open, the mapping being edited is saved and the pane closed first, so the
    // pane's edits are part of what Apply stores.
    if (fAdvFuncDrawerOpen) {
        saveAdvancedFunctions();
        doCloseAdvFuncPane();
    }
    fSaveControlChanges = true;
    doSaveControlChanges();
}

void MainController::doSaveControlChanges()
{
    // Told that the mouse is missing, the user may still store (OK) or not (Cancel).
    if (!driverFound() && !runStartupDialog()) fSaveControlChanges = false;
    if (fSaveControlChanges && !fPrefsControl.performPrefsChange()) {
        qWarning("The settings could not be stored; the agent keeps the ones stored before.");
    }
    // The flag is always cleared, so applicationWillTerminate does not store the same change a
    // second time.
    fSaveControlChanges = false;
}

void MainController::doOKButton()
{
    fSaveControlChanges = true;
    // OK stores nothing itself. It sets the flag and quits, and applicationWillTerminate performs
    // the store.
    QCoreApplication::quit();
}

// Cancel only clears the flag, so nothing is stored at termination.
void MainController::doCancelButton() { fSaveControlChanges = false; }

// ---- The agent's notifications ---------------------------------------------------------------

void MainController::profileChanged(const sc::prefs::Notification& notification)
{
    const std::optional<int> profile = userInfoInteger(notification, "ProfileNumber");
    // Profile numbers outside 1 to 5 are ignored.
    if (!profile || *profile < 1 || *profile > 5) return;
    const auto* holder = notification.userInfo ? notification.userInfo->getAs<sc::core::String>("Application") : nullptr;
    showProfileHolder(holder ? QString::fromStdString(holder->value()) : QString());
    // A notice without an Application entry is treated like a click on the profile button. That
    // marks a change when the profile differs, and clears the holder line.
    if (!holder) {
        doProfileButton(*profile);
        return;
    }
    // A rule's profile is shown, not chosen: it is no change of the user's to store.
    fPrefsControl.setupProfile(*profile);
    setupControls();
}

void MainController::showProfileHolder(const QString& application)
{
    QLabel* field = fWindow.profileHolderField;
    // An empty application name clears the line. Otherwise the localized pattern takes the name as
    // its %1.
    field->setText(application.isEmpty() ? QString() : Resources::localizedString(QStringLiteral("UI_PROFILE_HELD_BY")).arg(application));
    field->setToolTip(field->text());
}

void MainController::dpiChanged(const sc::prefs::Notification& notification)
{
    const std::optional<int> resolution = userInfoInteger(notification, "Resolution");
    // Only indexes 0 to 3 are taken. They go through doDpiButton, so a new resolution from the
    // agent is marked as changed just like a click.
    if (resolution && *resolution >= 0 && *resolution <= 3) doDpiButton(*resolution);
}

// ---- Help, firmware and the configuration dialog ---------------------------------------------

std::string MainController::helpDirectory() const
{
    // A directory set on the controller replaces the one in the application's resources.
    if (!fHelpDirectory.empty()) return fHelpDirectory;
    return sc::core::mainBundleResourceDirectory() + "/help";
}

bool MainController::isV1Device() const { return fPrefsControl.isV1Device(); }

void MainController::doGetHelpButton()
{
    // Version-one devices have one help page, and other devices have a page for each hand.
    if (isV1Device()) openPage("sc1.html");
    else openPage(fPrefsControl.leftHanded() != 0 ? "sc2l.html" : "sc2.html");
}

void MainController::doUpdateFirmwareButton()
{
    // The localized value may be a full address or a bare page name. A relative URL is opened from
    // the local help folder.
    const QString address = Resources::localizedString(QStringLiteral("KAVRI_PRO_UPDATE_URL"));
    const QUrl url(address);
    // A bare page name is one of our own help pages.
    if (url.isRelative()) openPage(address.toStdString());
    else openUrl(url.toString(), url.toString());
}

void MainController::openPage(const std::string& page)
{
    const QString path = QString::fromStdString(helpDirectory() + "/" + page);
    // A missing help page gives a warning and a note in the status line instead of a browser call.
    if (!QFileInfo(path).isFile()) {
        qWarning("The help page %s is missing; reinstalling Swiftcrest puts it back.", qPrintable(path));
        showNote(Resources::localizedString(QStringLiteral("UI_NOTE_PAGE_MISSING")).arg(path));
        return;
    }
    openUrl(QUrl::fromLocalFile(path).toString(), path);
}

void MainController::openUrl(const QString& url, const QString& shown)
{
    // Without a browser set up, xdg-open only complains on standard error: the window says so,
    // with where the page is.
    sc::qt::UrlOpener& opener = sc::qt::urlOpener();
    // The handler is replaced on each call, so a later failure reports the page most recently
    // asked for.
    opener.setFailureHandler([this, shown](const std::string&) {
        showNote(Resources::localizedString(QStringLiteral("UI_NOTE_NO_BROWSER")).arg(shown));
    });
    // An immediate false from openUrl gives the same note as a failure reported later through the
    // handler.
    if (!opener.openUrl(url.toStdString())) showNote(Resources::localizedString(QStringLiteral("UI_NOTE_NO_BROWSER")).arg(shown));
}

void MainController::showNote(const QString& note)
{
    fNote = note;
    showStatus();
    // A note passes; the status it stood in front of comes back.
    fNoteTimer.start(kNoteDuration);
}

void MainController::configSettingsButton()
{
    if (fDialogControl) fDialogControl->doOpenConfigWindow();
}

// ---- The advanced-function pane --------------------------------------------------------------

ButtonMapping* MainController::currentMapping() { return &fPrefsControl.currentMapping(); }

void MainController::clearActiveMenuItemString()
{
    // Before setupControls has built the menus there is no chosen command to forget.
    if (fMenusReady) fMenuControl.clearActiveMenuItemString();
}

void MainController::setPaneControlsShown(bool shown)
{
    // These controls show only while the pane is open, so opening and closing toggle them all
    // together.
    for (QWidget* control : std::initializer_list<QWidget*>{otfsButton, singleKeyButton, macroAddButton, fWindow.keyEntryScroll,
                                                             macroDelayField, basicCommands, advancedCommands,
                                                             mediaFunctions, insertDelayButton, fSpecialKeyDownButton,
                                                             fSpecialKeyUpButton}) {
        control->setVisible(shown);
    }
}

void MainController::doOpenAdvFuncPane(bool allowOtfs)
{
    // The OTFS permission is stored before loading, because doMacroAddButton, reached through
    // loadAdvancedFunctions, enables the OTFS box from it.
    fAllowOtfs = allowOtfs;
    // If the pane is already open, only the mapping is reloaded. Otherwise the pane grows from 6
    // px to 200 px with the menus hidden, and shows its controls and menus once at full width.
    if (!fAdvFuncDrawerOpen) {
        fMenuControl.setDrawerMenusHidden(true);
        setContentWidth(rightDrawer, kRightClosedWidth);
        rightDrawer->contentView()->setEnableBackGroundDrawing(true, true);
        animateDrawerView(rightDrawer, kRightOpenChange);
        rightDrawer->contentView()->setEnableBackGroundDrawing(true, false);
        rightDrawer->contentView()->update();
        advFuncPaneButton->setEnabled(true);
        advFuncPaneButton->setVisible(true);
        setPaneControlsShown(true);
        insertDelayButton->setEnabled(true);
        fMenuControl.setDrawerMenusHidden(false);
        fAdvFuncDrawerOpen = true;
    }
    loadAdvancedFunctions();
}

void MainController::doCloseAdvFuncPane()
{
    // The flag is cleared first, so code run during the close sees the pane as closed.
    fAdvFuncDrawerOpen = false;
    advFuncPaneButton->setHidden(true);
    advFuncPaneButton->setEnabled(false);
    setPaneControlsShown(false);
    insertDelayButton->setEnabled(false);
    fMenuControl.setDrawerMenusHidden(true);
    // The close starts from the full 200 px and shrinks by 194 back to the 6 px strip, mirroring
    // doOpenAdvFuncPane.
    setContentWidth(rightDrawer, kRightClosedWidth + static_cast<int>(kRightOpenChange));
    rightDrawer->contentView()->setEnableBackGroundDrawing(true, true);
    animateDrawerView(rightDrawer, -kRightOpenChange);
    rightDrawer->contentView()->setEnableBackGroundDrawing(true, false);
}

void MainController::doAdvFuncPaneButton()
{
    // Saving comes before closing, while the recording and the chosen command still belong to the
    // open pane.
    saveAdvancedFunctions();
    doCloseAdvFuncPane();
}

void MainController::doSingleKeyButton()
{
    macroAddButton->setChecked(false);
    singleKeyButton->setChecked(true);
    // Switching modes discards any keys recorded so far.
    mainWindow->clearKeyCodes();
    otfsButton->setChecked(false);
    // Single-key mode offers neither OTFS nor delays, and the command fields become usable again.
    otfsButton->setEnabled(false);
    insertDelayButton->setEnabled(false);
    insertDelayButton->setHidden(true);
    for (QLabel* field : {basicCommands, advancedCommands, mediaFunctions}) field->setEnabled(true);
    fSpecialKeyUpButton->setHidden(true);
    if (fMenusReady) {
        // A command chosen from the menus is forgotten, and the drawer menus accept a new choice.
        fMenuControl.clearActiveMenuItemString();
        fMenuControl.setDrawerMenusActive(true);
    }
    mainWindow->setIsMacro(false);
}

void MainController::doMacroAddButton()
{
    singleKeyButton->setChecked(false);
    macroAddButton->setChecked(true);
    mainWindow->clearKeyCodes();
    // The OTFS box is usable only when the pane was opened with OTFS allowed.
    otfsButton->setEnabled(fAllowOtfs);
    insertDelayButton->setEnabled(true);
    insertDelayButton->setVisible(true);
    for (QLabel* field : {basicCommands, advancedCommands, mediaFunctions}) field->setEnabled(false);
    fSpecialKeyUpButton->setVisible(true);
    // While a macro is edited the drawer menus stay inactive, so no command can replace the
    // recording.
    if (fMenusReady) fMenuControl.setDrawerMenusActive(false);
    mainWindow->setIsMacro(true);
}

void MainController::loadAdvancedFunctions()
{
    ButtonMapping* mapping = currentMapping();
    const int type = mapping->mapType();
    // Both macro types open in macro mode. Every other map type opens in single-key mode, and the
    // OTFS box is checked only for the OTFS macro type.
    if (type == kMapTypeMacro || type == kMapTypeMacroOtfs) doMacroAddButton();
    else doSingleKeyButton();
    otfsButton->setChecked(type == kMapTypeMacroOtfs);
    fMenuControl.clearActiveMenuItemString();
    // notifyBegin starts the recording. Giving the key field focus afterwards lets typed keys
    // reach it.
    mainWindow->notifyBegin();
    // Typed keys are recorded from here on, until the focus moves elsewhere.
    keyEntryField->setFocus(Qt::OtherFocusReason);
    // A single key whose aux data names a known command shows as that menu choice. The recording
    // is then cleared, so the field does not also hold keys.
    if (type == kMapTypeKey) {
        const QString name = getNameFromAuxData(mapping->auxData());
        if (!name.isNull()) {
            fMenuControl.setActiveMenuItemWithName(name);
            mainWindow->clearKeyCodes();
        }
    }
}

QString MainController::getNameFromAuxData(const std::optional<std::string>& auxText) const
{
    // Missing or empty aux text gives a null string, which callers treat as no command.
    if (!auxText || auxText->empty()) return {};
    const auto found = fCommandMapping.constFind(MenuCatalogue::auxTextIntValue(*auxText));
    return found == fCommandMapping.constEnd() ? QString() : *found;
}

QString MainController::getKeyCodeFromAuxData(const std::optional<std::string>& auxText) const
{
    const int value = auxText ? MenuCatalogue::auxTextIntValue(*auxText) : 0;
    // Only the low byte of the aux number is used as the key code. For example, 0x130 gives code
    // 0x30, shown as its key name in angle brackets. Missing aux data gives code 0.
    return QStringLiteral("<%1>").arg(KeyInputWindow::getKeyString(static_cast<std::uint16_t>(value & 0xFF)));
}

void MainController::saveAdvancedFunctions()
{
    const QString activeCommand = fMenuControl.getActiveMenuItemString();
    // An entry exists when the field shows recorded keys or a command was chosen. With neither,
    // the mapping keeps what it had.
    const bool entered = !keyEntryField->text().isEmpty() || !activeCommand.isNull();
    // The mapping chosen through the drawer menus takes precedence. The current mapping is used
    // only when the menus give none.
    ButtonMapping* target = fMenuControl.advButtonMapping();
    if (!target) target = currentMapping();
    mainWindow->notifyEndWithMapping(target, entered);
    if (!entered) {
        // With no entry the menu choice is reverted. If the pane is already closed, the menus are
        // also rebuilt from the preferences.
        fMenuControl.revertMenu();
        if (!fAdvFuncDrawerOpen) fMenuControl.setupMenus();
        return;
    }
    target->setOtfs(otfsButton->isChecked());
    // The menu item that opened the pane takes the mapping's new type, so its label style follows
    // the change.
    if (AScMenuItem* controlling = fMenuControl.controllingMenu()) controlling->setMapTypeOfSelectedItem(target->mapType());
    if (mainWindow->isMacro()) {
        fMenuControl.setActiveMenuString(
            Resources::localizedString(otfsButton->isChecked() ? QStringLiteral("MENU_MACRO_OTFS") : QStringLiteral("MENU_MACRO")));
    } else if (!activeCommand.isNull()) {
        fMenuControl.setActiveMenuString(activeCommand);
        // The command's number is found by reverse lookup. If several numbers share the name, the
        // first key returned is stored, written as decimal text, for example 17 becomes "17".
        const QList<int> codes = fCommandMapping.keys(activeCommand);
        if (!codes.isEmpty()) target->setAuxData(QString::number(codes.first()).toStdString());
    } else {
        // A single key shows in the menu as its key name, derived from the aux data that
        // notifyEndWithMapping wrote.
        fMenuControl.setActiveMenuString(getKeyCodeFromAuxData(target->auxData()));
    }
}

bool MainController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Return in the delay field inserts the delay and is consumed there, so the window's filter
    // never sees it as OK.
    if (watched == macroDelayField && enter) {
        doInsertDelayButton();
        return true;
    }
    // Only unmodified keys count, with the keypad flag allowed, so Enter on the keypad confirms
    // just as Return does.
    if (watched == &fWindow && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (key->key() == Qt::Key_Escape) {
            fWindow.cancelButton->click();
            return true;
        }
        if (enter) {
            fWindow.okButton->click();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void MainController::doInsertDelayButton()
{
    // The keys go back to the recording, which the delay joins.
    keyEntryField->setFocus(Qt::OtherFocusReason);
    bool ok = false;
    // Text that is not a number, or is outside 1 to 99999 (for example "0" or "100000"), adds
    // nothing and shows no message.
    const int delay = macroDelayField->text().trimmed().toInt(&ok);
    if (ok && delay >= kMinDelay && delay <= kMaxDelay) mainWindow->addDelay(delay);
}

// ---- Drawers ---------------------------------------------------------------------------------

void MainController::setContentWidth(Drawer* drawer, int width)
{
    // Negative widths are clamped to zero, so the -12 that setLeftDrawers passes gives a width of
    // 0.
    drawer->setContentSize(QSize(std::max(width, 0), drawer->contentSize().height()));
    showPaneNotes(drawer);
}

void MainController::showPaneNotes(Drawer* drawer)
{
    // A pane's notes would show as cut-off letters in the strip of a closed pane.
    constexpr int kNotesMinWidth = 100;
    // Only a direct child named "paneNotes" is affected. A pane without one is left as it is.
    if (auto* notes = drawer->contentArea()->findChild<QWidget*>(QStringLiteral("paneNotes"), Qt::FindDirectChildrenOnly)) {
        // Notes show only at 100 px or more, so they are visible in an open pane and hidden in the
        // 20 px and 6 px strips.
        notes->setVisible(drawer->contentSize().width() >= kNotesMinWidth);
    }
}

void MainController::animateDrawerView(Drawer* drawer, double changeWidth)
{
    const QSize size = drawer->contentSize();
    float width = static_cast<float>(size.width());
    // The width is accumulated unrounded and rounded at each step. For example, 6 px plus 194
    // moves 9.7 per step, giving 16 then 25 and so on, ending at 200.
    const double step = changeWidth / kAnimationSteps;
    for (int i = 0; i < kAnimationSteps; ++i) {
        width = static_cast<float>(static_cast<double>(width) + step);
        // Each step sets the size directly, with no wait and no event processing between steps.
        drawer->setContentSize(QSize(std::max(0, static_cast<int>(std::lround(width))), size.height()));
    }
    // The notes follow only the final width, not the intermediate steps.
    showPaneNotes(drawer);
}

// pre and post bracket each size change on the left drawers, the same way doOpenAdvFuncPane
// brackets its animation.
void MainController::pre(Drawer* drawer) { drawer->contentView()->setEnableBackGroundDrawing(true, true); }

void MainController::post(Drawer* drawer) { drawer->contentView()->setEnableBackGroundDrawing(true, false); }

// A checked sensitivity toggle asks for mode 3, which opens the pane, and an unchecked one asks
// for mode 1, which closes it. The advanced-settings toggles below use modes 4 and 2.
void MainController::doSensitivityPaneButton(QAbstractButton* sender) { setLeftDrawers(sender->isChecked() ? 3 : 1); }

void MainController::doAdvSettingsPaneButton(QAbstractButton* sender) { setLeftDrawers(sender->isChecked() ? 4 : 2); }

void MainController::setLeftDrawers(int mode)
{
    QPushButton* S = sensitivityPaneButton;
    QPushButton* A = advSettingsPaneButton;
    QPushButton* XS = extraSensitivityPaneButton;
    QPushButton* XA = extraSettingsPaneButton;
    Drawer* L = leftDrawer;
    Drawer* LL = leftleftDrawer;
    const QString pane = QStringLiteral("SwiftcrestControlPane.tiff");
    const QString pane1 = QStringLiteral("SwiftcrestControlPane1.tiff");
    auto redisplay = [](Drawer* drawer) { drawer->contentView()->update(); };
    auto background = [](Drawer* drawer, const QString& name) { drawer->contentView()->setBackGroundImage(name, false); };

    // The case is fLeftState times ten plus the mode. The states are 0 (both panes closed), 1
    // (sensitivity pane open), 3 (advanced settings open) and 5 (both open). For example, state 1
    // with mode 4 gives case 14 and leads to state 5. Combinations without a case, such as 13,
    // change nothing.
    switch (fLeftState * 10 + mode) {
    case 0: // the initial layout
        S->show();
        A->show();
        XS->hide();
        XA->hide();
        setContentWidth(L, 20);
        L->contentView()->setGeometry(0, 0, 160, 406);
        LL->contentView()->setGeometry(0, 0, 300, 406);
        setContentWidth(LL, 20);
        // Opened second, the sensitivity pane lies above the wider one.
        LL->openDrawer();
        L->openDrawer();
        fLeftState = 0;
        break;
    case 3: // 0 → sensitivity pane open
        A->show();
        XA->show();
        pre(L);
        // The sensitivity pane grows from 20 to 160 px. The wider drawer is set to the same 160
        // behind it, so it does not show past the sensitivity pane.
        animateDrawerView(L, 140);
        post(L);
        setContentWidth(LL, 160);
        pre(L);
        background(L, pane1);
        setContentWidth(L, 160);
        post(L);
        redisplay(L);
        A->hide();
        fLeftState = 1;
        break;
    case 4: // 0 → advanced-settings pane open
        A->hide();
        S->show();
        XA->show();
        pre(L);
        background(L, pane1);
        setContentWidth(L, 20);
        post(L);
        redisplay(L);
        pre(LL);
        // The advanced pane grows from 20 to 160 px, while the sensitivity pane stays a 20 px
        // strip in front of it.
        animateDrawerView(LL, 140);
        post(LL);
        XA->setChecked(true);
        XA->show();
        S->setChecked(false);
        S->show();
        fLeftState = 3;
        break;
    case 11: // sensitivity pane closed
        XS->hide();
        A->show();
        pre(L);
        background(L, pane);
        setContentWidth(L, 160);
        post(L);
        pre(LL);
        // The wider drawer drops from 160 to 20 before the sensitivity pane shrinks from 160 back
        // to 20 px.
        setContentWidth(LL, 20);
        post(LL);
        pre(L);
        animateDrawerView(L, -140);
        post(L);
        redisplay(L);
        A->setEnabled(true);
        A->show();
        S->show();
        fLeftState = 0;
        break;
    case 14: // both open
        pre(LL);
        // The wider drawer goes from 160 to 300 px beside the open 160 px sensitivity pane.
        animateDrawerView(LL, 140);
        post(LL);
        A->setEnabled(false);
        A->hide();
        XA->setChecked(true);
        XA->show();
        fLeftState = 5;
        break;
    case 32: // advanced-settings pane closed
        S->show();
        pre(LL);
        // The advanced pane shrinks from 160 to 20 px, and the sensitivity strip's background goes
        // back to the closed image.
        animateDrawerView(LL, -140);
        post(LL);
        pre(L);
        background(L, pane);
        setContentWidth(L, 20);
        post(L);
        redisplay(L);
        A->setChecked(false);
        A->show();
        A->setEnabled(true);
        S->setChecked(false);
        S->show();
        fLeftState = 0;
        break;
    case 33: // sensitivity pane opened too
        S->show();
        XS->show();
        // The sensitivity drawer is collapsed to 0 while the wider drawer grows from 160 to 300.
        // It then reappears at 160 px.
        setContentWidth(L, -12);
        pre(LL);
        animateDrawerView(LL, 140);
        post(LL);
        pre(L);
        setContentWidth(L, 160);
        post(L);
        redisplay(L);
        A->setChecked(false);
        A->hide();
        S->setChecked(true);
        S->show();
        XS->hide();
        XA->show();
        fLeftState = 5;
        break;
    case 51: // sensitivity pane closed, advanced settings stay
        XS->show();
        pre(L);
        // The sensitivity drawer is collapsed to 0 while the wider drawer shrinks from 300 to 160.
        // It then returns as a 20 px strip.
        setContentWidth(L, -12);
        post(L);
        pre(LL);
        animateDrawerView(LL, -140);
        post(LL);
        redisplay(LL);
        pre(L);
        background(L, pane1);
        setContentWidth(L, 20);
        post(L);
        redisplay(L);
        A->setChecked(false);
        S->setChecked(false);
        S->show();
        XS->setChecked(false);
        XS->show();
        fLeftState = 3;
        break;
    case 52: // advanced settings closed, sensitivity stays
        A->hide();
        S->show();
        XS->hide();
        pre(LL);
        // The width is set to 300 first, so the animation always starts from the both-open width
        // and ends at 160.
        setContentWidth(LL, 300);
        animateDrawerView(LL, -140);
        post(LL);
        A->setChecked(false);
        S->show();
        fLeftState = 1;
        break;
    default:
        break;
    }
}
