/*
 * Records keys for a mapping as a list of comma-separated integer entries and builds the text
 * shown for them at the same time. Each entry is a key code plus a down or up flag, or a delay
 * marker followed by its milliseconds. Key events arrive through the text box's event filter, or
 * through the window's own key handlers when there is no box. Both paths go through recordKeyPress
 * and recordKeyRelease to handleKeyDown, handleKeyUp and flagsChanged. notifyBegin must come
 * first: it loads the current mapping and turns recording on, and notifyEndWithMapping stores the
 * entries and turns it off. In single-key mode each key replaces the one entry; macro mode appends
 * up to kMaxEntries.
 */
#include "KeyInputWindow.h"

#include "ButtonMapping.h"
#include "KeyboardLayout.h"
#include "QtKeyCodes.h"
#include "Resources.h"
#include "common/MappingData.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QKeySequence>

namespace {

// These arrows mark a macro entry in the shown text as a press (down) or a release (up).
constexpr QChar kDownArrow(0x2193);
constexpr QChar kUpArrow(0x2191);

// These codes get special handling: Fn is never recorded, Caps Lock's release is ignored, and a
// Shift press may be undone by forgetLeavingShift.
constexpr std::uint16_t kFnKey = 63;
constexpr std::uint16_t kCapsLockKey = 57;
constexpr std::uint16_t kLeftShiftKey = 56;
constexpr std::uint16_t kRightShiftKey = 60;

struct KeyName {
    std::uint16_t keyCode;
    const char* name;
};
// These are the names shown for the listed codes; getKeyString asks the keyboard layout for every
// other code.
constexpr KeyName kKeyNames[] = {
    {36, "Ret"},   {48, "Tab"},  {49, "Spc"},  {51, "Bck"},  {53, "Esc"},     {54, "Cmd"},  {55, "Cmd"},
    {56, "Shift"}, {60, "Shift"}, {57, "CpLk"}, {58, "Opt"},  {61, "Opt"},     {59, "Ctrl"}, {62, "Ctrl"},
    {64, "F17"},   {71, "NumLock"}, {76, "Ent"}, {79, "F18"}, {80, "F19"},     {96, "F5"},   {97, "F6"},
    {98, "F7"},    {99, "F3"},   {100, "F8"},  {101, "F9"},  {103, "F11"},    {105, "F13"}, {106, "F16"},
    {107, "F14"},  {109, "F10"}, {111, "F12"}, {113, "F15"}, {115, "Home"},   {116, "PgUp"}, {117, "Del"},
    {118, "F4"},   {119, "End"}, {120, "F2"},  {121, "PgDn"}, {122, "F1"},    {123, "Lft"}, {124, "Rht"},
    {125, "Dn"},   {126, "Up"},
};

// Codes in this range go to flagsChanged instead of handleKeyDown or handleKeyUp, so a single-key
// recording takes them on press only.
bool isModifierKey(int keyCode)
{
    return keyCode >= 54 && keyCode <= 63;
}

} // namespace

KeyInputWindow::KeyInputWindow(QWidget* parent)
    : CustomWindow(parent)
{
}

void KeyInputWindow::setTextBox(QLabel* textBox)
{
    // The filter moves from the old box to the new one; a null box leaves the window to record
    // keys through keyPressEvent and keyReleaseEvent.
    if (fTextBox) fTextBox->removeEventFilter(this);
    fTextBox = textBox;
    if (!fTextBox) return;
    fTextBox->setTextInteractionFlags(Qt::NoTextInteraction);
    // A click or Tab gives it the keys; it takes them before any parent (a scroll area would
    // take the arrows) or shortcut could.
    fTextBox->setFocusPolicy(Qt::StrongFocus);
    fTextBox->installEventFilter(this);
}

bool KeyInputWindow::isCapturing() const
{
    // Without a text box, being active is enough; with one, keys count only while the box has the
    // focus.
    return fIsActive && (!fTextBox || fTextBox->hasFocus());
}

