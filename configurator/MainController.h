#pragma once

#include "AdvancedFunctionHost.h"
#include "ConfigurationHost.h"
#include "KeyInputWindow.h"
#include "RegistryWatch.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class ADialogController;
class APrefsController;
class AgentWatch;
class ButtonMapping;
class CustomMovieView;
class Drawer;
class MainWindow;
class MenuController;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMovie;
class QPushButton;
class SliderController;

namespace sc::prefs {
struct Notification;
}

// The configurator's application delegate and the controller of its main window: launches (waits
// for the agent's domain, loads the current profile), shows the profile's device settings as radio
// groups and check boxes, switches profiles, stores on Apply or OK, runs the advanced-function pane
// and the two left panes, opens help and the firmware page, and follows the agent's profile and
// resolution changes. Main thread only.
class MainController final : public QObject,
                             public ConfigurationHost,
                             public AdvancedFunctionHost,
                             public KeyInputDelegate {
    Q_OBJECT
public:
    // True when a driver instance for the mouse is in the registry.
    using DriverFinder = std::function<bool()>;

    // The outlets, none owned; the window's controls are taken from `window`.
    MainController(MainWindow& window, APrefsController& prefs, SliderController& sliders, MenuController& menus,
                   QObject* parent = nullptr);
    ~MainController() override;
    MainController(const MainController&) = delete;
    MainController& operator=(const MainController&) = delete;

    void setDialogController(ADialogController* dialogs) { fDialogControl = dialogs; }
    // Who tells the status line whether the agent runs, and whether the daemon and the mouse are
    // there (not owned; either may be left out: then the agent counts as running when it has
    // written the domain, and the mouse is looked up at launch and at each store).
    void setAgentWatch(AgentWatch* watch);
    void setRegistryWatch(RegistryWatch* watch);
    // What the status line says; empty while the agent, the daemon and the mouse are all there.
    QString statusText() const;
    // Replaces the registry look-up for the mouse's driver (tests).
    void setDriverFinder(DriverFinder finder) { fDriverFinder = std::move(finder); }
    // The folder of the help pages; by default "help" among the installed or built resources.
    void setHelpDirectory(std::string directory) { fHelpDirectory = std::move(directory); }
    std::string helpDirectory() const;

    // Window set-up: connects the controls, observes the agent, loads the movie, and puts the
    // window where it was last closed (false when there is no such place: the caller centres it).
    bool awakeFromNib();
    // Launch: pane layout, the startup dialog when no mouse is found, the wait for the agent's
    // domain, then the current profile.
    void applicationDidFinishLaunching();
    // At quit: stores when Apply or OK asked for it, then restores the stored double-click speed.
    void applicationWillTerminate();
    // Quitting (SIGTERM, SIGINT) while the launch or a dialog still runs: both end at once, and
    // the application's main loop is not to be entered.
    void requestQuit();
    bool quitRequested() const { return fQuitRequested; }
    // How many attempts the last launch wait made (1 when the domain was already there).
    int launchWaitAttempts() const { return fLaunchWaitAttempts; }

    APrefsController& getPrefsController() const { return fPrefsControl; }
    MenuController& getMenuController() const { return fMenuControl; }

    // ConfigurationHost
    bool getAutoSaveConfig() const override { return fAutoSaveConfig; }
    void setAutoSaveConfig(bool autoSave) override { fAutoSaveConfig = autoSave; }
    void setupControls() override;

    // AdvancedFunctionHost
    bool advFuncDrawerOpen() const override { return fAdvFuncDrawerOpen; }
    void saveAdvancedFunctions() override;
    void doOpenAdvFuncPane(bool allowOtfs) override;

    // KeyInputDelegate
    ButtonMapping* currentMapping() override;
    void clearActiveMenuItemString() override;

    void doCloseAdvFuncPane();
    void loadAdvancedFunctions();
    // The command's name for an aux text holding a command code; null otherwise.
    QString getNameFromAuxData(const std::optional<std::string>& auxText) const;
    // "<key name>" for the low 8 bits of the aux text's value.
    QString getKeyCodeFromAuxData(const std::optional<std::string>& auxText) const;
    void animateDrawerView(Drawer* drawer, double changeWidth);
    void setLeftDrawers(int mode);
    bool isV1Device() const;
    void setIsV1Device(bool) {}

    void profileChanged(const sc::prefs::Notification& notification);
    // The line beside the profile buttons: which application's rule holds the profile shown.
    void showProfileHolder(const QString& application);
    void dpiChanged(const sc::prefs::Notification& notification);

    // The actions, as the controls send them.
    void doHandButton(QAbstractButton* sender);
    void doScrollButtonButton();
    void doGlowLogoButton();
    void doGetHelpButton();
    void doUpdateFirmwareButton();
    void configSettingsButton();
    void doPollRateButton(int index);
    void doDpiButton(int index);
    void doProfileButton(int profile);
    void doOKButton();
    void doCancelButton();
    void doApplyButton();
    void doInsertDelayButton();
    void doSensitivityPaneButton(QAbstractButton* sender);
    void doAdvSettingsPaneButton(QAbstractButton* sender);
    void doAdvFuncPaneButton();
    void doOTFSButton() {}
    void doSingleKeyButton();
    void doMacroAddButton();

    // State, for the window's tests.
    int currentPolling() const { return fCurrentPolling; }
    int currentDPI() const { return fCurrentDPI; }
    int currentProfile() const { return fCurrentProfile; }
    int leftState() const { return fLeftState; }
    bool saveControlChanges() const { return fSaveControlChanges; }
    const QMap<int, QString>& commandMapping() const { return fCommandMapping; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void doSaveControlChanges();
    bool driverFound();
    // The startup notice's answer: true for OK.
    bool runStartupDialog();
    void showStatus();
    // Waits at most `limit` on the run loop's clock for one event and dispatches it; false when
    // none came.
    bool waitForEvent(std::chrono::nanoseconds limit);
    void setRadio(QPushButton* const* group, int count, int on);
    void showBoundCheckBoxes();
    void setPaneControlsShown(bool shown);
    void openPage(const std::string& page);
    // Hands `url` to the desktop; a failure is shown in the window with `shown` (the page's path).
    void openUrl(const QString& url, const QString& shown);
    // A passing note in the status line (a page that could not be opened).
    void showNote(const QString& note);
    void pre(Drawer* drawer);
    void post(Drawer* drawer);
    void setContentWidth(Drawer* drawer, int width);
    bool restoreWindowFrame();
    void saveWindowFrame() const;
    void showPaneNotes(Drawer* drawer);

    MainWindow& fWindow;
    KeyInputWindow* mainWindow;
    SliderController& fSliderControl;
    MenuController& fMenuControl;
    ADialogController* fDialogControl = nullptr;
    APrefsController& fPrefsControl;
    QLabel* driverVersionField;
    QLabel* firmwareVersionField;
    QLabel* mouseImage;
    QPushButton* leftHandedButton;
    QPushButton* rightHandedButton;
    QCheckBox* scrollButtonButton;
    QCheckBox* glowLogoButton;
    QPushButton* pollRateButtons[3];
    QPushButton* dpiButtons[4];
    QPushButton* profileButtons[5];
    Drawer* rightDrawer;
    QPushButton* advFuncPaneButton;
    QCheckBox* otfsButton;
    QPushButton* singleKeyButton;
    QPushButton* macroAddButton;
    QLabel* keyEntryField;
    QPushButton* insertDelayButton;
    QLabel* basicCommands;
    QLabel* advancedCommands;
    QLabel* mediaFunctions;
    QLabel* specialKeys;
    QLineEdit* macroDelayField;
    bool fAdvFuncDrawerOpen = false;
    Drawer* leftDrawer;
    QPushButton* sensitivityPaneButton;
    QPushButton* advSettingsPaneButton;
    Drawer* leftleftDrawer;
    QPushButton* extraSettingsPaneButton;
    QPushButton* extraSensitivityPaneButton;
    QPushButton* fSpecialKeyUpButton;
    QPushButton* fSpecialKeyDownButton;
    float fNextSizeRight = 0;
    float fNextSizeLeft = 0;
    float fNextSizeLeftLeft = 0;
    int fLeftState = 0;
    bool fSaveControlChanges = false;
    bool fAutoSaveConfig = false;
    CustomMovieView* fDblClickMovie;
    int fCurrentPolling = 0;
    int fCurrentDPI = 0;
    int fCurrentProfile = 1;
    QMap<int, QString> fCommandMapping;
    bool fAllowOtfs = true;

    DriverFinder fDriverFinder;
    AgentWatch* fAgentWatch = nullptr;
    RegistryWatch* fRegistryWatch = nullptr;
    // Known without a watch: the mouse as last looked up; the agent's domain after the launch wait.
    bool fMouseFound = true;
    bool fDomainMissing = false;
    QString fNote;
    QTimer fNoteTimer;
    std::string fHelpDirectory;
    int fPrefsObserver = 0;
    int fLaunchWaitAttempts = 0;
    bool fObserving = false;
    bool fQuitRequested = false;
    bool fMenusReady = false; // the menus are built (they are at the first setupControls)
    std::unique_ptr<QMovie> fMovie;
};
