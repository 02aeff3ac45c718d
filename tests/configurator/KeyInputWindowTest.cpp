/*
 * Drives a shown KeyInputWindow by sending synthetic key events to its text box. The fixture acts
 * as the window's delegate, and its controller accepts or refuses every map type through one
 * switch. The tests check the recorded entry strings, the text and tooltip shown, how often the
 * menu string is dropped, and what notifyEndWithMapping writes into the ButtonMapping. A last test
 * checks QtKeyCodes' mapping from Qt keys to virtual keys. In the expected lists a press is 512
 * plus the virtual key and a release is 256 plus it, as Key_A (0x00) gives "512" and "256" and C
 * (0x08) gives "520".
 */
#include "configurator/ButtonMapping.h"
#include "configurator/KeyInputWindow.h"
#include "configurator/QtKeyCodes.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The arrows the window puts before a press (down) and a release (up) in the text it shows.
constexpr QChar kDown(0x2193);
constexpr QChar kUp(0x2191);

class AcceptingController final : public MappingPrefsController {
public:
    bool fAccept = true;
    // Gives the same answer for every type; SaveWritesTheTypeAndTheEntries turns it off to see a
    // refused type.
    bool isValidMapType(int, ButtonMapping*) override { return fAccept; }
    void notifyMappingPrefsChange() override {}
};

class CaptureFixture : public testing::Test, public KeyInputDelegate {
protected:
    void SetUp() override
    {
        // The mapping and the delegate are wired before the window is shown, so the first events
        // already find them.
        fMapping.setPrefsController(&fController);
        fWindow.setDelegate(this);
        fTextBox = new QLabel(fWindow.contentArea());
        fWindow.setTextBox(fTextBox);
        fWindow.setContentSize({200, 100});
        fWindow.show();
        // Focus only moves within an active window, and capturing depends on the text box having
        // the focus, so the fixture waits for both the exposed and the active state before
        // focusing the box.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fWindow, 2000));
        fWindow.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&fWindow, 2000));
        fTextBox->setFocus();
    }

    ButtonMapping* currentMapping() override { return &fMapping; }
    // Counted so tests can tell whether a recording dropped the command chosen in the menus.
    void clearActiveMenuItemString() override { ++fMenuClears; }

    void begin(bool macro, int mapType = 0, const char* aux = nullptr)
    {
        // Puts a stored type and aux text into the mapping, then notifyBegin opens the recording
        // from them; the reopen cases check what that shows.
        fMapping.forceMapType(mapType);
        fMapping.setAuxData(aux ? std::optional<std::string>(aux) : std::nullopt);
        fWindow.setIsMacro(macro);
        fWindow.notifyBegin();
    }
    // One key event as the window system sends it to the focused text box (QTest::keyPress would
    // add modifier presses).
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::simulateEvent(fTextBox, true, key, modifiers, {}, false); }
    // The release counterpart of press.
    void release(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::simulateEvent(fTextBox, false, key, modifiers, {}, false); }
    QStringList entries() const { return fWindow.keyCodes(); }

    AcceptingController fController;
    ButtonMapping fMapping;
    KeyInputWindow fWindow;
    // Parented to the content area, so the window deletes it.
    QLabel* fTextBox = nullptr; // the window's
    int fMenuClears = 0;
};

// Without begin, neither key events nor the window's own delay and special-key calls record
// anything, and the text box takes no text interaction.
TEST_F(CaptureFixture, IdleWindowRecordsNothing)
{
    press(Qt::Key_A);
    release(Qt::Key_A);
    fWindow.addDelay(100);
    fWindow.hitKeyDown();
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_TRUE(fTextBox->text().isEmpty());
    EXPECT_EQ(fTextBox->textInteractionFlags(), Qt::NoTextInteraction);
}

