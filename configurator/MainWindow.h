#pragma once

#include "AMenuView.h"
#include "KeyInputWindow.h"

class ADrawerView;
class CustomMovieView;
class CustomView;
class Drawer;
class ImageSlider;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

// The main window's definition: the background and every control on it, placed on the art of
// "SwiftcrestDLBackGround", plus the control pane (left) and the advanced-function pane (right)
// drawers with the pane's menu fields. Each control's object name is its field name below, so
// the controllers find them by name; each has an accessible name from the strings table.
// The window only lays the controls out and sets the sliders' ranges; the controllers give them
// their behaviour.
class MainWindow : public KeyInputWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // The input label fields beside the parts of the mouse picture they name, which is mirrored
    // for the left hand.
    void layoutInputLabels(bool leftHanded);

    CustomView* background = nullptr;
    QLabel* mouseImage = nullptr;

    // The assignment label fields of the seven inputs and the view their menus open in.
    QLabel* fB1Text = nullptr;
    QLabel* fB2Text = nullptr;
    QLabel* fB3Text = nullptr;
    QLabel* fB4Text = nullptr;
    QLabel* fB5Text = nullptr;
    QLabel* fW1Text = nullptr;
    QLabel* fW2Text = nullptr;
    AMenuView* fMenuView = nullptr;

    // Pointer and wheel settings.
    ImageSlider* fSliderSensitivity = nullptr;
    ImageSlider* fMasterAccel = nullptr;
    ImageSlider* fMasterSensitivityX = nullptr;
    ImageSlider* fMasterSensitivityY = nullptr;
    ImageSlider* fScrollSpeed = nullptr;
    ImageSlider* fDblClickSpeed = nullptr;
    QCheckBox* fMasterSensitivityOn = nullptr;
    QCheckBox* fMasterAccelOn = nullptr;
    QCheckBox* fOTFSOnScreenOn = nullptr;
    CustomMovieView* fDblClickMovie = nullptr;

    // Device settings.
    QPushButton* dpi450Button = nullptr;
    QPushButton* dpi900Button = nullptr;
    QPushButton* dpi1800Button = nullptr;
    QPushButton* dpi3500Button = nullptr;
    QPushButton* pollRate125HzButton = nullptr;
    QPushButton* pollRate500HzButton = nullptr;
    QPushButton* pollRate1000HzButton = nullptr;
    QPushButton* profile1Button = nullptr;
    QPushButton* profile2Button = nullptr;
    QPushButton* profile3Button = nullptr;
    QPushButton* profile4Button = nullptr;
    QPushButton* profile5Button = nullptr;
    QPushButton* rightHandedButton = nullptr;
    QPushButton* leftHandedButton = nullptr;
    QCheckBox* scrollButtonButton = nullptr;
    QCheckBox* glowLogoButton = nullptr;

    // Header and footer.
    QPushButton* configSettingsButton = nullptr;
    QPushButton* applicationsButton = nullptr;
    // Which application's rule holds the active profile; empty while none does.
    QLabel* profileHolderField = nullptr;
    QPushButton* updateFirmwareButton = nullptr;
    QPushButton* getHelpButton = nullptr;
    QLabel* driverVersionField = nullptr;
    QLabel* firmwareVersionField = nullptr;
    // What keeps the settings from the mouse (the agent, the daemon or the mouse missing); in the
    // versions' place while it shows.
    QLabel* statusLine = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* okButton = nullptr;

    // The toggles of the two left panes, in their first and their second position.
    QPushButton* sensitivityPaneButton = nullptr;
    QPushButton* advSettingsPaneButton = nullptr;
    QPushButton* extraSensitivityPaneButton = nullptr;
    QPushButton* extraSettingsPaneButton = nullptr;

    // The drawers, and the advanced-function pane's menu fields and the view their menus open in.
    Drawer* leftDrawer = nullptr;
    Drawer* leftleftDrawer = nullptr;
    Drawer* rightDrawer = nullptr;
    QLabel* fAF1Text = nullptr;
    QLabel* fAF2Text = nullptr;
    QLabel* fAF3Text = nullptr;
    QLabel* fSKText = nullptr;
    AMenuView* fDrawerMenuView = nullptr;

    // The rest of the advanced-function pane: its close button, the single-key / macro pair, the
    // recorded keys, the macro's delay, and a special key's down and up entries.
    QPushButton* advFuncPaneButton = nullptr;
    QPushButton* singleKeyButton = nullptr;
    QPushButton* macroAddButton = nullptr;
    QCheckBox* otfsButton = nullptr;
    QLabel* keyEntryField = nullptr;
    QScrollArea* keyEntryScroll = nullptr; // holds keyEntryField
    QLineEdit* macroDelayField = nullptr;
    QPushButton* insertDelayButton = nullptr;
    QPushButton* fSpecialKeyDownButton = nullptr;
    QPushButton* fSpecialKeyUpButton = nullptr;

private:
    void orderTabStops();
};
