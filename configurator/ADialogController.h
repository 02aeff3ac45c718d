#pragma once

#include <QObject>

class APrefsController;
class ConfigurationHost;
class QWidget;

// Runs the configurator's six modal dialogs and answers them: OK ends a run with kDialogOK,
// Cancel with kDialogCancel.
class ADialogController : public QObject {
    Q_OBJECT
public:
    static constexpr int kDialogOK = -1;
    static constexpr int kDialogCancel = -2;

    ADialogController(QWidget* mainWindow, ConfigurationHost* mainController, APrefsController* prefsController,
                      QObject* parent = nullptr);
    ~ADialogController() override;

    int doOpenStartupWindow();
    int doOpenConfigWindow();
    int doOpenSettingsWindow();
    int doOpenSwitchWindow();
    bool doOpenConfirmWindow();
    bool doOpenClickWarnWindow();

protected:
    QWidget* mainWindow;
    ConfigurationHost* mainController;
    APrefsController* fPrefsController;
};
