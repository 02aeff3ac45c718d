#include "MainWindow.h"

#include "ADrawerView.h"
#include "CustomMovieView.h"
#include "CustomView.h"
#include "Drawer.h"
#include "ImageLookup.h"
#include "ImageSlider.h"
#include "MenuAccessibility.h"
#include "Resources.h"
#include "SCScroller.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <vector>

namespace {

// The look of the controls on the dark body: light text, green for what is on or chosen.
constexpr const char* kStyleSheet = R"(
QLabel { color: #d8dbe2; font-size: 9pt; }
QLabel[role="heading"] { font-weight: bold; }
QLabel[role="secondary"] { color: #8a909c; font-size: 8pt; }
QLabel[role="status"] { color: #f0b429; font-size: 8pt; }
QLabel[role="field"] {
    background: rgba(16, 18, 22, 215); border: 1px solid #3a3e49; border-radius: 4px;
    font-size: 8pt; padding: 0 4px;
}
QPushButton {
    color: #d8dbe2; font-size: 9pt; padding: 0 6px;
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #2e323c, stop: 1 #23262e);
    border: 1px solid #3a3e49; border-radius: 5px;
}
QPushButton:hover { border-color: #4f5563; }
QPushButton:pressed { background: #1b1d23; }
QPushButton:checked { color: #d8dbe2; font-weight: bold; background: #00780f; border-color: #1fb500; }
QPushButton[role="default"] { border-color: #1fb500; }
QPushButton:focus { border: 2px solid #1fb500; padding: 0 5px; }
QCheckBox { color: #d8dbe2; font-size: 9pt; spacing: 6px; border: 1px solid transparent; border-radius: 4px; }
QCheckBox:focus { border-color: #1fb500; }
QCheckBox::indicator {
    width: 11px; height: 11px; border: 1px solid #4f5563; border-radius: 3px; background: #101216;
}
QCheckBox::indicator:checked { background: #1fb500; border-color: #1fb500; }
QCheckBox:disabled, QPushButton:disabled { color: #5c616d; }
QLineEdit {
    color: #d8dbe2; font-size: 8pt; background: rgba(16, 18, 22, 215);
    border: 1px solid #3a3e49; border-radius: 4px; padding: 0 4px;
}
QLineEdit:focus { border-color: #1fb500; }
QLabel[role="field"]:focus { border: 2px solid #1fb500; }
QScrollArea[role="keys"] { background: rgba(16, 18, 22, 230); border: 1px solid #3a3e49; border-radius: 4px; }
QLabel[role="keys"] { color: #d8dbe2; background: transparent; font-size: 8pt; padding: 1px 4px; }
QLabel[role="keys"]:focus { border: 1px solid #1fb500; border-radius: 4px; }
)";

QString text(const char* key)
{
    return Resources::localizedString(QString::fromLatin1(key));
}

// A control with its field name, frame (in the background image's coordinates, top-left origin)
// and accessible name.
template <typename Control>
Control* place(QWidget* parent, const char* name, QRect frame, const QString& accessibleName)
{
    auto* control = new Control(parent);
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(frame);
    control->setAccessibleName(accessibleName);
    return control;
}

QLabel* heading(QWidget* parent, const char* key, QPoint at)
{
    auto* label = new QLabel(text(key), parent);
    label->setProperty("role", "heading");
    label->setGeometry(QRect(at, QSize(200, 20)));
    return label;
}

// A label field: the text of an input's or command group's assignment, which a menu opens from.
QLabel* labelField(QWidget* parent, const char* name, QRect frame, const char* accessibleKey)
{
    auto* field = place<QLabel>(parent, name, frame, text(accessibleKey));
    field->setProperty("role", "field");
    field->setAlignment(Qt::AlignCenter);
    field->setText(text(accessibleKey));
    // Reached with Tab; Space, Return or Down opens its menu.
    field->setFocusPolicy(Qt::TabFocus);
    MenuAccessibility::mark(field, MenuAccessibility::Kind::control);
    return field;
}

// Buttons, check boxes and sliders take the keyboard from Tab, not from a click: a click on one
// leaves the keys where they were (with the key field, say, recording them).
QPushButton* button(QWidget* parent, const char* name, QRect frame, const QString& title, bool checkable = false,
                    const QString& accessibleName = QString())
{
    auto* b = place<QPushButton>(parent, name, frame, accessibleName.isEmpty() ? title : accessibleName);
    b->setText(title);
    b->setCheckable(checkable);
    b->setFocusPolicy(Qt::TabFocus);
    // Return presses the button that has the focus, as Space does.
    b->setAutoDefault(true);
    return b;
}

// Return toggles a check box with the focus, as Space does.
class ReturnToggles final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        static_cast<QAbstractButton*>(watched)->click();
        return true;
    }
};

QCheckBox* checkBox(QWidget* parent, const char* name, QRect frame, const char* key)
{
    auto* box = place<QCheckBox>(parent, name, frame, text(key));
    box->setText(text(key));
    box->setFocusPolicy(Qt::TabFocus);
    box->installEventFilter(new ReturnToggles(box));
    return box;
}

// The arrow keys move the choice within a group of buttons of which one is on, as within radio
// buttons: the next or previous button takes the focus and is pressed.
class GroupArrows final : public QObject {
public:
    GroupArrows(QObject* parent, std::vector<QPushButton*> group) : QObject(parent), fGroup(std::move(group))
    {
        for (QPushButton* member : fGroup) member->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        int step = 0;
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up: step = -1; break;
        case Qt::Key_Right:
        case Qt::Key_Down: step = 1; break;
        default: return false;
        }
        const auto at = std::find(fGroup.begin(), fGroup.end(), watched);
        const auto count = static_cast<std::ptrdiff_t>(fGroup.size());
        auto index = (at - fGroup.begin() + step + count) % count;
        // Past a member that cannot be chosen now (hidden or disabled).
        for (std::ptrdiff_t tries = 1; tries < count && !fGroup[static_cast<std::size_t>(index)]->isEnabled(); ++tries) {
            index = (index + step + count) % count;
        }
        QPushButton* next = fGroup[static_cast<std::size_t>(index)];
        next->setFocus(Qt::TabFocusReason);
        next->click();
        return true;
    }

private:
    std::vector<QPushButton*> fGroup;
};

// A slider with the range the model expects, in `steps` slider steps per unit.
ImageSlider* slider(QWidget* parent, const char* name, QRect frame, const char* key, double minimum, double maximum, int steps,
                    int knobInset)
{
    auto* s = place<ImageSlider>(parent, name, frame, text(key));
    s->setStepsPerUnit(steps);
    s->setRange(static_cast<int>(minimum * steps), static_cast<int>(maximum * steps));
    s->setKnobInset(knobInset);
    // An arrow key moves it a step, Page Up and Page Down ten.
    s->setSingleStep(1);
    s->setPageStep(10);
    s->setFocusPolicy(Qt::TabFocus);
    return s;
}

// The input label fields beside the parts of the right-handed mouse they name; as wide as the
// mouse's stage lets them be, so that the longer names fit.
struct InputLabel {
    const char* name;
    QRect frame;
    const char* accessibleKey;
};
constexpr InputLabel kInputLabels[] = {
    {"fW1Text", {62, 76, 140, 18}, "UI_INPUT_W1"},  {"fB1Text", {16, 118, 112, 18}, "UI_INPUT_B1"},
    {"fB2Text", {134, 118, 112, 18}, "UI_INPUT_B2"}, {"fB3Text", {62, 150, 140, 18}, "UI_INPUT_B3"},
    {"fW2Text", {62, 204, 140, 18}, "UI_INPUT_W2"},  {"fB4Text", {16, 228, 124, 18}, "UI_INPUT_B4"},
    {"fB5Text", {16, 256, 124, 18}, "UI_INPUT_B5"},
};
// The picture's vertical axis, about which the left-handed picture is mirrored.
constexpr int kMouseAxisX = 132;

// The image sliders' frames: a 176-wide bar drawn 8 in, its marks 6.5 in from the bar's ends;
// the knob's travel is inset so that its centre meets the first and last mark.
constexpr int kBarSliderWidth = 192;
constexpr int kBarSliderHeight = 32;
constexpr int kBarKnobInset = 8;
constexpr int kSegmentSliderWidth = 160;
constexpr int kSegmentSliderHeight = 16;

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : KeyInputWindow(parent)
{
    setWindowTitle(QStringLiteral("Swiftcrest"));
    setStyleSheet(QString::fromLatin1(kStyleSheet));
    QWidget* content = contentArea();
    background = new CustomView(content);
    background->setObjectName(QStringLiteral("background"));
    const QSize size = background->getBackGroundImage().deviceIndependentSize().toSize();
    background->resize(size);
    setContentSize(size);

    // The mouse's stage: the picture, the view the assignment menus open in, and the label fields
    // next to the inputs they name (created after the view, so they lie above it).
    mouseImage = place<QLabel>(content, "mouseImage", {42, 100, 180, 260}, text("UI_MOUSE_PICTURE"));
    mouseImage->setPixmap(ImageLookup::imageNamed(QStringLiteral("RightMouseDL")));
    fMenuView = place<AMenuView>(content, "fMenuView", {50, 106, 184, 255}, text("UI_ASSIGNMENTS"));
    QLabel** inputFields[] = {&fW1Text, &fB1Text, &fB2Text, &fB3Text, &fW2Text, &fB4Text, &fB5Text};
    for (std::size_t i = 0; i < std::size(kInputLabels); ++i) {
        const InputLabel& label = kInputLabels[i];
        *inputFields[i] = labelField(content, label.name, label.frame, label.accessibleKey);
    }

    // Resolution and polling rate.
    heading(content, "UI_RESOLUTION", {284, 66});
    const QString dpi = text("UI_DPI_FORMAT");
    dpi450Button = button(content, "dpi450Button", {280, 92, 58, 26}, QString::number(450), true, dpi.arg(450));
    dpi900Button = button(content, "dpi900Button", {344, 92, 58, 26}, QString::number(900), true, dpi.arg(900));
    dpi1800Button = button(content, "dpi1800Button", {408, 92, 58, 26}, QString::number(1800), true, dpi.arg(1800));
    dpi3500Button = button(content, "dpi3500Button", {472, 92, 58, 26}, QString::number(3500), true, dpi.arg(3500));
    heading(content, "UI_POLLING_RATE", {284, 130});
    const QString hz = text("UI_HZ_FORMAT");
    pollRate125HzButton = button(content, "pollRate125HzButton", {280, 156, 58, 26}, QString::number(125), true, hz.arg(125));
    pollRate500HzButton = button(content, "pollRate500HzButton", {344, 156, 58, 26}, QString::number(500), true, hz.arg(500));
    pollRate1000HzButton = button(content, "pollRate1000HzButton", {408, 156, 58, 26}, QString::number(1000), true, hz.arg(1000));

    // Profile, hand and lights.
    heading(content, "UI_PROFILE", {284, 226});
    QPushButton** profiles[] = {&profile1Button, &profile2Button, &profile3Button, &profile4Button, &profile5Button};
    for (int i = 0; i < 5; ++i) {
        const QByteArray name = "profile" + QByteArray::number(i + 1) + "Button";
        *profiles[i] = button(content, name.constData(), {280 + i * 46, 252, 40, 26}, QString::number(i + 1), true,
                              text("UI_PROFILE_FORMAT").arg(i + 1));
    }
    profileHolderField = place<QLabel>(content, "profileHolderField", {350, 224, 180, 20}, text("UI_PROFILE_HELD_BY"));
    profileHolderField->setProperty("role", "secondary");
    profileHolderField->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    heading(content, "UI_HAND", {284, 290});
    rightHandedButton = button(content, "rightHandedButton", {280, 316, 112, 26}, text("UI_HAND_RIGHT"), true);
    leftHandedButton = button(content, "leftHandedButton", {398, 316, 112, 26}, text("UI_HAND_LEFT"), true);
    heading(content, "UI_LIGHTS", {284, 354});
    scrollButtonButton = checkBox(content, "scrollButtonButton", {280, 380, 110, 20}, "UI_WHEEL_LIGHT");
    glowLogoButton = checkBox(content, "glowLogoButton", {398, 380, 110, 20}, "UI_LOGO_LIGHT");

    // Pointer and wheel: sensitivities 1 to 10 in tenths; acceleration 0 to 5.5 in hundredths
    // (the agent's acceleration step stays within its ten steps below 50/9); the wheel factor 1
    // to 20; the double-click speed 0 to 10 in the whole steps the system's table has.
    heading(content, "UI_SENSITIVITY", {584, 66});
    fSliderSensitivity = slider(content, "fSliderSensitivity", {576, 86, kBarSliderWidth, kBarSliderHeight}, "UI_SENSITIVITY", 1, 10, 10,
                                kBarKnobInset);
    fOTFSOnScreenOn = checkBox(content, "fOTFSOnScreenOn", {580, 120, 210, 18}, "UI_OTFS_ON_SCREEN");
    fMasterAccelOn = checkBox(content, "fMasterAccelOn", {580, 146, 210, 18}, "UI_ACCELERATION");
    fMasterAccel = slider(content, "fMasterAccel", {576, 164, kBarSliderWidth, kBarSliderHeight}, "UI_ACCELERATION", 0, 5.5, 100,
                          kBarKnobInset);
    fMasterSensitivityOn = checkBox(content, "fMasterSensitivityOn", {580, 202, 210, 18}, "UI_SEPARATE_XY");
    fMasterSensitivityX = slider(content, "fMasterSensitivityX", {576, 220, kBarSliderWidth, kBarSliderHeight}, "UI_SENSITIVITY_X", 1,
                                 10, 10, kBarKnobInset);
    fMasterSensitivityY = slider(content, "fMasterSensitivityY", {576, 250, kBarSliderWidth, kBarSliderHeight}, "UI_SENSITIVITY_Y", 1,
                                 10, 10, kBarKnobInset);
    heading(content, "UI_WHEEL_SPEED", {584, 292});
    fScrollSpeed = slider(content, "fScrollSpeed", {584, 316, kSegmentSliderWidth, kSegmentSliderHeight}, "UI_WHEEL_SPEED", 1, 20, 1, 0);
    heading(content, "UI_DBL_CLICK_SPEED", {584, 344});
    fDblClickSpeed =
        slider(content, "fDblClickSpeed", {584, 368, kSegmentSliderWidth, kSegmentSliderHeight}, "UI_DBL_CLICK_SPEED", 0, 10, 1, 0);
    fDblClickMovie = place<CustomMovieView>(content, "fDblClickMovie", {752, 340, 44, 44}, text("UI_DBL_CLICK_TEST"));
    fDblClickMovie->setScaledContents(true);

    // Header and footer.
    applicationsButton = button(content, "applicationsButton", {480, 10, 100, 24}, text("UI_APPLICATIONS"));
    configSettingsButton = button(content, "configSettingsButton", {584, 10, 100, 24}, text("UI_CONFIGURATIONS"));
    updateFirmwareButton = button(content, "updateFirmwareButton", {688, 10, 70, 24}, text("UI_FIRMWARE"));
    getHelpButton = button(content, "getHelpButton", {762, 10, 42, 24}, text("UI_HELP"));
    driverVersionField = place<QLabel>(content, "driverVersionField", {24, 446, 140, 20}, text("UI_DRIVER_VERSION"));
    firmwareVersionField = place<QLabel>(content, "firmwareVersionField", {168, 446, 140, 20}, text("UI_FIRMWARE_VERSION"));
    for (QLabel* field : {driverVersionField, firmwareVersionField}) field->setProperty("role", "secondary");
    statusLine = place<QLabel>(content, "statusLine", {24, 438, 292, 40}, text("UI_STATUS"));
    statusLine->setProperty("role", "status");
    statusLine->setWordWrap(true);
    statusLine->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    statusLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusLine->hide();
    cancelButton = button(content, "cancelButton", {580, 442, 72, 28}, text("UI_CANCEL"));
    applyButton = button(content, "applyButton", {656, 442, 72, 28}, text("UI_APPLY"));
    okButton = button(content, "okButton", {732, 442, 72, 28}, text("UI_OK"));
    okButton->setProperty("role", "default");

    // The left panes' toggles; the second position's pair lies under the first, and the
    // controller shows whichever the panes' state calls for.
    extraSensitivityPaneButton =
        button(content, "extraSensitivityPaneButton", {320, 442, 120, 28}, text("UI_SENSITIVITY_PANE"), true);
    extraSettingsPaneButton = button(content, "extraSettingsPaneButton", {444, 442, 120, 28}, text("UI_ADV_SETTINGS_PANE"), true);
    sensitivityPaneButton = button(content, "sensitivityPaneButton", {320, 442, 120, 28}, text("UI_SENSITIVITY_PANE"), true);
    advSettingsPaneButton = button(content, "advSettingsPaneButton", {444, 442, 120, 28}, text("UI_ADV_SETTINGS_PANE"), true);

    // The control pane on the left and the advanced-function pane on the right, whose menu
    // fields sit in its middle well with the view their menus open in below them.
    leftDrawer = new Drawer(this, Drawer::Edge::Left, {180, 399});
    leftDrawer->setObjectName(QStringLiteral("leftDrawer"));
    leftDrawer->contentView()->setBackGroundImage(QStringLiteral("SwiftcrestControlPane.tiff"), false);
    leftDrawer->setTopOffset(20);
    // The left panes explain what the settings beside them do, one note per well of their art.
    struct Note {
        const char* heading;
        const char* body;
        int top;
        int height;
    };
    auto notes = [](Drawer* drawer, const char* paneTitle, int width, std::initializer_list<Note> list) {
        // In a holder of their own, hidden while the pane shows only its edge.
        auto* panel = new QWidget(drawer->contentArea());
        panel->setObjectName(QStringLiteral("paneNotes"));
        panel->setGeometry(0, 0, 180, 399);
        // The pane's name in its header band, as the advanced-function pane has.
        auto* header = new QLabel(text(paneTitle), panel);
        header->setProperty("role", "heading");
        header->setGeometry(22, 10, width, 20);
        for (const Note& note : list) {
            auto* title = new QLabel(text(note.heading), panel);
            title->setProperty("role", "heading");
            title->setGeometry(18, note.top + 6, width, 18);
            auto* words = new QLabel(text(note.body), panel);
            words->setProperty("role", "secondary");
            words->setWordWrap(true);
            words->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            words->setGeometry(18, note.top + 26, width, note.height - 32);
        }
    };
    notes(leftDrawer, "UI_PANE_NOTES_POINTER", 132,
          {{"UI_PANE_OTFS", "UI_PANE_OTFS_TEXT", 48, 158}, {"UI_PANE_POINTER", "UI_PANE_POINTER_TEXT", 221, 160}});
    leftleftDrawer = new Drawer(this, Drawer::Edge::Left, {180, 399});
    leftleftDrawer->setObjectName(QStringLiteral("leftleftDrawer"));
    leftleftDrawer->contentView()->setBackGroundImage(QStringLiteral("SwiftcrestAdvSetPane.tiff"), false);
    leftleftDrawer->setTopOffset(20);
    // Beside the sensitivity pane's edge only the first 140 points of this pane show.
    notes(leftleftDrawer, "UI_PANE_NOTES_SETTINGS", 104,
          {{"UI_PANE_DEVICE", "UI_PANE_DEVICE_TEXT", 48, 102}, {"UI_PANE_LIGHTS", "UI_PANE_LIGHTS_TEXT", 163, 102},
           {"UI_PANE_PROFILES", "UI_PANE_PROFILES_TEXT", 279, 102}});
    rightDrawer = new Drawer(this, Drawer::Edge::Right, {217, 399});
    rightDrawer->setObjectName(QStringLiteral("rightDrawer"));
    rightDrawer->contentView()->setBackGroundImage(QStringLiteral("SwiftcrestAdvFuncPane.tiff"), true);
    rightDrawer->setTopOffset(20);
    QWidget* pane = rightDrawer->contentArea();
    fDrawerMenuView = place<AMenuView>(pane, "fDrawerMenuView", {30, 256, 137, 103}, text("UI_COMMANDS"));
    fAF1Text = labelField(pane, "fAF1Text", {30, 176, 154, 20}, "UI_BASIC_COMMANDS");
    fAF2Text = labelField(pane, "fAF2Text", {30, 204, 154, 20}, "UI_ADVANCED_COMMANDS");
    fAF3Text = labelField(pane, "fAF3Text", {30, 232, 154, 20}, "UI_MEDIA_FUNCTIONS");
    fSKText = labelField(pane, "fSKText", {30, 292, 154, 20}, "UI_SPECIAL_KEYS");

    auto* paneTitle = new QLabel(text("UI_ADV_FUNC_PANE"), pane);
    paneTitle->setProperty("role", "heading");
    // Right of the header's accent bar.
    paneTitle->setGeometry(32, 10, 110, 20);
    advFuncPaneButton = button(pane, "advFuncPaneButton", {138, 9, 48, 22}, text("UI_ADV_FUNC_DONE"));
    singleKeyButton = button(pane, "singleKeyButton", {28, 52, 76, 22}, text("UI_SINGLE_KEY"), true);
    macroAddButton = button(pane, "macroAddButton", {108, 52, 76, 22}, text("UI_MACRO"), true);
    // The recorded keys, wrapped and scrolled: a long macro shows whole.
    keyEntryScroll = place<QScrollArea>(pane, "keyEntryScroll", {28, 77, 156, 32}, text("UI_RECORDED_KEYS"));
    keyEntryScroll->setProperty("role", "keys");
    keyEntryScroll->setFocusPolicy(Qt::NoFocus);
    keyEntryScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    keyEntryScroll->setVerticalScrollBar(new SCScroller);
    keyEntryScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    keyEntryScroll->setWidgetResizable(true);
    keyEntryScroll->viewport()->setAutoFillBackground(false);
    keyEntryField = new QLabel;
    keyEntryField->setObjectName(QStringLiteral("keyEntryField"));
    keyEntryField->setAccessibleName(text("UI_RECORDED_KEYS"));
    keyEntryField->setProperty("role", "keys");
    keyEntryField->setTextFormat(Qt::PlainText);
    keyEntryField->setWordWrap(true);
    keyEntryField->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    keyEntryScroll->setWidget(keyEntryField);
    MenuAccessibility::mark(keyEntryField, MenuAccessibility::Kind::keyField);
    otfsButton = checkBox(pane, "otfsButton", {28, 108, 156, 18}, "UI_MACRO_OTFS");
    macroDelayField = place<QLineEdit>(pane, "macroDelayField", {28, 127, 60, 20}, text("UI_DELAY_MS"));
    macroDelayField->setPlaceholderText(QStringLiteral("ms"));
    macroDelayField->setText(QStringLiteral("100"));
    macroDelayField->setValidator(new QIntValidator(0, 999999, macroDelayField));
    insertDelayButton = button(pane, "insertDelayButton", {92, 126, 92, 22}, text("UI_INSERT_DELAY"));
    fSpecialKeyDownButton = button(pane, "fSpecialKeyDownButton", {30, 318, 74, 22}, text("UI_KEY_DOWN"));
    fSpecialKeyUpButton = button(pane, "fSpecialKeyUpButton", {108, 318, 76, 22}, text("UI_KEY_UP"));
    connect(fSpecialKeyDownButton, &QPushButton::clicked, this, &KeyInputWindow::hitKeyDown);
    connect(fSpecialKeyUpButton, &QPushButton::clicked, this, &KeyInputWindow::hitKeyUp);
    setTextBox(keyEntryField);
    // The latest keys stay in sight.
    connect(this, &KeyInputWindow::textShown, keyEntryScroll, [this] {
        keyEntryField->adjustSize();
        keyEntryScroll->verticalScrollBar()->setValue(keyEntryScroll->verticalScrollBar()->maximum());
    });

    // The arrow keys move within each group of which one button is on.
    new GroupArrows(this, {profile1Button, profile2Button, profile3Button, profile4Button, profile5Button});
    new GroupArrows(this, {dpi450Button, dpi900Button, dpi1800Button, dpi3500Button});
    new GroupArrows(this, {pollRate125HzButton, pollRate500HzButton, pollRate1000HzButton});
    new GroupArrows(this, {rightHandedButton, leftHandedButton});
    new GroupArrows(this, {singleKeyButton, macroAddButton});
    orderTabStops();
}

void MainWindow::layoutInputLabels(bool leftHanded)
{
    for (const InputLabel& label : kInputLabels) {
        auto* field = findChild<QLabel*>(QString::fromLatin1(label.name));
        QRect frame = label.frame;
        if (leftHanded) frame.moveLeft(2 * kMouseAxisX - frame.right() - 1);
        field->setGeometry(frame);
    }
}

void MainWindow::orderTabStops()
{
    // In reading order: the header, the profile and the mouse's own settings, the inputs (and
    // the assignment pane while it is open), the pointer settings, the panes, and the answers.
    const std::vector<QWidget*> order = {
        applicationsButton, configSettingsButton, updateFirmwareButton, getHelpButton,
        profile1Button, profile2Button, profile3Button, profile4Button, profile5Button,
        dpi450Button, dpi900Button, dpi1800Button, dpi3500Button,
        pollRate125HzButton, pollRate500HzButton, pollRate1000HzButton,
        rightHandedButton, leftHandedButton, scrollButtonButton, glowLogoButton,
        fW1Text, fB1Text, fB2Text, fB3Text, fW2Text, fB4Text, fB5Text,
        advFuncPaneButton, singleKeyButton, macroAddButton, keyEntryField, otfsButton, macroDelayField, insertDelayButton,
        fAF1Text, fAF2Text, fAF3Text, fSKText, fSpecialKeyDownButton, fSpecialKeyUpButton,
        fSliderSensitivity, fOTFSOnScreenOn, fMasterAccelOn, fMasterAccel, fMasterSensitivityOn, fMasterSensitivityX,
        fMasterSensitivityY, fScrollSpeed, fDblClickSpeed,
        sensitivityPaneButton, extraSensitivityPaneButton, advSettingsPaneButton, extraSettingsPaneButton,
        cancelButton, applyButton, okButton,
    };
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}
