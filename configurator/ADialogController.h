#pragma once

#include <QObject>

class APrefsController;
class ConfigurationHost;
class QWidget;

// Runs the configurator's six modal dialogs and answers them: OK ends a run with kDialogOK,
// Cancel with kDialogCancel. The runs are virtual so tests of their callers can answer them.
class ADialogController : public QObject {
    Q_OBJECT
public:
    static constexpr int kDialogOK = -1;
    static constexpr int kDialogCancel = -2;

    ADialogController(QWidget* mainWindow, ConfigurationHost* mainController, APrefsController* prefsController,
                      QObject* parent = nullptr);
    ~ADialogController() override;

    virtual int doOpenStartupWindow();
    virtual int doOpenConfigWindow();
    virtual int doOpenSettingsWindow();
    virtual int doOpenSwitchWindow();
    virtual bool doOpenConfirmWindow();
    virtual bool doOpenClickWarnWindow();

protected:
    QWidget* mainWindow;
    ConfigurationHost* mainController;
    APrefsController* fPrefsController;
};
