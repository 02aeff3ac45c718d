#include "ADialogController.h"

// Placeholder until the dialogs are built: every dialog answers Cancel at once.
ADialogController::ADialogController(QWidget* window, ConfigurationHost* host, APrefsController* prefs,
                                     QObject* parent)
    : QObject(parent), mainWindow(window), mainController(host), fPrefsController(prefs)
{
}

ADialogController::~ADialogController() = default;

int ADialogController::doOpenStartupWindow() { return kDialogCancel; }
int ADialogController::doOpenConfigWindow() { return kDialogCancel; }
int ADialogController::doOpenSettingsWindow() { return kDialogCancel; }
int ADialogController::doOpenSwitchWindow() { return kDialogCancel; }
bool ADialogController::doOpenConfirmWindow() { return false; }
bool ADialogController::doOpenClickWarnWindow() { return false; }
