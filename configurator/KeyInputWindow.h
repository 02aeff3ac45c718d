#pragma once

#include "CustomWindow.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

class ButtonMapping;
class QLabel;

// What the capture window needs from the main window controller.
class KeyInputDelegate {
public:
    // The mapping being edited (the preferences controller's current mapping).
    virtual ButtonMapping* currentMapping() = 0;
    // Forget the advanced command chosen from the drawer menus.
    virtual void clearActiveMenuItemString() = 0;

protected:
    ~KeyInputDelegate() = default;
};

// The main window, which also records the keys of a single-key or macro assignment: between
// notifyBegin and notifyEndWithMapping every key press and release, modifier change, special key
// and delay becomes an aux-text entry and a readable piece of the text box. Keys are recorded
// while the text box has the keyboard focus (a window without one records the keys that reach
// it): typed anywhere else they belong to the control they are typed into. Tab and Shift+Tab
// leave the text box as from any control (the special keys record Tab).
class KeyInputWindow : public CustomWindow {
    Q_OBJECT
public:
    // The special-key menu's virtual key codes: F1 to F19, Tab, Esc, Shift, Control, Option, Command.
    static constexpr std::array<std::uint16_t, 25> kKeyMenuItems = {
        122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80, 48, 53, 56, 59, 58, 55};
    static constexpr int kMaxEntries = 32;

    explicit KeyInputWindow(QWidget* parent = nullptr);

    void setDelegate(KeyInputDelegate* delegate) { fDelegate = delegate; }
    // The pane's key field (not owned); made neither editable nor selectable, and the field that
    // takes the keys to record.
    void setTextBox(QLabel* textBox);
    // True while typed keys are recorded: a recording is on and the text box has the focus.
    bool isCapturing() const;

    void notifyBegin();
    void notifyEndWithMapping(ButtonMapping* mapping, bool doSave);

    void handleKeyDown(std::uint16_t keyCode);
    void handleKeyUp(std::uint16_t keyCode);
    // A modifier key went down or up.
    void flagsChanged(std::uint16_t keyCode, bool down);
    static QString getKeyString(std::uint16_t keyCode);

    void clearKeyCodes();
    void setSpecialKeyIndex(int index);
    bool isMacro() const { return fIsMacro; }
    void setIsMacro(bool isMacro) { fIsMacro = isMacro; }
    void addDelay(int milliseconds);

    bool isActive() const { return fIsActive; }
    const QStringList& keyCodes() const { return fKeyCodes; }
    // The recording as the text box shows it, without any passing note.
    const QString& recordingText() const { return fText; }

public slots:
    void hitKeyDown();
    void hitKeyUp();

signals:
    // The text box shows a new text (the recording grew, or a note was added).
    void textShown();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One typed key's press or release, as recorded.
    void recordKeyPress(QKeyEvent* event);
    void recordKeyRelease(QKeyEvent* event);
    // Shift+Tab leaves the text box: the Shift press it began with is no part of the recording.
    void forgetLeavingShift();
    // A key typed with Command: recorded as a press and an immediate release.
    bool performKeyEquivalent(QKeyEvent* event, int keyCode);
    void append(const QString& piece, int entry);
    void showText(const QString& note = QString());
    void clearActiveMenuItemString();

    QLabel* fTextBox = nullptr;
    bool fIsMacro = false;
    QStringList fKeyCodes;
    bool fIsActive = false;
    int fSpecialKeyIndex = 0;
    KeyInputDelegate* fDelegate = nullptr;
    QString fText;
    // Keys already released by performKeyEquivalent, whose own release is dropped.
    QSet<int> fEquivalentKeys;
    // Keys whose press was typed into the recording; only their releases are recorded.
    QSet<int> fHeldKeys;
    // The recording before its last entry when that entry is a Shift press.
    QStringList fBeforeShiftCodes;
    QString fBeforeShiftText;
    bool fShiftLast = false;
};
