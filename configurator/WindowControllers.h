#pragma once

#include "ADialogController.h"
#include "MainController.h"
#include "MenuController.h"
#include "SliderController.h"

#include <functional>
#include <memory>

class APrefsController;
class MainWindow;

// The controllers the main window's definition creates, connected to one another and to the
// window as the definition connects them. Tests may give their own dialog controller.
struct WindowControllers {
    using DialogFactory = std::function<std::unique_ptr<ADialogController>(MainWindow&, MainController&, APrefsController&)>;

    WindowControllers(MainWindow& window, APrefsController& prefs, const DialogFactory& makeDialogs = {});
    WindowControllers(const WindowControllers&) = delete;
    WindowControllers& operator=(const WindowControllers&) = delete;

    SliderController sliders;
    MenuController menus;
    // Before the controller, so that the controller goes first at the end.
    std::unique_ptr<ADialogController> dialogs;
    MainController controller;
};