void KeyInputWindow::notifyBegin()
{
    ButtonMapping* mapping = fDelegate ? fDelegate->currentMapping() : nullptr;
    const int mapType = mapping ? mapping->mapType() : 0;
    // With no mapping the aux text is empty, so nothing is loaded and the recording starts blank.
    const QString auxText = mapping && mapping->auxData() ? QString::fromStdString(*mapping->auxData()) : QString();
    fKeyCodes.clear();
    fText.clear();
    if ((mapType == kMapTypeKey || mapType == kMapTypeMacro || mapType == kMapTypeMacroOtfs) && !auxText.isEmpty()) {
        // fKeyCodes keeps the stored entries as they are, so saving without new keys writes them
        // back unchanged; the parsed entries only build the text.
        fKeyCodes = auxText.split(u',');
        const std::vector<std::int32_t> entries = parseAuxText(*mapping->auxData());
        QStringList pieces;
        // A macro with on-the-fly sensitivity holds the same entries as a plain macro, delays too.
        const bool macro = mapType == kMapTypeMacro || mapType == kMapTypeMacroOtfs;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::uint16_t value = auxEntryLow16(entries[i]);
            // A default-delay flag stands alone, while an explicit delay takes the next entry as
            // its milliseconds and skips it; for example, entries {explicit-delay, 250} show as
            // "<250ms delay>".
            if (macro && (value & kAuxDefaultDelay)) {
                pieces << QStringLiteral("<%1ms delay>").arg(kAuxDefaultDelayMs);
            } else if (macro && (value & kAuxExplicitDelay) && i + 1 < entries.size()) {
                pieces << QStringLiteral("<%1ms delay>").arg(entries[++i]);
            } else {
                const QString name = getKeyString(auxEntryKeyCode(value));
                // The arrows follow the window's mode, not the loaded type, so a key mapping shown
                // in macro mode gets arrows from its flags.
                pieces << (fIsMacro ? QString((value & kAuxKeyUp) ? kUpArrow : kDownArrow) + name : name);
            }
        }
        fText = pieces.join(u' ');
    }
    showText();
    // Held keys are forgotten here, so the release of a key pressed before recording began is
    // ignored.
    fEquivalentKeys.clear();
    fHeldKeys.clear();
    fShiftLast = false;
    fIsActive = true;
}

void KeyInputWindow::notifyEndWithMapping(ButtonMapping* mapping, bool doSave)
{
    // Without doSave or a mapping, the recording is simply dropped.
    if (doSave && mapping) {
        // The type follows the mode: saving in macro mode turns a key mapping into a macro, and a
        // macro with on-the-fly sensitivity into a plain macro.
        mapping->setMapType(fIsMacro ? kMapTypeMacro : kMapTypeKey);
        mapping->setAuxData(fKeyCodes.join(u',').toStdString());
    }
    fKeyCodes.clear();
    fIsActive = false;
}

void KeyInputWindow::handleKeyDown(std::uint16_t keyCode)
{
    if (!fIsActive) return;
    if (fIsMacro) {
        // A full macro refuses further presses with a beep, while handleKeyUp drops releases
        // silently.
        if (fKeyCodes.size() >= kMaxEntries) {
            QApplication::beep();
            return;
        }
        // The delegate's active menu item string is cleared by a macro's first entry, and by every
        // key in single-key mode.
        if (fKeyCodes.isEmpty()) clearActiveMenuItemString();
        // The entry is the code plus the down flag; for example, code 12 is stored as 12 +
        // kAuxKeyDown and shown as a down arrow and its name.
        append(QString(kDownArrow) + getKeyString(keyCode), keyCode + kAuxKeyDown);
    } else {
        clearActiveMenuItemString();
        clearKeyCodes();
        append(getKeyString(keyCode), keyCode + kAuxKeyDown);
    }
}

void KeyInputWindow::handleKeyUp(std::uint16_t keyCode)
{
    if (!fIsActive || !fIsMacro || fKeyCodes.size() >= kMaxEntries) return;
    append(QString(kUpArrow) + getKeyString(keyCode), keyCode + kAuxKeyUp);
}