// Keys are recorded while the text box has the focus: typed into another control they are that
// control's, and Tab (or Shift+Tab, whose Shift is then no part of the recording) moves on.
TEST_F(CaptureFixture, KeysAreRecordedWhileTheTextBoxHasTheFocus)
{
    // A second focusable control, so the test can move the focus away from the text box.
    auto* field = new QLineEdit(fWindow.contentArea());
    field->show();
    begin(true);
    QTest::keyClick(fTextBox, Qt::Key_A);
    EXPECT_TRUE(fWindow.isCapturing());
    field->setFocus();
    EXPECT_FALSE(fWindow.isCapturing());
    QTest::keyClicks(field, QStringLiteral("25"));
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_F5);
    EXPECT_EQ(field->text(), QStringLiteral("2"));
    // Only the click of a typed into the text box was recorded; the digits, Backspace and F5 sent
    // to the field are not.
    EXPECT_EQ(entries(), QStringList({"512", "256"}));

    fTextBox->setFocus();
    QTest::keyClick(fTextBox, Qt::Key_B);
    // A bare press of Tab moves the focus on and adds no entry.
    press(Qt::Key_Tab);
    EXPECT_FALSE(fTextBox->hasFocus());
    fTextBox->setFocus();
    press(Qt::Key_Shift, Qt::ShiftModifier);
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_FALSE(fTextBox->hasFocus());
    // b's press and release sit 11 above a's, at 523 and 267.
    EXPECT_EQ(entries(), QStringList({"512", "256", "523", "267"}));
    // The text puts a space before every entry, while the tooltip has no leading space.
    EXPECT_EQ(fTextBox->text(), QString(" %1a %2a %1b %2b").arg(kDown, kUp));
    EXPECT_EQ(fTextBox->toolTip(), QString("%1a %2a %1b %2b").arg(kDown, kUp));
}

// In single-key mode each press replaces the last one, so Meta gives way to c. The release events
// add nothing, and only c's "520" remains.
TEST_F(CaptureFixture, SingleKeyKeepsOnlyTheLastPress)
{
    begin(false);
    press(Qt::Key_Meta, Qt::MetaModifier);
    press(Qt::Key_C, Qt::MetaModifier);
    release(Qt::Key_C, Qt::MetaModifier);
    release(Qt::Key_Meta);
    EXPECT_EQ(entries(), QStringList({"520"}));
    EXPECT_EQ(fTextBox->text(), QStringLiteral(" c"));
    // The press that opens a single-key recording drops the menu command at least once.
    EXPECT_GE(fMenuClears, 1);
}

TEST_F(CaptureFixture, MacroRecordsPressesReleasesAndModifiers)
{
    begin(true);
    press(Qt::Key_Shift, Qt::ShiftModifier);
    press(Qt::Key_A, Qt::ShiftModifier);
    release(Qt::Key_A, Qt::ShiftModifier);
    release(Qt::Key_Shift);
    // Shift's press 568 and release 312 both carry the same key, 56, around a's pair.
    EXPECT_EQ(entries(), QStringList({"568", "512", "256", "312"}));
    EXPECT_EQ(fTextBox->text(), QString(" %1Shift %1a %2a %2Shift").arg(kDown, kUp));
    // Only a key press opening a recording drops the command chosen in the menus.
    EXPECT_EQ(fMenuClears, 0);
}

// Pressing c with Meta held gives c's press and release at once ("520", "264"), inside Meta's own
// pair (567, 311). addDelay then appends the marker "2048" followed by the milliseconds.
TEST_F(CaptureFixture, CommandChordInAMacroIsAPressAndAnImmediateRelease)
{
    begin(true);
    press(Qt::Key_Meta, Qt::MetaModifier);
    press(Qt::Key_C, Qt::MetaModifier);
    release(Qt::Key_C, Qt::MetaModifier);
    release(Qt::Key_Meta);
    fWindow.addDelay(100);
    EXPECT_EQ(entries(), QStringList({"567", "520", "264", "311", "2048", "100"}));
    EXPECT_EQ(fTextBox->text(), QString(" %1Cmd %1c %2c %2Cmd <100ms delay>").arg(kDown, kUp));
}

