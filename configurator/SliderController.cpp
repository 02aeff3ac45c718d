/*
 * Binds six image sliders and three check boxes, found by object name in a window, to settings in
 * an APrefsController, in both directions. Each binding holds a key, a control and a getter/setter
 * pair. User changes call the setter. The prefs object's change notifications reach changed, which
 * writes the stored value back into the matching control with its signals blocked, so the write
 * does not echo. awakeFromNib installs the drawing cells, setupSliders pushes every stored value
 * through its own setter once, and the destructor removes the observer the constructor added.
 */
#include "SliderController.h"

#include "APrefsController.h"
#include "BitMapSliderCell.h"
#include "ImageSlider.h"
#include "SCSliderCell.h"
#include "common/HidUtils.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QSignalBlocker>
#include <QStyleHints>
#include <QWidget>

#include <cmath>

namespace {

template <typename Control>
Control* outlet(QWidget* window, const char* name)
{
    auto* control = window->findChild<Control*>(QString::fromLatin1(name));
    // A missing control is logged and stays null; every later use skips null controls.
    if (!control) qWarning("SliderController: the window has no control named %s", name);
    return control;
}

// The system's double-click time (just set through the HID parameters) becomes this
// application's too, so the double-click test area answers to the new speed at once.
void followSystemDoubleClickTime()
{
    const double nanoseconds = GetDblClickSpeed();
    // The value is divided by a million and rounded for Qt's millisecond interval, so 500000000
    // becomes 500; zero or less leaves Qt's interval unchanged.
    if (nanoseconds > 0) QGuiApplication::styleHints()->setMouseDoubleClickInterval(static_cast<int>(std::lround(nanoseconds / 1e6)));
}

} // namespace

SliderController::SliderController(APrefsController& prefs, QWidget* window, QObject* parent)
    : QObject(parent)
    , fSliderSensitivity(outlet<ImageSlider>(window, kSliderNames[0]))
    , fMasterAccel(outlet<ImageSlider>(window, kSliderNames[1]))
    , fMasterSensitivityX(outlet<ImageSlider>(window, kSliderNames[2]))
    , fMasterSensitivityY(outlet<ImageSlider>(window, kSliderNames[3]))
    , fScrollSpeed(outlet<ImageSlider>(window, kSliderNames[4]))
    , fDblClickSpeed(outlet<ImageSlider>(window, kSliderNames[5]))
    , fMasterSensitivityOn(outlet<QAbstractButton>(window, kCheckBoxNames[0]))
    , fMasterAccelOn(outlet<QAbstractButton>(window, kCheckBoxNames[1]))
    , fOTFSOnScreenOn(outlet<QAbstractButton>(window, kCheckBoxNames[2]))
    , fPrefsControl(prefs)
{
    bind();
    // Added after bind so any notification already finds the bindings; the lambda captures this,
    // which is why the destructor must remove it.
    fObserver = fPrefsControl.addChangeObserver([this](std::string_view key) { changed(key); });
}

SliderController::~SliderController()
{
    fPrefsControl.removeChangeObserver(fObserver);
}

void SliderController::awakeFromNib()
{
    struct Install {
        ImageSlider* slider;
        const char* bar;
        const char* knob;
        bool continuous;
    };
    // Bar and knob images for the four image sliders; the full and empty bars for the two others.
    const Install installs[] = {
        {fSliderSensitivity, "SliderBarSensitivity", "Knob", false},
        {fMasterAccel, "SliderBarMasterAccel", "Knob", false},
        {fMasterSensitivityX, "SliderBarMasterSensX", "smallKnob", false},
        {fMasterSensitivityY, "SliderBarMasterSensY", "smallKnobPointsLeft", false},
        {fScrollSpeed, "HorizontalFull", "HorizontalEmpty", true},
        {fDblClickSpeed, "HorizontalFull", "HorizontalEmpty", true},
    };
    for (const Install& install : installs) {
        if (!install.slider) continue;
        // The slider keeps the range the window gave it; the cell only draws.
        if (install.continuous) {
            // The two tracking sliders are drawn from full and empty bar images; the other four
            // use a bar image plus a separate knob image.
            install.slider->setCell(std::make_unique<BitMapSliderCell>(QString::fromLatin1(install.bar), QString::fromLatin1(install.knob)));
        } else {
            auto cell = std::make_unique<SCSliderCell>();
            cell->setBarImage(QString::fromLatin1(install.bar), QString::fromLatin1(install.knob));
            install.slider->setCell(std::move(cell));
        }
        // Only the two continuous sliders report every move; the others report once, on release.
        install.slider->setTracking(install.continuous);
    }
}

