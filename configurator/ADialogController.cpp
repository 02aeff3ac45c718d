/*
 * Builds the configurator's seven dialogs once: startup, configuration, applications, resolution
 * editor, profile editor, confirmation and click warning. Each doOpen method first loads the
 * dialog's controls from the preferences. It then calls runModal, which centres the window over
 * whatever lies below it and blocks in a nested event loop. The loop ends when a button handler
 * calls endModal with OK or Cancel, and the window is then hidden for reuse. fRuns is the stack of
 * running dialogs; the event filter turns Escape, Return and closing the window into clicks on the
 * dialog's escape or default button. The configuration dialog opens file sheets without blocking,
 * and the two editors write their choice into the current mapping.
 */
#include "ADialogController.h"

#include "APrefsController.h"
#include "ButtonMapping.h"
#include "ClickWarnView.h"
#include "ApplicationsView.h"
#include "ConfigView.h"
#include "common/ApplicationRules.h"
#include "ConfigurationHost.h"
#include "ConfirmView.h"
#include "CustomWindow.h"
#include "Resources.h"
#include "SettingsView.h"
#include "StartupView.h"
#include "SwitchView.h"
#include "common/MappingData.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QKeyEvent>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <string>

namespace {

// The dialogs' controls in the main window's look: light text on the dark body, green for what
// is chosen and for the default button; the message line green when something worked, amber
// when it did not.
constexpr const char* kStyleSheet = R"(
QLabel { color: #d8dbe2; font-size: 9pt; }
QLabel[role="title"] { font-size: 10pt; font-weight: bold; }
QLabel[role="secondary"] { color: #8a909c; font-size: 8pt; }
QLabel[role="done"] { color: #1fb500; font-size: 8pt; }
QLabel[role="failed"] { color: #f0b429; font-size: 8pt; }
QPushButton {
    color: #d8dbe2; font-size: 9pt; padding: 0 6px;
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #2e323c, stop: 1 #23262e);
    border: 1px solid #3a3e49; border-radius: 5px;
}
QPushButton:hover { border-color: #4f5563; }
QPushButton:pressed { background: #1b1d23; }
QPushButton:checked { color: #d8dbe2; font-weight: bold; background: #00780f; border-color: #1fb500; }
QPushButton:disabled { color: #5a606e; }
QPushButton[role="default"] { border-color: #1fb500; }
QPushButton[role="default"]:disabled { border-color: #3a3e49; }
QPushButton:focus { border: 2px solid #1fb500; padding: 0 5px; }
QCheckBox { color: #d8dbe2; font-size: 9pt; spacing: 6px; border: 1px solid transparent; border-radius: 4px; }
QCheckBox:focus { border-color: #1fb500; }
QCheckBox::indicator {
    width: 11px; height: 11px; border: 1px solid #4f5563; border-radius: 3px; background: #101216;
}
QCheckBox::indicator:checked { background: #1fb500; border-color: #1fb500; }
QTreeWidget, QComboBox, QComboBox QAbstractItemView {
    color: #d8dbe2; font-size: 9pt; background: #101216; border: 1px solid #3a3e49; border-radius: 4px;
    selection-background-color: #00780f; selection-color: #ffffff;
}
QComboBox { padding: 0 6px; }
QComboBox:focus, QTreeWidget:focus { border-color: #4f5563; }
QHeaderView::section {
    color: #8a909c; font-size: 8pt; background: #1d2026; border: none; border-bottom: 1px solid #3a3e49; padding: 2px 6px;
}
)";

// Every dialog's background: a 36 high header with the glyph at its left, a well from 52 down
// to 52 above the bottom, and the button row's line 40 above the bottom.
constexpr int kMargin = 16;
// The title label starts here, clear of the glyph at the left of the header.
constexpr int kTitleLeft = 40;
// The top of the well; each dialog's texts and controls start a few pixels below it.
constexpr int kWellTop = 52;
// Width, height and spacing of the buttons in every button row.
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;
constexpr int kButtonGap = 8;

// Every visible string is looked up in the localized resources by its Latin-1 key.
QString text(const char* key) { return Resources::localizedString(QString::fromLatin1(key)); }

template <typename Control>
Control* place(QWidget* parent, const char* name, QRect frame, const QString& accessibleName)
{
    // The control becomes a child of `parent`, which owns it and deletes it along with itself.
    auto* control = new Control(parent);
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(frame);
    control->setAccessibleName(accessibleName);
    return control;
}

QPushButton* button(QWidget* parent, const char* name, QRect frame, const QString& title, bool checkable = false,
                    const QString& accessibleName = QString())
{
    // Buttons with short titles, such as the profile buttons titled "1", are given a fuller
    // accessible name; the rest use their title.
    auto* b = place<QPushButton>(parent, name, frame, accessibleName.isEmpty() ? title : accessibleName);
    b->setText(title);
    b->setCheckable(checkable);
    // Return clicks the button that has the keyboard focus, as in any dialog.
    b->setAutoDefault(true);
    return b;
}

// The button row: right-aligned, in the order given (left to right), on the background `view`.
std::vector<QPushButton*> buttonRow(QWidget* view, std::initializer_list<std::pair<const char*, const char*>> buttons)
{
    std::vector<QPushButton*> row;
    const int count = static_cast<int>(buttons.size());
    // For example, three buttons on a 400 wide view start at x = 400-16-240-16 = 128. They sit at
    // 128, 216 and 304, and the last ends at 384, 16 from the right edge.
    int x = view->width() - kMargin - count * kButtonWidth - (count - 1) * kButtonGap;
    // A 24 high button at height-32 sits 8 below the line drawn 40 above the bottom and ends 8
    // above the bottom.
    const int y = view->height() - 32;
    for (const auto& [name, key] : buttons) {
        row.push_back(button(view, name, {x, y, kButtonWidth, kButtonHeight}, text(key)));
        x += kButtonWidth + kButtonGap;
    }
    return row;
}

QLabel* message(QWidget* view, const char* name, QRect frame, const char* key)
{
    // One localized key gives both the label's text and its accessible name.
    auto* label = place<QLabel>(view, name, frame, text(key));
    label->setText(text(key));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QLabel* secondary(QWidget* view, QRect frame, const char* key)
{
    auto* label = new QLabel(text(key), view);
    // The "role" property selects the stylesheet's QLabel[role="secondary"] rule: smaller text in
    // a grey tone.
    label->setProperty("role", "secondary");
    label->setGeometry(frame);
    return label;
}

// The integer at the start of a text, as the text's integer value: leading blanks and a sign
// allowed, 0 when there is no number, the nearest limit when it does not fit.
int integerValue(const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    // std::from_chars accepts a leading '-' but not a '+', so a plus sign is stepped over here.
    if (at < text.size() && text[at] == '+') ++at;
    long long value = 0;
    const char* first = text.data() + at;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // Too many digits for long long: the sign chooses the limit. For example,
    // "-99999999999999999999" gives INT_MIN.
    if (error == std::errc::result_out_of_range) return (first < last && *first == '-') ? INT_MIN : INT_MAX;
    // No digits at the start, as in "abc" or "", give 0.
    if (error != std::errc()) return 0;
    // Digits stop at the first other character; for example, " +42x" gives 42. A long long beyond
    // int is clamped, so "99999999999" gives INT_MAX.
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// The "code" property is set on every editor choice in setupDialogs.
int choiceCode(const QAbstractButton* choice) { return choice->property("code").toInt(); }

// Turns every choice off, then on the one whose code is `code`; false when none has it.
bool showChoice(QButtonGroup* choices, int code)
{
    // Exclusivity is switched off during the pass, because an exclusive group will not uncheck its
    // checked button.
    choices->setExclusive(false);
    bool shown = false;
    for (QAbstractButton* choice : choices->buttons()) {
        const bool on = choiceCode(choice) == code;
        choice->setChecked(on);
        shown = shown || on;
    }
    // Exclusivity is switched back on, so the user's clicks keep exactly one choice checked.
    choices->setExclusive(true);
    return shown;
}

// Qt's file panel in the configurator's dark colours (its own widgets are not styled by ours).
QPalette sheetPalette()
{
    // The same colours as kStyleSheet: dark bodies, light text, and green for the selection.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x23, 0x26, 0x2e));
    palette.setColor(QPalette::WindowText, QColor(0xd8, 0xdb, 0xe2));
    palette.setColor(QPalette::Base, QColor(0x16, 0x18, 0x1d));
    palette.setColor(QPalette::AlternateBase, QColor(0x1d, 0x20, 0x26));
    palette.setColor(QPalette::Text, QColor(0xd8, 0xdb, 0xe2));
    palette.setColor(QPalette::Button, QColor(0x2e, 0x32, 0x3c));
    palette.setColor(QPalette::ButtonText, QColor(0xd8, 0xdb, 0xe2));
    palette.setColor(QPalette::Highlight, QColor(0x00, 0x78, 0x0f));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x90, 0x9c));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x5a, 0x60, 0x6e));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x5a, 0x60, 0x6e));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x5a, 0x60, 0x6e));
    return palette;
}

} // namespace

ADialogController::ADialogController(QWidget* window, ConfigurationHost* host, APrefsController* prefs,
                                     QObject* parent)
    : QObject(parent), mainWindow(window), mainController(host), fPrefsController(prefs)
{
    // Every dialog is built here once and reused on each open.
    setupDialogs();
}

ADialogController::~ADialogController()
{
    // Each pending runModal is made to return Cancel. Its QPointer then finds the controller gone
    // and returns without touching fRuns.
    for (const Run& run : fRuns) run.loop->exit(kDialogCancel);
}

CustomWindow* ADialogController::newDialog(const char* name, const char* titleKey, QWidget* background)
{
    // The window is owned by fWindows and lives as long as the controller.
    auto window = std::make_unique<CustomWindow>();
    window->setObjectName(QString::fromLatin1(name));
    window->setWindowTitle(text(titleKey));
    // Application-modal: while the dialog is shown, the main window and any other window take no
    // input.
    window->setWindowModality(Qt::ApplicationModal);
    // Routes the window's close and key events through eventFilter.
    window->installEventFilter(this);
    // The style goes on the background, not the window: the file panels, children of the
    // configuration window, keep Qt's own look.
    background->setParent(window->contentArea());
    background->setObjectName(QString::fromLatin1(name) + QStringLiteral("Background"));
    background->setStyleSheet(QString::fromLatin1(kStyleSheet));
    // Precondition: `background` is a DialogBackgroundView. Its image's device-independent size
    // fixes the size of both the background and the window's content.
    const QSize size = static_cast<DialogBackgroundView*>(background)->getBackGroundImage().deviceIndependentSize().toSize();
    background->resize(size);
    window->setContentSize(size);
    auto* title = new QLabel(text(titleKey), background);
    title->setProperty("role", "title");
    // The title sits in the 36 high header, from x 40 to 16 short of the right edge.
    title->setGeometry(kTitleLeft, 0, size.width() - kTitleLeft - kMargin, 36);
    CustomWindow* result = window.get();
    fWindows.push_back(std::move(window));
    return result;
}

void ADialogController::setupDialogs()
{
    // Escape answers as the dialog's Cancel (or its only button), Return as its OK (see eventFilter).
    auto keys = [](CustomWindow* window, QPushButton* ok, QPushButton* escape) {
        ok->setProperty("role", "default");
        window->setProperty("defaultButton", QVariant::fromValue<QObject*>(ok));
        window->setProperty("escapeButton", QVariant::fromValue<QObject*>(escape));
    };

    {
        auto* view = new StartupView;
        startupWindow = newDialog("startupWindow", "DIALOG_STARTUP_TITLE", view);
        // 28 from each side, since the width minus 56 leaves the same margin on the right.
        message(view, "fStartupText", {28, kWellTop + 8, view->width() - 56, view->height() - 120}, "DIALOG_STARTUP_TEXT");
        const auto row = buttonRow(view, {{"fStartupCancel", "UI_CANCEL"}, {"fStartupOK", "UI_OK"}});
        fStartupCancel = row[0];
        fStartupOK = row[1];
        connect(fStartupOK, &QPushButton::clicked, this, &ADialogController::doStartupOK);
        connect(fStartupCancel, &QPushButton::clicked, this, &ADialogController::doStartupCancel);
        keys(startupWindow, fStartupOK, fStartupCancel);
    }
    {
        auto* view = new ConfigView;
        configWindow = newDialog("configWindow", "DIALOG_CONFIG_TITLE", view);
        // Two columns with a 12 gap between them. For example, a 400 wide view gives half = 166,
        // so the columns span 28-194 and 206-372; the second starts at 40 + half.
        const int half = (view->width() - 56 - 12) / 2;
        // The four actions are checkable so that the one in progress shows as checked until its
        // sheet or confirmation ends; configActionsOff unchecks the others.
        fConfigLoad = button(view, "fConfigLoad", {28, 62, half, 26}, text("DIALOG_CONFIG_LOAD"), true);
        fConfigSave = button(view, "fConfigSave", {40 + half, 62, half, 26}, text("DIALOG_CONFIG_SAVE"), true);
        fConfigResetAll = button(view, "fConfigResetAll", {28, 96, half, 26}, text("DIALOG_CONFIG_RESET_ALL"), true);
        fConfigResetPro = button(view, "fConfigResetPro", {40 + half, 96, half, 26}, text("DIALOG_CONFIG_RESET_PROFILE"), true);
        fConfigAuto = place<QCheckBox>(view, "fConfigAuto", {28, 130, view->width() - 56, 20}, text("DIALOG_CONFIG_AUTO"));
        fConfigAuto->setText(text("DIALOG_CONFIG_AUTO"));
        fConfigMessage = message(view, "fConfigMessage", {28, 152, view->width() - 56, 32}, "DIALOG_CONFIG_MESSAGE");
        // The message line starts empty; only loads, saves and resets write to it.
        fConfigMessage->clear();
        const auto row =
            buttonRow(view, {{"fConfigCancel", "UI_CANCEL"}, {"fConfigApply", "UI_APPLY"}, {"fConfigOK", "UI_OK"}});
        fConfigCancel = row[0];
        fConfigApply = row[1];
        fConfigOK = row[2];
        connect(fConfigLoad, &QPushButton::clicked, this, &ADialogController::doConfigLoad);
        connect(fConfigSave, &QPushButton::clicked, this, &ADialogController::doConfigSave);
        connect(fConfigResetAll, &QPushButton::clicked, this, &ADialogController::doConfigResetAll);
        connect(fConfigResetPro, &QPushButton::clicked, this, &ADialogController::doConfigResetPro);
        connect(fConfigOK, &QPushButton::clicked, this, &ADialogController::doConfigOK);
        connect(fConfigCancel, &QPushButton::clicked, this, &ADialogController::doConfigCancel);
        connect(fConfigApply, &QPushButton::clicked, this, &ADialogController::doConfigApply);
        keys(configWindow, fConfigOK, fConfigCancel);
    }
    {
        auto* view = new ApplicationsView;
        applicationsWindow = newDialog("applicationsWindow", "DIALOG_APPS_TITLE", view);
        const int inner = view->width() - 56;
        secondary(view, {28, 58, inner, 16}, "DIALOG_APPS_RULES");
        fAppsList = place<QTreeWidget>(view, "fAppsList", {28, 78, inner, 128}, text("DIALOG_APPS_TITLE"));
        fAppsList->setColumnCount(2);
        fAppsList->setHeaderLabels({text("DIALOG_APPS_COLUMN_APP"), text("DIALOG_APPS_COLUMN_PROFILE")});
        fAppsList->setRootIsDecorated(false);
        // The profile column keeps a fixed 70 width, and the application column takes the rest.
        fAppsList->header()->setStretchLastSection(false);
        fAppsList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        fAppsList->header()->resizeSection(1, 70);
        secondary(view, {28, 212, inner, 16}, "DIALOG_APPS_ID");
        // The row is shared with the profile box and Add. The box starts at 28+inner-138, 6 past
        // the end of this combo at 28+inner-144; Add starts at 28+inner-68, 6 past the end of the
        // box.
        fAppsId = place<QComboBox>(view, "fAppsId", {28, 230, inner - 76 - 68, 26}, text("DIALOG_APPS_ID"));
        fAppsId->setEditable(true);
        // Typed identifiers are not added to the list, which holds only the recent applications
        // read on open.
        fAppsId->setInsertPolicy(QComboBox::NoInsert);
        fAppsProfile = place<QComboBox>(view, "fAppsProfile", {28 + inner - 68 - 70, 230, 64, 26}, text("DIALOG_APPS_COLUMN_PROFILE"));
        // Each item's data is its profile number. doAppsAdd reads it with currentData, and
        // doAppsSelected finds it with findData.
        for (int n = 1; n <= 5; ++n) fAppsProfile->addItem(QString::number(n), n);
        fAppsAdd = button(view, "fAppsAdd", {28 + inner - 68, 230, 68, 26}, text("DIALOG_APPS_ADD"));
        fAppsRemove = button(view, "fAppsRemove", {28, 262, 90, 24}, text("DIALOG_APPS_REMOVE"));
        // The note shares the bottom row with Remove; the same label later reports a failed store.
        fAppsMessage = message(view, "fAppsMessage", {126, 258, inner - 98, 34}, "DIALOG_APPS_NOTE");
        fAppsMessage->setProperty("role", "secondary");
        const auto row = buttonRow(view, {{"fAppsCancel", "UI_CANCEL"}, {"fAppsOK", "UI_OK"}});
        fAppsCancel = row[0];
        fAppsOK = row[1];
        connect(fAppsAdd, &QPushButton::clicked, this, &ADialogController::doAppsAdd);
        connect(fAppsRemove, &QPushButton::clicked, this, &ADialogController::doAppsRemove);
        connect(fAppsList, &QTreeWidget::itemSelectionChanged, this, &ADialogController::doAppsSelected);
        // activated fires only on the user's choice, not when doAppsSelected sets the index, so
        // that call does not feed back into doAppsAdd.
        connect(fAppsProfile, &QComboBox::activated, this, &ADialogController::doAppsProfile);
        connect(fAppsOK, &QPushButton::clicked, this, &ADialogController::doAppsOK);
        connect(fAppsCancel, &QPushButton::clicked, this, &ADialogController::doAppsCancel);
        keys(applicationsWindow, fAppsOK, fAppsCancel);
    }

    // The editors: a row of two step choices, then a row of direct choices.
    struct Choice {
        // The member that receives the button once it is made.
        QPushButton** field;
        const char* name;
        QString title;
        QString accessibleName;
        int code;
    };
    auto editor = [&](QWidget* view, QButtonGroup*& group, const char* stepKey, const char* setKey, const char* noteKey,
                      const std::vector<Choice>& steps, const std::vector<Choice>& direct) {
        // The group is owned by the controller and holds every choice of one editor.
        group = new QButtonGroup(this);
        group->setExclusive(true);
        const int inner = view->width() - 56;
        secondary(view, {28, 60, inner, 16}, stepKey);
        // The two step buttons share the inner width, with an 8 gap between them.
        const int stepWidth = (inner - 8) / 2;
        int x = 28;
        for (const Choice& c : steps) {
            *c.field = button(view, c.name, {x, 80, stepWidth, 28}, c.title, true, c.accessibleName);
            x += stepWidth + 8;
        }
        secondary(view, {28, 120, inner, 16}, setKey);
        const int count = static_cast<int>(direct.size());
        // For example, with inner = 344, four choices are (344-18)/4 = 81 wide each, and five are
        // (344-24)/5 = 64.
        const int width = (inner - (count - 1) * 6) / count;
        x = 28;
        for (const Choice& c : direct) {
            *c.field = button(view, c.name, {x, 140, width, 28}, c.title, true, c.accessibleName);
            x += width + 6;
        }
        QLabel* note = secondary(view, {28, 176, inner, 24}, noteKey);
        note->setWordWrap(true);
        // Step and direct choices join one exclusive group, so at most one of either row is
        // checked.
        for (const auto* list : {&steps, &direct}) {
            for (const Choice& c : *list) {
                (*c.field)->setProperty("code", c.code);
                group->addButton(*c.field);
            }
        }
    };
    // Formats the resolution value into the localized label of a direct choice.
    auto dpi = [](int value) { return text("UI_DPI_FORMAT").arg(value); };
    {
        auto* view = new SettingsView;
        settingsWindow = newDialog("settingsWindow", "DIALOG_DPI_TITLE", view);
        editor(view, fDPIChoices, "DIALOG_DPI_STEP", "DIALOG_DPI_SET", "DIALOG_DPI_NOTE",
               {{&fDPIUp, "fDPIUp", text("DIALOG_DPI_UP"), {}, kDPIUp},
                {&fDPIDown, "fDPIDown", text("DIALOG_DPI_DOWN"), {}, kDPIDown}},
               {{&fDPI450, "fDPI450", dpi(450), {}, kDPI450},
                {&fDPI900, "fDPI900", dpi(900), {}, kDPI900},
                {&fDPI1800, "fDPI1800", dpi(1800), {}, kDPI1800},
                {&fDPI3500, "fDPI3500", dpi(3500), {}, kDPI3500}});
        const auto row =
            buttonRow(view, {{"fDPICancel", "UI_CANCEL"}, {"fDPIApply", "UI_APPLY"}, {"fDPIOK", "UI_OK"}});
        fDPICancel = row[0];
        fDPIApply = row[1];
        fDPIOK = row[2];
        connect(fDPIChoices, &QButtonGroup::buttonClicked, this, &ADialogController::doDPIChoice);
        connect(fDPIOK, &QPushButton::clicked, this, &ADialogController::doDPIOK);
        connect(fDPICancel, &QPushButton::clicked, this, &ADialogController::doDPICancel);
        connect(fDPIApply, &QPushButton::clicked, this, &ADialogController::doDPIApply);
        keys(settingsWindow, fDPIOK, fDPICancel);
    }
    {
        auto* view = new SwitchView;
        switchWindow = newDialog("switchWindow", "DIALOG_PRO_TITLE", view);
        auto profile = [](int n) { return text("UI_PROFILE_FORMAT").arg(n); };
        editor(view, fProChoices, "DIALOG_PRO_STEP", "DIALOG_PRO_SET", "DIALOG_PRO_NOTE",
               {{&fProUp, "fProUp", text("DIALOG_PRO_UP"), {}, kProUp},
                {&fProDown, "fProDown", text("DIALOG_PRO_DOWN"), {}, kProDown}},
               {{&fPro1, "fPro1", QStringLiteral("1"), profile(1), kPro1},
                {&fPro2, "fPro2", QStringLiteral("2"), profile(2), kPro1 + 0x100},
                {&fPro3, "fPro3", QStringLiteral("3"), profile(3), kPro1 + 0x200},
                {&fPro4, "fPro4", QStringLiteral("4"), profile(4), kPro1 + 0x300},
                {&fPro5, "fPro5", QStringLiteral("5"), profile(5), kPro1 + 0x400}});
        const auto row =
            buttonRow(view, {{"fProCancel", "UI_CANCEL"}, {"fProApply", "UI_APPLY"}, {"fProOK", "UI_OK"}});
        fProCancel = row[0];
        fProApply = row[1];
        fProOK = row[2];
        connect(fProChoices, &QButtonGroup::buttonClicked, this, &ADialogController::doProChoice);
        connect(fProOK, &QPushButton::clicked, this, &ADialogController::doProOK);
        connect(fProCancel, &QPushButton::clicked, this, &ADialogController::doProCancel);
        connect(fProApply, &QPushButton::clicked, this, &ADialogController::doProApply);
        keys(switchWindow, fProOK, fProCancel);
    }
    {
        auto* view = new ConfirmView;
        confirmWindow = newDialog("confirmWindow", "DIALOG_CONFIRM_TITLE", view);
        message(view, "fConfirmText", {28, kWellTop + 4, view->width() - 56, view->height() - 112}, "DIALOG_CONFIRM_TEXT");
        const auto row = buttonRow(view, {{"fConfirmCancel", "UI_CANCEL"}, {"fConfirmOK", "UI_OK"}});
        fConfirmCancel = row[0];
        fConfirmOK = row[1];
        connect(fConfirmOK, &QPushButton::clicked, this, &ADialogController::doConfirmOK);
        connect(fConfirmCancel, &QPushButton::clicked, this, &ADialogController::doConfirmCancel);
        keys(confirmWindow, fConfirmOK, fConfirmCancel);
    }
    {
        auto* view = new ClickWarnView;
        clickWarnWindow = newDialog("clickWarnWindow", "DIALOG_CLICK_WARN_TITLE", view);
        message(view, "fClickWarnText", {28, kWellTop + 4, view->width() - 56, view->height() - 112},
                "DIALOG_CLICK_WARN_TEXT");
        // The only button answers both Return and Escape, so closing the window confirms the
        // warning.
        fClickWarnOK = buttonRow(view, {{"fClickWarnOK", "UI_OK"}})[0];
        connect(fClickWarnOK, &QPushButton::clicked, this, &ADialogController::doClickWarnOK);
        keys(clickWarnWindow, fClickWarnOK, fClickWarnOK);
    }
}

// ---- running ---------------------------------------------------------------------------------

CustomWindow* ADialogController::activeDialog() const { return fRuns.empty() ? nullptr : fRuns.back().window; }

int ADialogController::runModal(CustomWindow* window)
{
    // A dialog runs once at a time: asked again while it runs, it answers Cancel at once.
    for (const Run& run : fRuns) {
        // Refusing a second run of the same window keeps each window to at most one loop in fRuns.
        if (run.window == window) return kDialogCancel;
    }
    // Over the dialog it was opened from, else over the main window, else mid-screen.
    QWidget* over = fRuns.empty() ? mainWindow : static_cast<QWidget*>(fRuns.back().window);
    QRect area;
    // A visible shadowed window is centred on by its content geometry; other windows by their
    // frame. A hidden or missing window falls back to the primary screen's free area.
    if (auto* shadowed = qobject_cast<ShadowedWindow*>(over); shadowed && shadowed->isVisible()) {
        area = shadowed->contentGeometry();
    } else if (over && over->isVisible()) {
        area = over->frameGeometry();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    const QSize size = window->contentSize();
    // The content is centred on the area. For example, with a centre at (500,400) and a 300x200
    // content, its top-left corner goes to (350,300).
    window->moveContentTo(area.center() - QPoint(size.width() / 2, size.height() / 2));
    // The native window has to exist before windowHandle() returns one to set the transient parent
    // on.
    window->winId(); // makes its native window, to give it a transient parent
    if (over && over->windowHandle()) window->windowHandle()->setTransientParent(over->windowHandle());

    QEventLoop loop;
    // fRuns points at this stack loop, so the entry must be removed before the function returns
    // (done by the erase below).
    fRuns.push_back({window, &loop});
    window->show();
    window->raise();
    window->activateWindow();
    // The keyboard starts on OK, so that Return confirms until the user moves on.
    if (auto* ok = qobject_cast<QWidget*>(window->property("defaultButton").value<QObject*>()); ok && ok->isEnabled()) {
        ok->setFocus(Qt::ActiveWindowFocusReason);
    }
    // Told from inside the run, so that whoever answers finds the loop running.
    QTimer::singleShot(0, this, [this, window] {
        if (activeDialog() == window) emit dialogOpened(window);
    });
    // The pointer turns null if the controller is deleted during exec.
    const QPointer<ADialogController> alive(this);
    const int code = loop.exec(QEventLoop::DialogExec);
    // Deleted while its dialog ran (its destructor ended the run): nothing of it is left to touch.
    if (!alive) return kDialogCancel;
    // The entry is found by its loop rather than taken from the back of the stack, so it is found
    // wherever it sits.
    fRuns.erase(std::find_if(fRuns.begin(), fRuns.end(), [&](const Run& run) { return run.loop == &loop; }));
    // Ended otherwise than by a button (the application quitting): not a confirmation.
    return code == kDialogOK ? kDialogOK : kDialogCancel;
}

void ADialogController::abortModal()
{
    // Every running dialog is asked to end with Cancel.
    for (const Run& run : fRuns) run.loop->exit(kDialogCancel);
}

void ADialogController::endModal(CustomWindow* window, int code)
{
    // Only the run of `window` ends; a window that is not running is left alone.
    for (const Run& run : fRuns) {
        if (run.window == window) run.loop->exit(code);
    }
}

bool ADialogController::eventFilter(QObject* watched, QEvent* event)
{
    // This filter is installed only by newDialog, on CustomWindows.
    auto* window = static_cast<CustomWindow*>(watched);
    const bool running =
        std::any_of(fRuns.begin(), fRuns.end(), [window](const Run& run) { return run.window == window; });
    // Windows that are not running, such as hidden ones, pass every event on untouched.
    if (!running) return QObject::eventFilter(watched, event);
    auto button = [window](const char* which) {
        return qobject_cast<QPushButton*>(window->property(which).value<QObject*>());
    };
    // Closed by the window system: answered as its Escape button would.
    if (event->type() == QEvent::Close) {
        // Ignoring the close keeps the window open. The escape button's handler ends the run, and
        // the doClose method then hides the window.
        event->ignore();
        if (QPushButton* escape = button("escapeButton")) escape->click();
        return true;
    }
    // Keys no control took reach the window: Escape answers Cancel, Return (away from a button)
    // OK.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        QPushButton* answer = nullptr;
        if (key == Qt::Key_Escape) answer = button("escapeButton");
        // Both the main Return key and the keypad's Enter answer OK.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) answer = button("defaultButton");
        if (answer) {
            // A disabled answer still takes the key, so Return on an editor with no choice yet
            // does nothing.
            if (answer->isEnabled()) answer->click();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

int ADialogController::doOpenStartupWindow()
{
    const int code = runModal(startupWindow);
    // The window is hidden only after the run ends, however it ended.
    doCloseStartupWindow();
    return code;
}

int ADialogController::doOpenConfigWindow()
{
    // The box shows the host's auto-save setting and is left unchecked when there is no host.
    fConfigAuto->setChecked(mainController && mainController->getAutoSaveConfig());
    fConfigMessage->clear();
    // No action starts checked.
    configActionsOff(nullptr);
    const int code = runModal(configWindow);
    doCloseConfigWindow();
    return code;
}

int ADialogController::doOpenSettingsWindow()
{
    loadDPIMapping();
    const int code = runModal(settingsWindow);
    doCloseSettingsWindow();
    return code;
}

int ADialogController::doOpenSwitchWindow()
{
    loadProMapping();
    const int code = runModal(switchWindow);
    doCloseSwitchWindow();
    return code;
}

bool ADialogController::doOpenConfirmWindow()
{
    const int code = runModal(confirmWindow);
    doCloseConfirmWindow();
    // Only an OK answer counts as confirmed; Cancel, closing the window and aborted runs all give
    // false.
    return code == kDialogOK;
}

bool ADialogController::doOpenClickWarnWindow()
{
    const int code = runModal(clickWarnWindow);
    doCloseClickWarnWindow();
    return code == kDialogOK;
}

// Closing only hides the window; the dialog and its controls are kept for the next open.
void ADialogController::doCloseStartupWindow() { startupWindow->hide(); }
void ADialogController::doCloseConfigWindow() { configWindow->hide(); }
void ADialogController::doCloseApplicationsWindow() { applicationsWindow->hide(); }
void ADialogController::doCloseSettingsWindow() { settingsWindow->hide(); }
void ADialogController::doCloseSwitchWindow() { switchWindow->hide(); }
void ADialogController::doCloseConfirmWindow() { confirmWindow->hide(); }
void ADialogController::doCloseClickWarnWindow() { clickWarnWindow->hide(); }

void ADialogController::doStartupOK() { endModal(startupWindow, kDialogOK); }
void ADialogController::doStartupCancel() { endModal(startupWindow, kDialogCancel); }
void ADialogController::doConfirmOK() { endModal(confirmWindow, kDialogOK); }
void ADialogController::doConfirmCancel() { endModal(confirmWindow, kDialogCancel); }
void ADialogController::doClickWarnOK() { endModal(clickWarnWindow, kDialogOK); }

// ---- applications dialog ---------------------------------------------------------------------

namespace {

QTreeWidgetItem* ruleRow(const ApplicationRule& rule)
{
    // The profile is also kept as data in column 1, so doAppsOK and doAppsSelected read the number
    // without parsing the text.
    auto* row = new QTreeWidgetItem({QString::fromStdString(rule.application), QString::number(rule.profile)});
    row->setData(1, Qt::UserRole, rule.profile);
    return row;
}

} // namespace

int ADialogController::doOpenApplicationsWindow()
{
    // The list is rebuilt from the stored rules on every open, so edits left by Cancel are gone by
    // the next open.
    fAppsList->clear();
    for (const auto& rule : ReadApplicationRules(StoredDomainValue(kApplicationProfilesKey).get())) {
        fAppsList->addTopLevelItem(ruleRow(rule));
    }
    fAppsId->clear();
    for (const auto& id : ReadRecentApplications(StoredDomainValue(kRecentApplicationsKey).get())) {
        fAppsId->addItem(QString::fromStdString(id));
    }
    // Filling the combo can set its edit text to the first recent item; clearing it leaves the
    // identifier field empty.
    fAppsId->setEditText(QString());
    fAppsProfile->setCurrentIndex(0);
    fAppsMessage->setText(text("DIALOG_APPS_NOTE"));
    fAppsMessage->setProperty("role", "secondary");
    // Remove stays disabled until a row is selected.
    fAppsRemove->setEnabled(false);
    const int code = runModal(applicationsWindow);
    doCloseApplicationsWindow();
    return code;
}

void ADialogController::doAppsAdd()
{
    const QString id = fAppsId->currentText().trimmed();
    // Blank input, or input that is only blanks, adds nothing.
    if (id.isEmpty()) return;
    const int profile = fAppsProfile->currentData().toInt();
    // One rule per application: adding one already listed changes its profile.
    for (int i = 0; i < fAppsList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = fAppsList->topLevelItem(i);
        if (SameApplication(row->text(0).toStdString(), id.toStdString())) {
            row->setText(1, QString::number(profile));
            row->setData(1, Qt::UserRole, profile);
            fAppsList->setCurrentItem(row);
            return;
        }
    }
    // A new rule goes at the end of the list and becomes current, which also fills the fields
    // through doAppsSelected.
    QTreeWidgetItem* row = ruleRow({id.toStdString(), profile});
    fAppsList->addTopLevelItem(row);
    fAppsList->setCurrentItem(row);
}

void ADialogController::doAppsRemove()
{
    // Deleting the item takes it out of the tree; with no current item this deletes nothing.
    delete fAppsList->currentItem();
    // Brings Remove and the fields up to date with whatever is current after the removal.
    doAppsSelected();
}

void ADialogController::doAppsSelected()
{
    QTreeWidgetItem* row = fAppsList->currentItem();
    // Remove is enabled only for a row that is both current and selected.
    fAppsRemove->setEnabled(row != nullptr && row->isSelected());
    if (!row || !row->isSelected()) return;
    fAppsId->setEditText(row->text(0));
    // Sets the profile box to the item whose data equals the rule's profile number.
    fAppsProfile->setCurrentIndex(fAppsProfile->findData(row->data(1, Qt::UserRole)));
}

void ADialogController::doAppsProfile()
{
    // A profile chosen for the selected rule's application changes that rule at once.
    QTreeWidgetItem* row = fAppsList->currentItem();
    // The typed identifier must match the selected row. Otherwise the profile choice waits for
    // Add, so a half-typed new rule does not overwrite the selected one.
    if (row && row->isSelected() && SameApplication(row->text(0).toStdString(), fAppsId->currentText().trimmed().toStdString())) {
        doAppsAdd();
    }
}

void ADialogController::doAppsOK()
{
    // Rules are stored in the order the list shows them.
    std::vector<ApplicationRule> rules;
    for (int i = 0; i < fAppsList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = fAppsList->topLevelItem(i);
        rules.push_back({row->text(0).toStdString(), row->data(1, Qt::UserRole).toInt()});
    }
    // When the store fails, the message turns amber and the dialog stays open, so the edits are
    // not lost.
    if (!StoreApplicationRules(rules)) {
        fAppsMessage->setText(text("DIALOG_APPS_NOT_STORED"));
        fAppsMessage->setProperty("role", "failed");
        fAppsMessage->style()->polish(fAppsMessage);
        return;
    }
    endModal(applicationsWindow, kDialogOK);
}

void ADialogController::doAppsCancel() { endModal(applicationsWindow, kDialogCancel); }

// ---- configuration dialog --------------------------------------------------------------------

void ADialogController::configActionsOff(QAbstractButton* keep)
{
    // Unchecks every action except `keep`; passing nullptr unchecks them all.
    for (QPushButton* action : {fConfigLoad, fConfigSave, fConfigResetAll, fConfigResetPro}) {
        if (action != keep) action->setChecked(false);
    }
}

void ADialogController::showConfigMessage(const QString& text, bool failed)
{
    // "done" is drawn green and "failed" amber.
    fConfigMessage->setProperty("role", failed ? "failed" : "done");
    // A dynamic property takes effect in the style only when the style is applied again.
    fConfigMessage->style()->unpolish(fConfigMessage);
    fConfigMessage->style()->polish(fConfigMessage);
    fConfigMessage->setText(text);
}

QFileDialog* ADialogController::newSheet(bool forSaving)
{
    // Qt's own panel, not the desktop's, so that it is a sheet of this dialog and tests can
    // answer it; no starting folder or name, and no file type imposed.
    auto* sheet = new QFileDialog(configWindow, text(forSaving ? "DIALOG_CONFIG_SAVE_PANEL" : "DIALOG_CONFIG_LOAD_PANEL"));
    sheet->setObjectName(QStringLiteral("configSheet"));
    sheet->setOption(QFileDialog::DontUseNativeDialog);
    sheet->setAcceptMode(forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    sheet->setFileMode(forSaving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Window-modal: only the configuration dialog is blocked while the sheet is open.
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setPalette(sheetPalette());
    // Configurations first, any file for one saved under another name.
    sheet->setNameFilters({text("DIALOG_CONFIG_FILTER"), text("DIALOG_ALL_FILES_FILTER")});
    sheet->setViewMode(QFileDialog::Detail);
    // Wide enough for names, sizes, types and dates side by side, and never past the screen.
    QSize size(820, 480);
    // The size is capped at 90% of the free screen. For example, a 1280x720 screen caps it at
    // 1152x648 and keeps 820x480, while an 800x600 screen gives 720x480.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) size = size.boundedTo(screen->availableSize() * 0.9);
    sheet->resize(size);
    // Sizes, types and dates whole; the name takes the rest.
    if (auto* list = sheet->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    // fSheet holds the open sheet until its finished handler clears it.
    fSheet = sheet;
    return sheet;
}

void ADialogController::doConfigLoad()
{
    configActionsOff(fConfigLoad);
    fConfigLoad->setChecked(true);
    QFileDialog* sheet = newSheet(false);
    // The sheet travels in the capture, so the handler deals with this sheet even if fSheet has
    // changed.
    connect(sheet, &QFileDialog::finished, this, [this, sheet](int result) { didConfigLoadSheet(sheet, result); });
    // open() returns at once; the result arrives through finished.
    sheet->open();
    emit sheetOpened(sheet);
}

void ADialogController::doConfigSave()
{
    configActionsOff(fConfigSave);
    fConfigSave->setChecked(true);
    QFileDialog* sheet = newSheet(true);
    connect(sheet, &QFileDialog::finished, this, [this, sheet](int result) { didConfigSaveSheet(sheet, result); });
    sheet->open();
    emit sheetOpened(sheet);
}

void ADialogController::didConfigLoadSheet(QFileDialog* sheet, int returnCode)
{
    sheet->hide();
    // The path is read before deleteLater, while the sheet certainly still exists. With nothing
    // chosen it is empty.
    const QString path = sheet->selectedFiles().value(0);
    // deleteLater is used because this runs from within the sheet's own finished signal.
    sheet->deleteLater();
    fSheet = nullptr;
    if (returnCode == QDialog::Accepted && !path.isEmpty()) {
        const QString name = QFileInfo(path).fileName();
        std::string error;
        // The file is checked before anything changes; one that is not a configuration (not a
        // property list, not a dictionary, keys missing or of the wrong type) changes nothing.
        if (fPrefsController && fPrefsController->loadConfigFile(path.toStdString(), error)) {
            // The main window's controls are rebuilt from the settings just loaded.
            if (mainController) mainController->setupControls();
            fConfigMessage->setToolTip(QString());
            // A failed store takes priority over "loaded", so the user sees that the file was not
            // kept.
            if (!showStoreFailure()) showConfigMessage(text("DIALOG_CONFIG_LOADED").arg(name), false);
        } else {
            qWarning("configuration not loaded: %s", error.c_str());
            // The tooltip carries the loader's reason, and the line carries the short message.
            fConfigMessage->setToolTip(QString::fromStdString(error));
            showConfigMessage(text("DIALOG_CONFIG_NOT_LOADED").arg(name), true);
        }
    }
    // The Load button is unchecked however the sheet ended, including Cancel.
    fConfigLoad->setChecked(false);
}

void ADialogController::didConfigSaveSheet(QFileDialog* sheet, int returnCode)
{
    sheet->hide();
    const QString path = sheet->selectedFiles().value(0);
    sheet->deleteLater();
    fSheet = nullptr;
    if (returnCode == QDialog::Accepted && !path.isEmpty()) {
        const QString name = QFileInfo(path).fileName();
        std::string error;
        // On success the tooltip is cleared, so it no longer shows an earlier failure.
        if (fPrefsController && fPrefsController->saveConfigFile(path.toStdString(), error)) {
            fConfigMessage->setToolTip(QString());
            showConfigMessage(text("DIALOG_CONFIG_SAVED").arg(name), false);
        } else {
            qWarning("configuration not saved: %s", error.c_str());
            fConfigMessage->setToolTip(QString::fromStdString(error));
            showConfigMessage(text("DIALOG_CONFIG_NOT_SAVED").arg(name), true);
        }
    }
    fConfigSave->setChecked(false);
}

// A load or reset that the preference file could not take is shown as such, not as done: the
// window shows the new settings, which are stored with the next store that succeeds.
bool ADialogController::showStoreFailure()
{
    // Precondition: fPrefsController is set; each caller checks it first.
    if (!fPrefsController->storeFailed()) return false;
    showConfigMessage(text("DIALOG_CONFIG_NOT_STORED"), true);
    return true;
}

void ADialogController::doConfigResetAll()
{
    configActionsOff(fConfigResetAll);
    fConfigResetAll->setChecked(true);
    // The confirmation runs nested over this dialog, and Reset All stays checked until it is
    // answered.
    if (doOpenConfirmWindow() && fPrefsController) {
        fPrefsController->resetConfig();
        if (mainController) mainController->setupControls();
        if (!showStoreFailure()) showConfigMessage(text("DIALOG_CONFIG_RESET_ALL_DONE"), false);
    }
    fConfigResetAll->setChecked(false);
}

void ADialogController::doConfigResetPro()
{
    configActionsOff(fConfigResetPro);
    fConfigResetPro->setChecked(true);
    if (doOpenConfirmWindow() && fPrefsController) {
        // Only the current profile's settings are reset.
        fPrefsController->resetCurrentProfile();
        if (mainController) mainController->setupControls();
        if (!showStoreFailure()) {
            // The message names the profile that was reset.
            showConfigMessage(text("DIALOG_CONFIG_RESET_PROFILE_DONE").arg(fPrefsController->currentProfile()), false);
        }
    }
    fConfigResetPro->setChecked(false);
}

void ADialogController::doConfigOK()
{
    configActionsOff(nullptr);
    // endModal only tells the loop to exit. The auto-save setting below is still applied before
    // runModal returns.
    endModal(configWindow, kDialogOK);
    if (mainController) mainController->setAutoSaveConfig(fConfigAuto->isChecked());
}

void ADialogController::doConfigCancel()
{
    // Cancel leaves the auto-save setting as it was; the box is reloaded on the next open.
    configActionsOff(nullptr);
    endModal(configWindow, kDialogCancel);
}

void ADialogController::doConfigApply()
{
    configActionsOff(nullptr);
    // Apply stores the auto-save choice but keeps the dialog open.
    if (mainController) mainController->setAutoSaveConfig(fConfigAuto->isChecked());
}

// ---- resolution and profile editors ----------------------------------------------------------

namespace {

// The aux text's integer value, 0 without one.
int auxValue(const ButtonMapping& mapping)
{
    // The aux text is read with the lenient integerValue, so text without a number counts as 0.
    const auto& aux = mapping.auxData();
    return aux ? integerValue(*aux) : 0;
}

// The record becomes an assignment of `mapType` with `code` as its aux text; false, and the record
// as it was, when that would leave no input with the click.
bool storeChoice(APrefsController& prefs, int mapType, int code)
{
    ButtonMapping& mapping = prefs.currentMapping();
    // isValidMapType is asked only when the type would change; keeping the same type only replaces
    // the aux text.
    if (mapping.mapType() != mapType && !prefs.isValidMapType(mapType, &mapping)) return false;
    mapping.setMapType(mapType);
    // The chosen code is stored as decimal text in the aux data.
    mapping.setAuxData(std::to_string(code));
    return true;
}

} // namespace

void ADialogController::loadDPIMapping()
{
    // Without preferences, the editor starts from 0.
    fDPISetting = fPrefsController ? auxValue(fPrefsController->currentMapping()) : 0;
    // Without a choice yet the editor shows 1800 dpi, and OK stores what it shows.
    const bool shown = showChoice(fDPIChoices, fDPISetting == 0 ? kDPI1800 : fDPISetting);
    // A stored code that matches no choice shows nothing, so OK and Apply stay disabled until a
    // choice is made.
    fDPIOK->setEnabled(shown);
    fDPIApply->setEnabled(shown);
}

bool ADialogController::saveDPIMapping()
{
    // With no preferences there is nothing to store, so the call counts as success.
    if (!fPrefsController) return true;
    if (storeChoice(*fPrefsController, kMapTypeDpiSet, fDPISetting == 0 ? kDPI1800 : fDPISetting)) return true;
    // Refused: the user is told why, and the editor stays open.
    doOpenClickWarnWindow();
    return false;
}

void ADialogController::doDPIChoice(QAbstractButton* choice)
{
    // The choice is only remembered here; OK or Apply stores it.
    fDPISetting = choiceCode(choice);
    fDPIOK->setEnabled(true);
    fDPIApply->setEnabled(true);
}

void ADialogController::doDPIOK()
{
    // Return on the window or a direct call does nothing while no choice is shown.
    if (!fDPIOK->isEnabled()) return;
    // A refused store keeps the editor open, with the current choice still shown.
    if (!saveDPIMapping()) return;
    // Every choice is turned off before the window closes; loadDPIMapping sets the right one on
    // the next open.
    showChoice(fDPIChoices, 0);
    endModal(settingsWindow, kDialogOK);
}

void ADialogController::doDPICancel()
{
    // Cancel drops the choice unstored; the next open reloads it from the mapping.
    showChoice(fDPIChoices, 0);
    endModal(settingsWindow, kDialogCancel);
}

void ADialogController::doDPIApply()
{
    // Stores without closing; a refusal shows the click warning.
    if (fDPIApply->isEnabled()) saveDPIMapping();
}

void ADialogController::loadProMapping()
{
    fProSetting = fPrefsController ? auxValue(fPrefsController->currentMapping()) : 0;
    // A stored 0 shows as profile 1, the code OK then stores.
    const bool shown = showChoice(fProChoices, fProSetting == 0 ? kPro1 : fProSetting);
    fProOK->setEnabled(shown);
    fProApply->setEnabled(shown);
}

bool ADialogController::saveProMapping()
{
    if (!fPrefsController) return true;
    // A refusal shows the click warning, and the profile editor stays open.
    if (storeChoice(*fPrefsController, kMapTypeSwitchProfile, fProSetting == 0 ? kPro1 : fProSetting)) return true;
    doOpenClickWarnWindow();
    return false;
}

void ADialogController::doProChoice(QAbstractButton* choice)
{
    // The choice is only remembered here; OK or Apply stores it.
    fProSetting = choiceCode(choice);
    fProOK->setEnabled(true);
    fProApply->setEnabled(true);
}

void ADialogController::doProOK()
{
    // Return on the window or a direct call does nothing while no choice is shown.
    if (!fProOK->isEnabled()) return;
    if (!saveProMapping()) return;
    // Every choice is turned off before the window closes; loadProMapping sets the right one on
    // the next open.
    showChoice(fProChoices, 0);
    endModal(switchWindow, kDialogOK);
}

void ADialogController::doProCancel()
{
    // Cancel drops the choice unstored.
    showChoice(fProChoices, 0);
    endModal(switchWindow, kDialogCancel);
}

void ADialogController::doProApply()
{
    // Stores without closing; a refusal shows the click warning.
    if (fProApply->isEnabled()) saveProMapping();
}
