#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string_view>
#include <vector>

class APrefsController;
class ImageSlider;
class QAbstractButton;
class QWidget;

// The pointer and wheel settings of the main window: six image-drawn sliders and three check
// boxes, each showing and editing one setting of the preferences controller. Moving a control
// calls the setting's setter (a continuous slider on every move, the others once, on release);
// setting the setting from anywhere moves the control.
class SliderController final : public QObject {
    Q_OBJECT
public:
    // The controls are the window's children with these object names.
    static constexpr const char* kSliderNames[] = {"fSliderSensitivity", "fMasterAccel",  "fMasterSensitivityX",
                                                   "fMasterSensitivityY", "fScrollSpeed",  "fDblClickSpeed"};
    static constexpr const char* kCheckBoxNames[] = {"fMasterSensitivityOn", "fMasterAccelOn", "fOTFSOnScreenOn"};

    // Finds the controls in `window` and binds them to `prefs`, which outlives this controller.
    SliderController(APrefsController& prefs, QWidget* window, QObject* parent = nullptr);
    ~SliderController() override;

    // Gives the six sliders their image cells, keeping the ranges the window set.
    void awakeFromNib();
    // Re-sets every bound setting to its own value, so the controls show the loaded profile.
    // (This raises the dirty flag and applies the double-click speed.)
    void setupSliders();

    ImageSlider* fSliderSensitivity = nullptr;
    ImageSlider* fMasterAccel = nullptr;
    ImageSlider* fMasterSensitivityX = nullptr;
    ImageSlider* fMasterSensitivityY = nullptr;
    ImageSlider* fScrollSpeed = nullptr;
    ImageSlider* fDblClickSpeed = nullptr;
    QAbstractButton* fMasterSensitivityOn = nullptr;
    QAbstractButton* fMasterAccelOn = nullptr;
    QAbstractButton* fOTFSOnScreenOn = nullptr;

private:
    // One setting shown by one control.
    struct Binding {
        std::string_view key; // the setting's key in the working copy
        QPointer<QWidget> control;
        std::function<double()> get;
        std::function<void(double)> set;
    };

    void bind();
    void show(const Binding& binding);
    void changed(std::string_view key);

    APrefsController& fPrefsControl;
    std::vector<Binding> fBindings;
    int fObserver = 0;
};