TEST_F(CaptureFixture, SpecialKeysAndRepeats)
{
    begin(true);
    // hitKeyDown records the chosen special key's press, which here is Shift's 568, and that
    // opening press is the one menu clear expected below.
    fWindow.setSpecialKeyIndex(21); // Shift
    fWindow.hitKeyDown();
    fWindow.setSpecialKeyIndex(0); // F1
    // An index past the menu is ignored, so hitKeyUp records F1's release, 378.
    fWindow.setSpecialKeyIndex(25); // past the menu: the choice stays F1
    fWindow.hitKeyUp();
    press(Qt::Key_B);
    // The last argument marks the event as an auto-repeat, and the repeat adds no second "523".
    QTest::simulateEvent(fTextBox, true, Qt::Key_B, {}, {}, true);
    EXPECT_EQ(entries(), QStringList({"568", "378", "523"}));
    EXPECT_EQ(fMenuClears, 1);
}

TEST_F(CaptureFixture, KeyWithoutACodeIsRefusedInTheTextBox)
{
    begin(true);
    press(Qt::Key_A);
    // Launch0 has no virtual key (see the QtKeyCodes cases), so nothing is recorded and a note is
    // appended to the text.
    press(Qt::Key_Launch0);
    EXPECT_EQ(entries(), QStringList({"512"}));
    EXPECT_TRUE(fTextBox->text().startsWith(QString(" %1a  (").arg(kDown)));
    EXPECT_TRUE(fTextBox->text().contains(QStringLiteral("cannot be recorded")));
    release(Qt::Key_A);
    // The next recorded entry rewrites the text without the note.
    EXPECT_EQ(fTextBox->text(), QString(" %1a %2a").arg(kDown, kUp));
}

TEST_F(CaptureFixture, FullMacroBeepsOnPressesAndDropsTheRest)
{
    begin(true);
    // Sixteen press-and-release pairs give 32 entries. Every later press, release, modifier press
    // and delay is dropped and leaves the text unchanged.
    for (int i = 0; i < 16; ++i) {
        press(Qt::Key_A);
        release(Qt::Key_A);
    }
    ASSERT_EQ(entries().size(), 32);
    const QString text = fTextBox->text();
    press(Qt::Key_B);
    release(Qt::Key_B);
    press(Qt::Key_Shift, Qt::ShiftModifier);
    fWindow.addDelay(50);
    EXPECT_EQ(entries().size(), 32);
    EXPECT_EQ(fTextBox->text(), text);
}

TEST_F(CaptureFixture, DelaysOnlyInMacroMode)
{
    begin(false);
    // Delays are ignored while the window is in single-key mode, but setIsMacro alone enables
    // them, without a new begin.
    fWindow.addDelay(250);
    EXPECT_TRUE(entries().isEmpty());
    fWindow.setIsMacro(true);
    fWindow.addDelay(250);
    EXPECT_EQ(entries(), QStringList({"2048", "250"}));
    EXPECT_EQ(fTextBox->text(), QStringLiteral(" <250ms delay>"));
}

TEST_F(CaptureFixture, RightHandModifiersKeepTheirCodes)
{
    begin(true);
    // flagsChanged takes virtual key codes directly, and each press becomes 512 plus the code, as
    // 54 gives "566".
    for (int code : {54, 60, 61, 62}) fWindow.flagsChanged(static_cast<std::uint16_t>(code), true);
    fWindow.flagsChanged(63, true); // Fn is never recorded
    EXPECT_EQ(entries(), QStringList({"566", "572", "573", "574"}));
}

// What a stored assignment shows when the pane opens.
struct ReopenCase {
    const char* name;
    bool macro;
    int mapType;
    const char* aux;
    QString expectedText;
    // How many entries keyCodes must return after begin.
    int expectedEntries;
};

class ReopenTest : public CaptureFixture, public testing::WithParamInterface<ReopenCase> {};