void KeyInputWindow::flagsChanged(std::uint16_t keyCode, bool down)
{
    // Fn is never recorded, and in single-key mode a modifier counts only when pressed.
    if (!fIsActive || keyCode == kFnKey) return;
    if (!down && !fIsMacro) return;
    // The state before this change is kept so that forgetLeavingShift can restore it if the change
    // is a Shift press.
    const QStringList codesBefore = fKeyCodes;
    const QString textBefore = fText;
    if (fIsMacro) {
        if (fKeyCodes.size() >= kMaxEntries) {
            QApplication::beep();
            return;
        }
        append(QString(down ? kDownArrow : kUpArrow) + getKeyString(keyCode), keyCode + (down ? kAuxKeyDown : kAuxKeyUp));
    } else {
        clearKeyCodes();
        append(getKeyString(keyCode), keyCode + kAuxKeyDown);
    }
    // Only a Shift press sets fShiftLast, and any later append, delay or clear resets it, so only
    // a Shift that is the last thing recorded can be undone.
    if (down && (keyCode == kLeftShiftKey || keyCode == kRightShiftKey)) {
        fBeforeShiftCodes = codesBefore;
        fBeforeShiftText = textBefore;
        fShiftLast = true;
    }
}

void KeyInputWindow::forgetLeavingShift()
{
    // Shift+Tab reaches the filter after its Shift press was already recorded. This undoes that
    // press and drops both Shifts from the held keys, so their releases are ignored too.
    if (!fShiftLast) return;
    fHeldKeys.remove(kLeftShiftKey);
    fHeldKeys.remove(kRightShiftKey);
    fKeyCodes = fBeforeShiftCodes;
    fText = fBeforeShiftText;
    fShiftLast = false;
    showText();
}

QString KeyInputWindow::getKeyString(std::uint16_t keyCode)
{
    for (const KeyName& key : kKeyNames)
        if (key.keyCode == keyCode) return QString::fromLatin1(key.name);
    // Only the low byte is looked up and shown; a code with neither a name nor a character shows
    // as "#" followed by that byte.
    const QString character = KeyboardLayout::characterOf(keyCode & 0xFF);
    // A key that types no character still needs something to show.
    return character.isEmpty() ? QStringLiteral("#%1").arg(keyCode & 0xFF) : character;
}

void KeyInputWindow::clearKeyCodes()
{
    if (!fIsActive) return;
    fKeyCodes.clear();
    fText.clear();
    fShiftLast = false;
    showText();
}

void KeyInputWindow::setSpecialKeyIndex(int index)
{
    // Out-of-range indices are ignored, so an index set here stays within kKeyMenuItems.
    if (index >= 0 && index < static_cast<int>(kKeyMenuItems.size())) fSpecialKeyIndex = index;
}

void KeyInputWindow::addDelay(int milliseconds)
{
    if (!fIsActive || !fIsMacro || fKeyCodes.size() >= kMaxEntries) return;
    fShiftLast = false;
    // The delay is stored as two entries, the explicit-delay marker and then the milliseconds,
    // which notifyBegin reads back as one delay.
    fText = QStringLiteral("%1 <%2ms delay>").arg(fText).arg(milliseconds);
    fKeyCodes << QString::number(kAuxExplicitDelay) << QString::number(milliseconds);
    showText();
}

void KeyInputWindow::hitKeyDown()
{
    // Acts as if the key chosen by setSpecialKeyIndex were pressed, and hitKeyUp as if it were
    // released.
    if (fIsActive) handleKeyDown(kKeyMenuItems[static_cast<std::size_t>(fSpecialKeyIndex)]);
}

void KeyInputWindow::hitKeyUp()
{
    if (fIsActive) handleKeyUp(kKeyMenuItems[static_cast<std::size_t>(fSpecialKeyIndex)]);
}

bool KeyInputWindow::event(QEvent* event)
{
    // While recording, every key belongs to the recording: no shortcut may take it first.
    if (event->type() == QEvent::ShortcutOverride && !fTextBox && isCapturing()) {
        event->accept();
        return true;
    }
    return CustomWindow::event(event);
}

bool KeyInputWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Only events for the current box while recording are taken here; everything else goes to the
    // normal filter chain.
    if (watched != fTextBox || !fIsActive) return CustomWindow::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Accepting ShortcutOverride makes Qt deliver the key to the box as a KeyPress instead of
        // firing a shortcut.
        event->accept();
        return true;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // With Ctrl, Alt or Meta held, Tab is recorded like any other key rather than moving the
        // focus.
        const bool control = key->modifiers().testAnyFlags(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        // Tab and Shift+Tab move on, as from every control.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && !control) {
            if (key->key() == Qt::Key_Backtab) forgetLeavingShift();
            // Returning false lets the box's normal Tab handling move the focus.
            return false;
        }
        recordKeyPress(key);
        return true;
    }
    case QEvent::KeyRelease:
        recordKeyRelease(static_cast<QKeyEvent*>(event));
        return true;
    default:
        return CustomWindow::eventFilter(watched, event);
    }
}

