/*
 * Builds the sliders, the menus found in the right drawer's content area and the main controller
 * in member order. It then wires them together: slider cells first, then a dialog controller from
 * the factory or a default one, then the window's delegate.
 */
#include "WindowControllers.h"

#include "Drawer.h"
#include "MainWindow.h"

WindowControllers::WindowControllers(MainWindow& window, APrefsController& prefs, const DialogFactory& makeDialogs)
    : sliders(prefs, &window)
    , menus(MenuOutlets::findIn(&window, window.rightDrawer->contentArea(), &prefs))
    , controller(window, prefs, sliders, menus)
{
    sliders.awakeFromNib();
    dialogs = makeDialogs ? makeDialogs(window, controller, prefs)
                          : std::make_unique<ADialogController>(&window, &controller, &prefs);
    controller.setDialogController(dialogs.get());
    menus.setAdvancedFunctionHost(&controller);
    menus.setDialogController(dialogs.get());
    window.setDelegate(&controller);
}