TEST_P(ReopenTest, ShowsTheRecording)
{
    const ReopenCase& c = GetParam();
    begin(c.macro, c.mapType, c.aux);
    EXPECT_EQ(fTextBox->text(), c.expectedText);
    EXPECT_EQ(entries().size(), c.expectedEntries);
    EXPECT_TRUE(fWindow.isActive());
}

// Each case stores a type and aux text and gives the text and entry count expected. Types 4 and 5
// in macro mode show the stored macro, type 3 shows the single key without a leading space, and
// type 5 without aux text or type 0 with aux text shows nothing.
INSTANTIATE_TEST_SUITE_P(
    Stored, ReopenTest,
    testing::Values(ReopenCase{"Macro", true, 4, "568,1024,2048,120,312",
                               QString("%1Shift <50ms delay> <120ms delay> %2Shift").arg(kDown, kUp), 5},
                    ReopenCase{"SingleKey", false, 3, "520", QStringLiteral("c"), 1},
                    ReopenCase{"MacroWithSensitivity", true, 5, nullptr, QString(), 0},
                    ReopenCase{"MacroWithSensitivityAndDelays", true, 5, "568,1024,2048,120,312",
                               QString("%1Shift <50ms delay> <120ms delay> %2Shift").arg(kDown, kUp), 5},
                    ReopenCase{"Click", false, 0, "520", QString(), 0},
                    ReopenCase{"TrailingDelayMarker", true, 4, "2048", QString("%1a").arg(kDown), 1}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(CaptureFixture, SaveWritesTheTypeAndTheEntries)
{
    begin(true);
    press(Qt::Key_A);
    // Passing true stores the recording: the type becomes 4 and the entries are joined by commas.
    fWindow.notifyEndWithMapping(&fMapping, true);
    EXPECT_FALSE(fWindow.isActive());
    EXPECT_EQ(fMapping.mapType(), 4);
    EXPECT_EQ(fMapping.auxData(), std::optional<std::string>("512"));

    // A refused type leaves the type but the text is still replaced.
    fController.fAccept = false;
    begin(false, 4, "512");
    press(Qt::Key_F1);
    // With the type refused the mapping keeps type 4, but the aux text is still replaced by F1's
    // press, "634".
    fWindow.notifyEndWithMapping(&fMapping, true);
    EXPECT_EQ(fMapping.mapType(), 4);
    EXPECT_EQ(fMapping.auxData(), std::optional<std::string>("634"));

    begin(false, 3, "520");
    press(Qt::Key_B);
    // Passing false stores nothing, so the aux text stays "520".
    fWindow.notifyEndWithMapping(&fMapping, false);
    EXPECT_EQ(fMapping.auxData(), std::optional<std::string>("520"));
}

struct QtKeyCase {
    int qtKey;
    bool keypad;
    std::optional<int> virtualKey;
};

// Covers letters, punctuation, the digit 1 on the keypad and on the main row (different codes),
// F13, the right Super key, Meta, and Return next to the keypad's Enter. Launch0 has no code at
// all.
TEST(QtKeyCodes, BecomeVirtualKeysThroughTheSharedTable)
{
    const QtKeyCase cases[] = {
        {Qt::Key_A, false, 0x00},     {Qt::Key_C, false, 0x08},      {Qt::Key_Question, false, 0x2C},
        {Qt::Key_1, true, 0x53},      {Qt::Key_1, false, 0x12},      {Qt::Key_F13, false, 105},
        {Qt::Key_Super_R, false, 54}, {Qt::Key_Meta, false, 55},     {Qt::Key_Return, false, 36},
        {Qt::Key_Launch0, false, {}}, {Qt::Key_Enter, true, 76},
    };
    for (const QtKeyCase& c : cases)
        EXPECT_EQ(QtKeyCodes::virtualKeyOfQtKey(c.qtKey, c.keypad), c.virtualKey) << "Qt key " << std::hex << c.qtKey;
}

} // namespace