void KeyInputWindow::keyPressEvent(QKeyEvent* event)
{
    // With a text box, the keys that reach the window were typed into other controls.
    if (fTextBox || !isCapturing()) {
        CustomWindow::keyPressEvent(event);
        return;
    }
    recordKeyPress(event);
}

void KeyInputWindow::keyReleaseEvent(QKeyEvent* event)
{
    if (fTextBox || !isCapturing()) {
        CustomWindow::keyReleaseEvent(event);
        return;
    }
    recordKeyRelease(event);
}

void KeyInputWindow::recordKeyPress(QKeyEvent* event)
{
    event->accept();
    const std::optional<int> keyCode = QtKeyCodes::virtualKeyOf(*event);
    // A key with no known code is not recorded; the box shows a note naming it by its text, else
    // its key sequence, else a generic phrase.
    if (!keyCode) {
        const QString name = event->text().trimmed().isEmpty() ? QKeySequence(event->key()).toString() : event->text();
        const QString shown = name.isEmpty() ? Resources::localizedString(QStringLiteral("KEYS_THIS_KEY")) : name;
        showText(Resources::localizedString(QStringLiteral("KEYS_NOT_RECORDABLE")).arg(shown));
        return;
    }
    // Auto-repeat adds nothing, so holding a key records one press.
    if (event->isAutoRepeat()) return;
    // The key is noted as held so that recordKeyRelease accepts its release.
    fHeldKeys.insert(*keyCode);
    if (isModifierKey(*keyCode)) {
        flagsChanged(static_cast<std::uint16_t>(*keyCode), true);
        return;
    }
    // A key pressed with Meta held is recorded here as a full press and release, and its real
    // release is later swallowed through fEquivalentKeys.
    if (performKeyEquivalent(event, *keyCode)) return;
    handleKeyDown(static_cast<std::uint16_t>(*keyCode));
}

void KeyInputWindow::recordKeyRelease(QKeyEvent* event)
{
    event->accept();
    const std::optional<int> keyCode = QtKeyCodes::virtualKeyOf(*event);
    if (!keyCode || event->isAutoRepeat()) return;
    // A key pressed before the recording had the keys (Return in the delay field, say) is no
    // part of it, nor is its release.
    if (!fHeldKeys.remove(*keyCode)) return;
    if (isModifierKey(*keyCode)) {
        // Caps Lock is one change per press, as the lock toggles; its release changes nothing.
        if (*keyCode != kCapsLockKey) flagsChanged(static_cast<std::uint16_t>(*keyCode), false);
        return;
    }
    if (fEquivalentKeys.remove(*keyCode)) return;
    handleKeyUp(static_cast<std::uint16_t>(*keyCode));
}

bool KeyInputWindow::performKeyEquivalent(QKeyEvent* event, int keyCode)
{
    // Command is the Super key here, which Qt reports as the Meta modifier.
    if (!event->modifiers().testFlag(Qt::MetaModifier)) return false;
    handleKeyDown(static_cast<std::uint16_t>(keyCode));
    handleKeyUp(static_cast<std::uint16_t>(keyCode));
    fEquivalentKeys.insert(keyCode);
    return true;
}

void KeyInputWindow::append(const QString& piece, int entry)
{
    fShiftLast = false;
    // Each piece gets a leading space, so the text begins with one, which showText trims only for
    // the tooltip.
    fText = QStringLiteral("%1 %2").arg(fText, piece);
    fKeyCodes << QString::number(entry);
    showText();
}

void KeyInputWindow::showText(const QString& note)
{
    if (!fTextBox) return;
    // A note appears after the recording but is never stored in fText, so the next showText drops
    // it.
    fTextBox->setText(note.isEmpty() ? fText : fText + QStringLiteral("  ") + note);
    // The whole recording, however little of it the field has room for.
    fTextBox->setToolTip(fText.trimmed());
    // The signal is emitted only when there is a text box.
    emit textShown();
}

void KeyInputWindow::clearActiveMenuItemString()
{
    if (fDelegate) fDelegate->clearActiveMenuItemString();
}
