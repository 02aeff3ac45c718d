#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class APrefsController;
class ConfigurationHost;
class CustomWindow;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QTreeWidget;
class QEventLoop;
class QFileDialog;
class QLabel;
class QPushButton;
class QWidget;

// Runs the configurator's six modal dialogs and answers them: OK ends a run with kDialogOK,
// Cancel with kDialogCancel. The runs are virtual so tests of their callers can answer them.
//
// The dialogs are built once, with the controller; their windows and controls are public under
// their field names (and reachable by object name) so that tests can answer a running dialog:
// dialogOpened is emitted from inside each modal run, and sheetOpened when a file panel is shown
// on the configuration dialog.
class ADialogController : public QObject {
    Q_OBJECT
public:
    static constexpr int kDialogOK = -1;
    static constexpr int kDialogCancel = -2;

    // The editors' choices, stored as the aux text of the current input's record.
    static constexpr int kDPIUp = 0x4000;
    static constexpr int kDPIDown = 0x4100;
    static constexpr int kDPI450 = 0x4200;
    static constexpr int kDPI900 = 0x4300;
    static constexpr int kDPI1800 = 0x4400;
    static constexpr int kDPI3500 = 0x4500;
    static constexpr int kProUp = 0x5000;
    static constexpr int kProDown = 0x5100;
    static constexpr int kPro1 = 0x5200; // profiles 2 to 5 follow in steps of 0x100

    ADialogController(QWidget* mainWindow, ConfigurationHost* mainController, APrefsController* prefsController,
                      QObject* parent = nullptr);
    ~ADialogController() override;

    virtual int doOpenStartupWindow();
    virtual int doOpenConfigWindow();
    virtual int doOpenSettingsWindow();
    virtual int doOpenSwitchWindow();
    virtual bool doOpenConfirmWindow();
    virtual bool doOpenClickWarnWindow();
    // The per-application rules: shown from the domain, stored on OK.
    virtual int doOpenApplicationsWindow();

    void doCloseStartupWindow();
    void doCloseConfigWindow();
    void doCloseSettingsWindow();
    void doCloseSwitchWindow();
    void doCloseConfirmWindow();
    void doCloseClickWarnWindow();
    void doCloseApplicationsWindow();

    // The dialog of the innermost modal run, or null when none runs.
    CustomWindow* activeDialog() const;
    // Ends every modal run with Cancel (the program is quitting).
    void abortModal();

    // The editors' current choices (0 until one is made or loaded).
    int dpiSetting() const noexcept { return fDPISetting; }
    int proSetting() const noexcept { return fProSetting; }

    // The window definition's outlets.
    CustomWindow* startupWindow = nullptr;
    CustomWindow* configWindow = nullptr;
    CustomWindow* settingsWindow = nullptr;
    CustomWindow* switchWindow = nullptr;
    CustomWindow* confirmWindow = nullptr;
    CustomWindow* clickWarnWindow = nullptr;
    CustomWindow* applicationsWindow = nullptr;

    QPushButton* fStartupOK = nullptr;
    QPushButton* fStartupCancel = nullptr;

    QPushButton* fConfigLoad = nullptr;
    QPushButton* fConfigSave = nullptr;
    QCheckBox* fConfigAuto = nullptr;
    QPushButton* fConfigResetAll = nullptr;
    QPushButton* fConfigResetPro = nullptr;
    QPushButton* fConfigOK = nullptr;
    QPushButton* fConfigCancel = nullptr;
    QPushButton* fConfigApply = nullptr;
    // What became of the last load or save.
    QLabel* fConfigMessage = nullptr;

    QPushButton* fDPIUp = nullptr;
    QPushButton* fDPIDown = nullptr;
    QPushButton* fDPI450 = nullptr;
    QPushButton* fDPI900 = nullptr;
    QPushButton* fDPI1800 = nullptr;
    QPushButton* fDPI3500 = nullptr;
    QPushButton* fDPIOK = nullptr;
    QPushButton* fDPICancel = nullptr;
    QPushButton* fDPIApply = nullptr;

    QPushButton* fProUp = nullptr;
    QPushButton* fProDown = nullptr;
    QPushButton* fPro1 = nullptr;
    QPushButton* fPro2 = nullptr;
    QPushButton* fPro3 = nullptr;
    QPushButton* fPro4 = nullptr;
    QPushButton* fPro5 = nullptr;
    QPushButton* fProOK = nullptr;
    QPushButton* fProCancel = nullptr;
    QPushButton* fProApply = nullptr;

    QPushButton* fConfirmOK = nullptr;
    QPushButton* fConfirmCancel = nullptr;
    QPushButton* fClickWarnOK = nullptr;

    // The rules, one row each: application id, profile number.
    QTreeWidget* fAppsList = nullptr;
    QComboBox* fAppsId = nullptr;
    QComboBox* fAppsProfile = nullptr;
    QPushButton* fAppsAdd = nullptr;
    QPushButton* fAppsRemove = nullptr;
    QPushButton* fAppsOK = nullptr;
    QPushButton* fAppsCancel = nullptr;
    QLabel* fAppsMessage = nullptr;

signals:
    // A dialog's modal run has begun (emitted from inside the run).
    void dialogOpened(CustomWindow* dialog);
    // The open or save panel is shown on the configuration dialog.
    void sheetOpened(QFileDialog* sheet);

protected:
    QWidget* mainWindow;
    ConfigurationHost* mainController;
    APrefsController* fPrefsController;

private:
    struct Run {
        CustomWindow* window;
        QEventLoop* loop;
    };

    void setupDialogs();
    CustomWindow* newDialog(const char* name, const char* titleKey, QWidget* background);
    int runModal(CustomWindow* window);
    void endModal(CustomWindow* window, int code);
    bool eventFilter(QObject* watched, QEvent* event) override;

    void doStartupOK();
    void doStartupCancel();
    void doConfirmOK();
    void doConfirmCancel();
    void doClickWarnOK();

    void doAppsAdd();
    void doAppsRemove();
    void doAppsSelected();
    void doAppsProfile();
    void doAppsOK();
    void doAppsCancel();

    void doConfigLoad();
    void doConfigSave();
    bool showStoreFailure();
    void doConfigResetAll();
    void doConfigResetPro();
    void doConfigOK();
    void doConfigCancel();
    void doConfigApply();
    void didConfigLoadSheet(QFileDialog* sheet, int returnCode);
    void didConfigSaveSheet(QFileDialog* sheet, int returnCode);
    // Every action button but `keep` goes off.
    void configActionsOff(QAbstractButton* keep);
    QFileDialog* newSheet(bool forSaving);
    void showConfigMessage(const QString& text, bool failed);

    void doDPIChoice(QAbstractButton* button);
    void doDPIOK();
    void doDPICancel();
    void doDPIApply();
    // False when the click rule refused the choice (the user has been told).
    bool saveDPIMapping();
    void loadDPIMapping();

    void doProChoice(QAbstractButton* button);
    void doProOK();
    void doProCancel();
    void doProApply();
    bool saveProMapping();
    void loadProMapping();

    std::vector<std::unique_ptr<CustomWindow>> fWindows;
    std::vector<Run> fRuns; // innermost last
    QButtonGroup* fDPIChoices = nullptr;
    QButtonGroup* fProChoices = nullptr;
    QFileDialog* fSheet = nullptr;
    int fDPISetting = 0;
    int fProSetting = 0;
};