void SliderController::bind()
{
    APrefsController& p = fPrefsControl;
    // Turns an int setter into the double setter a binding needs, rounding half away from zero:
    // 0.5 becomes 1.
    auto integer = [](auto setter) { return [setter](double value) { setter(static_cast<int>(std::lround(value))); }; };
    // Each key must equal the one the prefs object passes to its observers, since changed matches
    // keys exactly.
    fBindings = {
        {"Sensitivity", fSliderSensitivity, [&p] { return p.sensitivity(); }, [&p](double v) { p.setSensitivity(v); }},
        {"MasterAccel", fMasterAccel, [&p] { return p.masterAccel(); }, [&p](double v) { p.setMasterAccel(v); }},
        {"MasterSensitivityX", fMasterSensitivityX, [&p] { return p.masterSensitivityX(); }, [&p](double v) { p.setMasterSensitivityX(v); }},
        {"MasterSensitivityY", fMasterSensitivityY, [&p] { return p.masterSensitivityY(); }, [&p](double v) { p.setMasterSensitivityY(v); }},
        {"ScrollWheelSpeed", fScrollSpeed, [&p] { return p.scrollWheelSpeed(); }, [&p](double v) { p.setScrollWheelSpeed(v); }},
        {"DblClickSpeed", fDblClickSpeed, [&p] { return p.dblClickSpeed(); }, [&p](double v) { p.setDblClickSpeed(v); }},
        {"MasterSensitivityOn", fMasterSensitivityOn, [&p] { return double(p.masterSensitivityOn()); },
         integer([&p](int v) { p.setMasterSensitivityOn(v); })},
        {"MasterAccelOn", fMasterAccelOn, [&p] { return double(p.masterAccelOn()); }, integer([&p](int v) { p.setMasterAccelOn(v); })},
        {"OtfsOnScreen", fOTFSOnScreenOn, [&p] { return double(p.otfsOnScreen()); }, integer([&p](int v) { p.setOtfsOnScreen(v); })},
    };
    for (const Binding& binding : fBindings) {
        if (auto* slider = qobject_cast<ImageSlider*>(binding.control.data())) {
            // valueChanged comes on every move while tracking, else once on release.
            connect(slider, &QAbstractSlider::valueChanged, this,
                    [slider, set = binding.set](int value) { set(static_cast<double>(value) / slider->stepsPerUnit()); });
        } else if (auto* box = qobject_cast<QAbstractButton*>(binding.control.data())) {
            connect(box, &QAbstractButton::toggled, this, [set = binding.set](bool on) { set(on ? 1.0 : 0.0); });
        }
    }
}

// Each setter notifies the observers, so changed then moves the matching control to the value.
void SliderController::setupSliders()
{
    // In the order the settings are listed; each setter tells the observers, so the controls follow.
    for (const Binding& binding : fBindings) binding.set(binding.get());
}

void SliderController::changed(std::string_view key)
{
    for (const Binding& binding : fBindings) {
        // Every binding with this key is refreshed, not only the first.
        if (binding.key == key) show(binding);
    }
    if (key == "DblClickSpeed") followSystemDoubleClickTime();
    // A slider whose check box is off shows so; its value stays as it is.
    if (key == "MasterAccelOn" && fMasterAccel) fMasterAccel->setEnabled(fPrefsControl.masterAccelOn() != 0);
    // One check box governs both axis sliders.
    if (key == "MasterSensitivityOn") {
        for (ImageSlider* slider : {fMasterSensitivityX, fMasterSensitivityY}) {
            if (slider) slider->setEnabled(fPrefsControl.masterSensitivityOn() != 0);
        }
    }
}

void SliderController::show(const Binding& binding)
{
    // The control is moved without telling its own handlers, which would set the setting again.
    QWidget* control = binding.control.data();
    if (!control) return;
    // The blocker restores the control's signals when it goes out of scope, including on early
    // return.
    const QSignalBlocker quiet(control);
    if (auto* slider = qobject_cast<ImageSlider*>(control)) {
        // 2.5 at 10 steps per unit gives position 25; setValue keeps the result within the
        // slider's range.
        slider->setValue(static_cast<int>(std::lround(binding.get() * slider->stepsPerUnit())));
    } else if (auto* box = qobject_cast<QAbstractButton*>(control)) {
        // Any stored value other than zero shows as checked.
        box->setChecked(binding.get() != 0.0);
    }
}
