/*
 * Drives the configurator's modal dialogs end to end with real Qt widgets: the startup notice, the
 * confirmation, the click warning, the configuration dialog with its save, load and reset actions,
 * and the resolution and profile editors. Before opening a dialog, each test queues answers on a
 * DialogAnswers helper. An answer runs when its dialog shows and ends it with clicks or keys, and
 * it may open nested dialogs or file panels whose answers come next in the queue. RecordingHost
 * stands in for the main window and counts what the dialogs ask of it. Results are checked through
 * the exported configuration, the stored domain file and the mapping record of input 2.
 */
#include "DialogAnswers.h"
#include "FreshPreferences.h"
// Our platform headers before Qt's, whose "emit" keyword would clash with a method of that name.
#include "common/PreferenceDomain.h"
#include "platform/core/PropertyList.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationInProcessTransport.h"
#include "platform/prefs/PreferenceStore.h"

#include "common/MappingData.h"
#include "configurator/APrefsController.h"
#include "configurator/ButtonMapping.h"
#include "configurator/ConfigurationHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

using sc::core::Dictionary;
using sc::core::Number;
using sc::core::Ref;

namespace {

using Dialogs = ADialogController;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The main window controller as the dialogs see it.
class RecordingHost final : public ConfigurationHost {
public:
    // Keeps the auto-save choice as plain state, so a dialog reads back exactly what it set.
    bool getAutoSaveConfig() const override { return autoSave; }
    void setAutoSaveConfig(bool value) override
    {
        autoSave = value;
        // Counted apart from the value, so a test can tell that Cancel called no setter at all,
        // not just that the value stayed the same.
        ++autoSaveSets;
    }
    // Counted to show which actions made the main window rebuild its controls: loads and resets
    // do, while refused or dismissed actions do not.
    void setupControls() override { ++setups; }

    bool autoSave = false;
    int autoSaveSets = 0;
    int setups = 0;
};

// A fresh preference folder with seven clicks in every profile, notifications kept in this
// process, and the dialogs over no main window.
class ADialogControllerTest : public testing::Test {
protected:
    ADialogControllerTest()
    {
        // Chosen before the dialogs are built, so every editor opens on the mapping record of
        // input 2, the record that record() returns.
        prefs.setCurrentMapping(2);
        dialogs = std::make_unique<Dialogs>(nullptr, &host, &prefs);
        // The answers hold the dialog controller and queue what each dialog should do when it
        // opens.
        answers = std::make_unique<DialogAnswers>(*dialogs);
    }

    ~ADialogControllerTest() override
    {
        // Checked here so that any test fails when an answer it queued was never taken.
        EXPECT_TRUE(answers->allUsed()) << "a dialog that was expected never opened";
        // The answers are destroyed first, while the dialogs they refer to still exist.
        answers.reset();
        dialogs.reset();
    }

    std::filesystem::path domainFile() const { return folder / (std::string(kPrefsDomain) + ".plist"); }
    ButtonMapping& record() { return prefs.currentMapping(); }

    // The configuration as a file would hold it, to compare before and after.
    std::string configText() const
    {
        // Each call writes over the same file, and only its text is kept.
        const auto path = folder / "compare.plist";
        std::string error;
        // A failed write is reported with its message, because the text read afterwards would not
        // match the current configuration.
        EXPECT_TRUE(sc::core::writePropertyListFile(path, prefs.getConfigDict().get(), error)) << error;
        return fileText(path);
    }

    // Profile `n` given a sensitivity of its own, stored.
    void giveProfile(int n, double sensitivity)
    {
        // Switches to profile n first so the sensitivity lands in that profile, and leaves n as
        // the current profile. The value is stored at once, so it is in the file before any dialog
        // opens.
        prefs.setupProfile(n);
        prefs.setSensitivity(sensitivity);
        prefs.performPrefsChange();
    }

    // Declared before folder and prefs, which are references into it and need it constructed
    // first.
    FreshPreferences preferences;
    const std::filesystem::path& folder = preferences.folder();
    RecordingHost host;
    APrefsController& prefs = preferences.prefs;
    // Destroyed explicitly in the destructor after the answers, not by member order.
    std::unique_ptr<Dialogs> dialogs;
    std::unique_ptr<DialogAnswers> answers;
};

// ---- the startup notice, the confirmation and the click warning -------------------------------

TEST_F(ADialogControllerTest, SimpleDialogsAnswerOKAndCancel)
{
    struct Case {
        const char* what;
        std::function<QAbstractButton*(Dialogs&)> button;
        std::function<int(Dialogs&)> open;
        int expected;
    };
    // The confirmation and the click warning answer with a bool; turning that bool into a dialog
    // code lets one table hold all three dialogs.
    auto startup = [](Dialogs& d) { return d.doOpenStartupWindow(); };
    auto confirm = [](Dialogs& d) { return d.doOpenConfirmWindow() ? Dialogs::kDialogOK : Dialogs::kDialogCancel; };
    auto warn = [](Dialogs& d) { return d.doOpenClickWarnWindow() ? Dialogs::kDialogOK : Dialogs::kDialogCancel; };
    const Case cases[] = {
        {"startup OK", [](Dialogs& d) { return d.fStartupOK; }, startup, Dialogs::kDialogOK},
        {"startup Cancel", [](Dialogs& d) { return d.fStartupCancel; }, startup, Dialogs::kDialogCancel},
        {"confirm OK", [](Dialogs& d) { return d.fConfirmOK; }, confirm, Dialogs::kDialogOK},
        {"confirm Cancel", [](Dialogs& d) { return d.fConfirmCancel; }, confirm, Dialogs::kDialogCancel},
        {"click warning OK", [](Dialogs& d) { return d.fClickWarnOK; }, warn, Dialogs::kDialogOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QAbstractButton* button = c.button(*dialogs);
        // The window is found from its button, so a case needs no separate window member.
        CustomWindow* window = static_cast<CustomWindow*>(button->window());
        // Queued before opening and run once the window shows: it checks that this is the visible,
        // modal, active dialog, then clicks the case's button.
        answers->then([&](CustomWindow* shown) {
            EXPECT_EQ(shown, window);
            EXPECT_TRUE(window->isVisible());
            EXPECT_TRUE(window->isModal());
            EXPECT_EQ(dialogs->activeDialog(), window);
            QTest::mouseClick(button, Qt::LeftButton);
        });
        // The open call returns only after the run that the click ended.
        EXPECT_EQ(c.open(*dialogs), c.expected);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(dialogs->activeDialog(), nullptr);
    }
}

TEST_F(ADialogControllerTest, EscapeAndClosingTheWindowAnswerAsCancel)
{
    // Escape on the startup notice gives the Cancel code.
    answers->then([](CustomWindow* window) { QTest::keyClick(window, Qt::Key_Escape); });
    EXPECT_EQ(dialogs->doOpenStartupWindow(), Dialogs::kDialogCancel);
    // Closing the window through its frame also counts as Cancel.
    answers->then([](CustomWindow* window) { window->close(); });
    EXPECT_FALSE(dialogs->doOpenConfirmWindow());
    // Return with nothing moved presses the default button, which is OK.
    answers->then([](CustomWindow* window) { QTest::keyClick(window, Qt::Key_Return); });
    EXPECT_TRUE(dialogs->doOpenConfirmWindow());
    // The keyboard starts on OK; Return on a button the user moved to clicks that one.
    answers->then([this](CustomWindow* window) {
        EXPECT_EQ(window->focusWidget(), dialogs->fConfirmOK);
        dialogs->fConfirmCancel->setFocus();
        QTest::keyClick(dialogs->fConfirmCancel, Qt::Key_Return);
    });
    EXPECT_FALSE(dialogs->doOpenConfirmWindow());
    // The click warning has only OK.
    answers->then([](CustomWindow* window) { window->close(); });
    // Even when closed through its frame, the click warning answers true.
    EXPECT_TRUE(dialogs->doOpenClickWarnWindow());
}

// While a dialog runs, the window it was opened over takes no input; it shows centred on that
// window, and a dialog opened from it centred on it in turn.
TEST_F(ADialogControllerTest, ADialogIsModalOverTheMainWindow)
{
    QWidget main;
    main.setGeometry(100, 80, 800, 500);
    auto* mainButton = new QPushButton(QStringLiteral("Apply"), &main);
    mainButton->setGeometry(10, 10, 80, 24);
    int mainClicks = 0;
    QObject::connect(mainButton, &QPushButton::clicked, [&] { ++mainClicks; });
    main.show();
    // The window must be exposed before clicks sent through the window system can reach it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main, 5000));
    // Through the window system, where a modal run blocks other windows.
    auto clickMain = [&] { QTest::mouseClick(main.windowHandle(), Qt::LeftButton, {}, mainButton->geometry().center()); };
    // A second controller, parented to that window, with its own queue of answers.
    Dialogs over(&main, &host, &prefs);
    DialogAnswers overAnswers(over);

    // First answer, for the configuration dialog: it checks that the dialog is the modal widget
    // and sits centred on the main window within two pixels, and that the click on the main window
    // is swallowed. Clicking Reset All opens the confirmation, whose answer runs before that click
    // returns. Cancel then ends the configuration dialog.
    overAnswers.then([&](CustomWindow* window) {
        EXPECT_EQ(QApplication::activeModalWidget(), window);
        EXPECT_LE((window->contentGeometry().center() - main.frameGeometry().center()).manhattanLength(), 2);
        clickMain();
        QTest::mouseClick(over.fConfigResetAll, Qt::LeftButton);
        QTest::mouseClick(over.fConfigCancel, Qt::LeftButton);
    });
    // Second answer, for the confirmation that Reset All opened: it is centred on the
    // configuration dialog, which takes no clicks while the confirmation runs.
    overAnswers.then([&](CustomWindow* window) {
        EXPECT_LE((window->contentGeometry().center() - over.configWindow->contentGeometry().center()).manhattanLength(), 2);
        // The dialog beneath waits for this one.
        QTest::mouseClick(over.fConfigCancel, Qt::LeftButton);
        EXPECT_TRUE(over.configWindow->isVisible());
        QTest::mouseClick(over.fConfirmCancel, Qt::LeftButton);
    });
    EXPECT_EQ(over.doOpenConfigWindow(), Dialogs::kDialogCancel);
    EXPECT_EQ(mainClicks, 0);
    // The order records the nesting: the confirmation opened inside the configuration dialog's
    // run.
    EXPECT_EQ(overAnswers.opened, (std::vector<std::string>{"configWindow", "confirmWindow"}));
    clickMain();
    EXPECT_EQ(mainClicks, 1) << "free again once the dialog ended";
}

// Quitting while a confirmation runs inside the configuration dialog ends both, as Cancel, and
// resets nothing.
TEST_F(ADialogControllerTest, AbortingEndsEveryRunAsCancel)
{
    // Profile 2 gets a sensitivity of its own, so any reset would show in the exported text.
    giveProfile(2, 7.5);
    const std::string before = configText();
    // Reset All is clicked inside the configuration dialog and opens the confirmation, whose
    // answer aborts instead of clicking.
    answers->thenClick({dialogs->fConfigResetAll});
    answers->then([this](CustomWindow*) { dialogs->abortModal(); });
    // Both runs end, and the outer one also returns the Cancel code.
    EXPECT_EQ(dialogs->doOpenConfigWindow(), Dialogs::kDialogCancel);
    EXPECT_EQ(answers->opened, (std::vector<std::string>{"configWindow", "confirmWindow"}));
    EXPECT_EQ(dialogs->activeDialog(), nullptr);
    // The confirmation never answered OK, so nothing was reset.
    EXPECT_EQ(configText(), before);
}

TEST_F(ADialogControllerTest, EveryWindowHasATitleAndEveryControlAName)
{
    // Checks all six dialog windows the controller builds, before any of them is opened.
    for (CustomWindow* window : {dialogs->startupWindow, dialogs->configWindow, dialogs->settingsWindow,
                                 dialogs->switchWindow, dialogs->confirmWindow, dialogs->clickWarnWindow}) {
        SCOPED_TRACE(window->objectName().toStdString());
        EXPECT_FALSE(window->windowTitle().isEmpty());
        EXPECT_FALSE(window->contentSize().isEmpty()) << "no background image";
        const auto controls = window->findChildren<QAbstractButton*>();
        EXPECT_FALSE(controls.isEmpty());
        for (const QAbstractButton* control : controls) {
            // Every button needs an accessible name, not only a label.
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
            EXPECT_FALSE(control->text().startsWith(QStringLiteral("DIALOG_"))) << "missing string";
            // Inside the window's shape, clear of its edges.
            EXPECT_TRUE(QRect(QPoint(), window->contentSize()).contains(control->geometry()))
                << control->objectName().toStdString();
        }
    }
}

// ---- the configuration dialog -----------------------------------------------------------------

TEST_F(ADialogControllerTest, AutoSaveIsTakenOnOKAndApplyOnly)
{
    // The host's choice is on, so the box opens checked.
    host.autoSave = true;
    // Cancel keeps the earlier choice even though the box was changed.
    answers->then([this](CustomWindow*) {
        EXPECT_TRUE(dialogs->fConfigAuto->isChecked());
        QTest::mouseClick(dialogs->fConfigAuto, Qt::LeftButton);
        QTest::mouseClick(dialogs->fConfigCancel, Qt::LeftButton);
    });
    EXPECT_EQ(dialogs->doOpenConfigWindow(), Dialogs::kDialogCancel);
    EXPECT_TRUE(host.autoSave);
    // No call reached the host at all, not even one that set the old value again.
    EXPECT_EQ(host.autoSaveSets, 0);

    // Apply takes it and the dialog stays; OK takes it again.
    answers->then([this](CustomWindow* window) {
        EXPECT_TRUE(dialogs->fConfigAuto->isChecked());
        QTest::mouseClick(dialogs->fConfigAuto, Qt::LeftButton);
        QTest::mouseClick(dialogs->fConfigApply, Qt::LeftButton);
        EXPECT_FALSE(host.autoSave);
        EXPECT_TRUE(window->isVisible());
        QTest::mouseClick(dialogs->fConfigAuto, Qt::LeftButton);
        QTest::mouseClick(dialogs->fConfigOK, Qt::LeftButton);
    });
    EXPECT_EQ(dialogs->doOpenConfigWindow(), Dialogs::kDialogOK);
    EXPECT_TRUE(host.autoSave);
    // One set comes from Apply and one from OK.
    EXPECT_EQ(host.autoSaveSets, 2);
}

TEST_F(ADialogControllerTest, SavedConfigurationLoadsBack)
{
    // Two profiles are made distinct and profile 4 is left current, so the load must restore both
    // values and the current profile.
    giveProfile(2, 7.5);
    giveProfile(4, 2.25);
    // This is what the save must write, byte for byte.
    const std::string saved = configText();
    const auto file = folder / "mine.plist";

    // The click on Save opens the file panel as a sheet on the configuration dialog. The sheet's
    // answer, queued next, runs inside this click, so the message checked afterwards already
    // reports the save.
    answers->then([this](CustomWindow*) {
        QTest::mouseClick(dialogs->fConfigSave, Qt::LeftButton);
        EXPECT_FALSE(dialogs->fConfigSave->isChecked());
        EXPECT_EQ(dialogs->fConfigMessage->text().toStdString(), "Saved to “mine.plist”.");
        QTest::mouseClick(dialogs->fConfigOK, Qt::LeftButton);
    });
    answers->thenSheet([&](QFileDialog* sheet) {
        EXPECT_EQ(sheet->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->parentWidget(), dialogs->configWindow);
        // The other actions are off while the panel is up.
        EXPECT_TRUE(dialogs->fConfigSave->isChecked());
        EXPECT_FALSE(dialogs->fConfigLoad->isChecked());
        sheet->selectFile(QString::fromStdString(file.string()));
        // Accepted through the QDialog base, which ends the panel's own run with the selected
        // file.
        static_cast<QDialog*>(sheet)->accept();
    });
    dialogs->doOpenConfigWindow();
    ASSERT_TRUE(std::filesystem::exists(file));
    // The save wrote exactly the configuration as exported.
    EXPECT_EQ(fileText(file), saved);

    // Everything changed, then the file loaded: profiles and current profile as saved, stored,
    // the agent told and the window shown again.
    prefs.resetConfig();
    // Makes sure the reset really changed something; otherwise the load would prove nothing.
    ASSERT_NE(configText(), saved);
    answers->then([this](CustomWindow*) {
        QTest::mouseClick(dialogs->fConfigLoad, Qt::LeftButton);
        EXPECT_FALSE(dialogs->fConfigLoad->isChecked());
        EXPECT_EQ(dialogs->fConfigMessage->property("role").toString().toStdString(), "done");
        QTest::mouseClick(dialogs->fConfigOK, Qt::LeftButton);
    });
    // Queued after the dialog's answer, for the panel that the Load click opens.
    answers->thenChoose(file);
    dialogs->doOpenConfigWindow();
    EXPECT_EQ(configText(), saved);
    EXPECT_EQ(prefs.currentProfile(), 4);
    EXPECT_DOUBLE_EQ(prefs.sensitivity(), 2.25);
    // The load caused exactly one rebuild of the controls.
    EXPECT_EQ(host.setups, 1);
    // The shared store forgets its cached domains, so the new controller reads the file from disk
    // and shows what the load stored.
    sc::prefs::PreferenceStore::shared().forgetAllDomains();
    APrefsController reread;
    reread.initPrefs();
    EXPECT_EQ(reread.currentProfile(), 4);
}

TEST_F(ADialogControllerTest, AFileThatIsNotAConfigurationIsRefusedAndChangesNothing)
{
    // Profile 3 is current and has a value of its own, so any change from a refused load would
    // show.
    giveProfile(3, 6.0);
    // A standard XML property-list header, reused so the later cases fail because of their content
    // and not their syntax.
    const std::string plistHead = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">)";
    struct Case {
        const char* name;
        std::string contents;
    };
    // Ranges from unreadable bytes, through a root that is not a dictionary, to a dictionary whose
    // profile number is missing, mistyped or out of range.
    const Case cases[] = {
        {"garbage.plist", "this is not a property list"},
        {"truncated.plist", plistHead + "<dict><key>ProfileNumber</key><integer>1"},
        {"array.plist", plistHead + "<array><integer>1</integer></array></plist>"},
        {"empty.plist", plistHead + "<dict/></plist>"},
        {"text-number.plist", plistHead + "<dict><key>ProfileNumber</key><string>2</string></dict></plist>"},
        {"profile-nine.plist", plistHead + "<dict><key>ProfileNumber</key><integer>9</integer></dict></plist>"},
        {"empty-file.plist", ""},
    };
    const std::string before = configText();
    // The stored domain file must also stay byte for byte as it was.
    const std::string storedBefore = fileText(domainFile());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / c.name;
        // Written fresh for each case into the preference folder.
        std::ofstream(path, std::ios::binary) << c.contents;
        // Captures the case by reference, which is safe because the answer runs within this loop
        // iteration while c is alive.
        answers->then([&](CustomWindow*) {
            QTest::mouseClick(dialogs->fConfigLoad, Qt::LeftButton);
            QLabel* message = dialogs->fConfigMessage;
            EXPECT_EQ(message->property("role").toString().toStdString(), "failed");
            EXPECT_TRUE(message->text().contains(QString::fromLatin1(c.name)));
            EXPECT_TRUE(message->text().contains(QStringLiteral("nothing was changed")));
            EXPECT_FALSE(message->toolTip().isEmpty()) << "the reason is kept";
            QTest::mouseClick(dialogs->fConfigCancel, Qt::LeftButton);
        });
        answers->thenChoose(path);
        dialogs->doOpenConfigWindow();
    }
    EXPECT_EQ(configText(), before);
    EXPECT_EQ(fileText(domainFile()), storedBefore);
    EXPECT_EQ(prefs.currentProfile(), 3);
    // No refused load made the main window rebuild.
    EXPECT_EQ(host.setups, 0);
}

TEST_F(ADialogControllerTest, DismissedPanelsDoNothing)
{
    const std::string before = configText();
    // Load and Save each open a panel, and the two sheet answers reject them in order. Neither
    // action leaves a message or a pressed button.
    answers->then([this](CustomWindow*) {
        QTest::mouseClick(dialogs->fConfigLoad, Qt::LeftButton);
        QTest::mouseClick(dialogs->fConfigSave, Qt::LeftButton);
        EXPECT_TRUE(dialogs->fConfigMessage->text().isEmpty());
        EXPECT_FALSE(dialogs->fConfigLoad->isChecked());
        EXPECT_FALSE(dialogs->fConfigSave->isChecked());
        QTest::mouseClick(dialogs->fConfigOK, Qt::LeftButton);
    });
    answers->thenSheet([](QFileDialog* sheet) { sheet->reject(); });
    answers->thenSheet([](QFileDialog* sheet) { sheet->reject(); });
    EXPECT_EQ(dialogs->doOpenConfigWindow(), Dialogs::kDialogOK);
    EXPECT_EQ(configText(), before);
    EXPECT_EQ(host.setups, 0);
}

TEST_F(ADialogControllerTest, AFailedSaveIsReportedNotAsSuccess)
{
    // A folder that does not exist, so writing the file must fail.
    const auto path = folder / "no-such-folder" / "mine.plist";
    answers->then([this](CustomWindow*) {
        QTest::mouseClick(dialogs->fConfigSave, Qt::LeftButton);
        EXPECT_EQ(dialogs->fConfigMessage->property("role").toString().toStdString(), "failed");
        EXPECT_EQ(dialogs->fConfigMessage->text().toStdString(), "The configuration could not be saved to “mine.plist”.");
        EXPECT_FALSE(dialogs->fConfigMessage->toolTip().isEmpty());
        QTest::mouseClick(dialogs->fConfigOK, Qt::LeftButton);
    });
    answers->thenChoose(path);
    dialogs->doOpenConfigWindow();
    // The failure created neither the folder nor the file.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ADialogControllerTest, AResetThePreferencesFileCannotTakeIsReportedNotAsDone)
{
    giveProfile(2, 7.5);
    // A directory in place of the domain file makes every store fail, while the profiles in memory
    // stay as they are.
    std::filesystem::remove(domainFile());
    std::filesystem::create_directory(domainFile()); // no file can be written in its place
    answers->then([this](CustomWindow*) {
        QTest::mouseClick(dialogs->fConfigResetPro, Qt::LeftButton);
        EXPECT_EQ(dialogs->fConfigMessage->property("role").toString().toStdString(), "failed");
        EXPECT_EQ(dialogs->fConfigMessage->text().toStdString(),
                  "The preferences file could not be written; the settings are kept and stored with the next change.");
        QTest::mouseClick(dialogs->fConfigOK, Qt::LeftButton);
    });
    // Answers OK to the confirmation that the Reset click opens.
    answers->thenClick({dialogs->fConfirmOK});
    dialogs->doOpenConfigWindow();
    // The controller remembers that its last store failed.
    EXPECT_TRUE(prefs.storeFailed());
    EXPECT_TRUE(std::filesystem::is_directory(domainFile()));
}

TEST_F(ADialogControllerTest, ResetsAskFirst)
{
    // Profiles 2 and 3 get distinct values, and profile 3 is left current.
    giveProfile(2, 7.5);
    giveProfile(3, 6.0);
    const std::string before = configText();

    // Declined: nothing happens.
    answers->thenClick({dialogs->fConfigResetAll, dialogs->fConfigResetPro, dialogs->fConfigCancel});
    // thenClick returns the answers, so two confirmations can be queued in one statement.
    answers->thenClick({dialogs->fConfirmCancel}).thenClick({dialogs->fConfirmCancel});
    dialogs->doOpenConfigWindow();
    EXPECT_EQ(configText(), before);
    EXPECT_EQ(host.setups, 0);
    EXPECT_EQ(answers->opened, (std::vector<std::string>{"configWindow", "confirmWindow", "confirmWindow"}));

    // The current profile only.
    answers->then([this](CustomWindow*) {
        QTest::mouseClick(dialogs->fConfigResetPro, Qt::LeftButton);
        EXPECT_FALSE(dialogs->fConfigResetPro->isChecked());
        EXPECT_EQ(dialogs->fConfigMessage->text().toStdString(), "Profile 3 is back to its defaults.");
        QTest::mouseClick(dialogs->fConfigOK, Qt::LeftButton);
    });
    answers->thenClick({dialogs->fConfirmOK});
    dialogs->doOpenConfigWindow();
    // The reset keeps profile 3 current, and only its values change.
    EXPECT_EQ(prefs.currentProfile(), 3);
    EXPECT_NE(prefs.sensitivity(), 6.0);
    EXPECT_EQ(host.setups, 1);
    // Profile 2 was not reset and still holds its own sensitivity.
    prefs.setupProfile(2);
    EXPECT_DOUBLE_EQ(prefs.sensitivity(), 7.5);

    // Everything: six equal profiles, the window on profile 1.
    answers->thenClick({dialogs->fConfigResetAll, dialogs->fConfigOK}).thenClick({dialogs->fConfirmOK});
    // The dialog is ended with OK, which is clicked after the confirmation has returned.
    dialogs->doOpenConfigWindow();
    EXPECT_EQ(prefs.currentProfile(), 1);
    EXPECT_EQ(host.setups, 2);
    // Profile 0 is the defaults profile, and profiles 1 to 5 must now match its sensitivity.
    prefs.setupProfile(0);
    const double defaultSensitivity = prefs.sensitivity();
    for (int n = 1; n < 6; ++n) {
        prefs.setupProfile(n);
        EXPECT_DOUBLE_EQ(prefs.sensitivity(), defaultSensitivity) << n;
    }
}

// ---- the resolution and profile editors -------------------------------------------------------

struct EditorCase {
    // A "dpi" prefix picks the resolution editor; any other prefix picks the profile editor.
    const char* what;
    std::optional<std::string> aux;                       // the record's aux text on opening
    // Pointers to members of the dialog controller, resolved against the fixture's instance inside
    // the test.
    QPushButton* Dialogs::*shown;                         // the choice shown on opening, or null
    QPushButton* Dialogs::*chosen;                        // the choice clicked, or null
    QPushButton* Dialogs::*ends;                          // OK or Cancel
    // After a Cancel the record keeps its earlier type, the click that the fixture's records start
    // with.
    int storedType;                                       // the record afterwards
    std::optional<std::string> storedAux;
};

// Lets gtest print a case by its description instead of its bytes.
void PrintTo(const EditorCase& c, std::ostream* out) { *out << c.what; }

class EditorTest : public ADialogControllerTest, public testing::WithParamInterface<EditorCase> {};

TEST_P(EditorTest, ShowsAndStoresTheChoice)
{
    const EditorCase& c = GetParam();
    const bool dpi = std::string(c.what).starts_with("dpi");
    // The aux text is put on record 2 and stored, so the file snapshot taken next already holds
    // it.
    record().setAuxData(c.aux);
    prefs.performPrefsChange();
    const std::string storedBefore = fileText(domainFile());

    answers->then([&](CustomWindow*) {
        int on = 0;
        // Every button of the editor is examined: only the shown choice may be checked, or no
        // button at all when the aux text names no choice.
        for (QPushButton* choice : (dpi ? dialogs->settingsWindow : dialogs->switchWindow)->findChildren<QPushButton*>()) {
            if (!choice->isChecked()) continue;
            ++on;
            EXPECT_EQ(choice, c.shown ? (*dialogs).*c.shown : nullptr) << choice->objectName().toStdString();
        }
        EXPECT_EQ(on, c.shown ? 1 : 0);
        // OK is enabled only while some choice is shown.
        EXPECT_EQ((dpi ? dialogs->fDPIOK : dialogs->fProOK)->isEnabled(), c.shown != nullptr);
        if (c.chosen) QTest::mouseClick((*dialogs).*c.chosen, Qt::LeftButton);
        QTest::mouseClick((*dialogs).*c.ends, Qt::LeftButton);
    });
    const int code = dpi ? dialogs->doOpenSettingsWindow() : dialogs->doOpenSwitchWindow();
    // A case that ends with the OK of either editor counts as OK; anything else counts as Cancel.
    const bool ok = c.ends == &Dialogs::fDPIOK || c.ends == &Dialogs::fProOK;
    EXPECT_EQ(code, ok ? Dialogs::kDialogOK : Dialogs::kDialogCancel);
    EXPECT_EQ(record().mapType(), c.storedType);
    EXPECT_EQ(record().auxData(), c.storedAux);
    // A change reaches the working copy and raises the dirty flag; Cancel changes nothing.
    EXPECT_EQ(prefs.areControlsChanged(), ok);
    EXPECT_EQ(fileText(domainFile()), storedBefore) << "stored only by the main window's Apply or OK";
}

// The cases cover a leading blank, an empty or unparsable aux text and a code of another kind, to
// show how the editors read what is stored. The expected aux texts are the values that each choice
// stores.
INSTANTIATE_TEST_SUITE_P(
    Editors, EditorTest,
    testing::Values(
        // Without a choice the editor shows its default, and OK stores what it shows.
        EditorCase{"dpi, no aux text", std::nullopt, &Dialogs::fDPI1800, nullptr, &Dialogs::fDPIOK, kMapTypeDpiSet, "17408"},
        EditorCase{"dpi, empty aux text", "", &Dialogs::fDPI1800, nullptr, &Dialogs::fDPIOK, kMapTypeDpiSet, "17408"},
        EditorCase{"dpi, 900 shown, 450 chosen", "17152", &Dialogs::fDPI900, &Dialogs::fDPI450, &Dialogs::fDPIOK,
                   kMapTypeDpiSet, "16896"},
        EditorCase{"dpi, step up", " 17664", &Dialogs::fDPI3500, &Dialogs::fDPIUp, &Dialogs::fDPIOK, kMapTypeDpiSet,
                   "16384"},
        EditorCase{"dpi, choice pressed twice stays", "16640", &Dialogs::fDPIDown, &Dialogs::fDPIDown, &Dialogs::fDPIOK,
                   kMapTypeDpiSet, "16640"},
        EditorCase{"dpi, cancel", "17152", &Dialogs::fDPI900, &Dialogs::fDPI3500, &Dialogs::fDPICancel, kMapTypeClick,
                   "17152"},
        // An advanced command's code is no choice of either editor.
        EditorCase{"dpi, foreign code", "11776", nullptr, &Dialogs::fDPI450, &Dialogs::fDPIOK, kMapTypeDpiSet, "16896"},
        EditorCase{"pro, no aux text", std::nullopt, &Dialogs::fPro1, nullptr, &Dialogs::fProOK, kMapTypeSwitchProfile,
                   "20992"},
        EditorCase{"pro, profile 3 shown, cancel", "21504", &Dialogs::fPro3, nullptr, &Dialogs::fProCancel,
                   kMapTypeClick, "21504"},
        EditorCase{"pro, profile 5", "21504", &Dialogs::fPro3, &Dialogs::fPro5, &Dialogs::fProOK,
                   kMapTypeSwitchProfile, "22016"},
        EditorCase{"pro, previous", "20480", &Dialogs::fProUp, &Dialogs::fProDown, &Dialogs::fProOK,
                   kMapTypeSwitchProfile, "20736"},
        EditorCase{"pro, foreign code, cancel", "11776", nullptr, nullptr, &Dialogs::fProCancel, kMapTypeClick,
                   "11776"},
        EditorCase{"pro, not a number", "abc", &Dialogs::fPro1, nullptr, &Dialogs::fProCancel, kMapTypeClick, "abc"}),
    [](const testing::TestParamInfo<EditorCase>& param) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes an underscore. The cast keeps isalnum defined for bytes above 127.
        std::string name;
        for (char ch : std::string(param.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST_F(ADialogControllerTest, ApplyStoresAndTheEditorStaysOpen)
{
    answers->then([this](CustomWindow* window) {
        // Profile 2 is chosen and applied; the record takes the switch type and its aux text while
        // the editor stays open.
        QTest::mouseClick(dialogs->fPro2, Qt::LeftButton);
        QTest::mouseClick(dialogs->fProApply, Qt::LeftButton);
        EXPECT_EQ(record().mapType(), kMapTypeSwitchProfile);
        EXPECT_EQ(record().auxData(), "21248");
        EXPECT_TRUE(window->isVisible());
        // Cancel after Apply keeps what Apply stored.
        QTest::mouseClick(dialogs->fPro4, Qt::LeftButton);
        QTest::mouseClick(dialogs->fProCancel, Qt::LeftButton);
    });
    EXPECT_EQ(dialogs->doOpenSwitchWindow(), Dialogs::kDialogCancel);
    EXPECT_EQ(record().auxData(), "21248");
    EXPECT_EQ(dialogs->proSetting(), Dialogs::kPro1 + 0x300);
}

TEST_F(ADialogControllerTest, AChoiceThatWouldLeaveNoClickIsRefusedWithTheWarning)
{
    // The wheel button is the last input with the click.
    for (int input = 0; input < APrefsController::kInputCount; ++input) {
        // forceMapType sets the other inputs without the click rule. This leaves input 2, the
        // record the editor changes, as the only input that clicks.
        if (input != 2) prefs.mappingForButton(input).forceMapType(kMapTypeMenu);
    }
    answers->then([this](CustomWindow* window) {
        // OK with a resolution choice would turn input 2 away from the click. The click warning
        // therefore opens inside this click and is handled by the next queued answer.
        QTest::mouseClick(dialogs->fDPI900, Qt::LeftButton);
        QTest::mouseClick(dialogs->fDPIOK, Qt::LeftButton);
        EXPECT_TRUE(window->isVisible()) << "the editor stays for Cancel";
        QTest::mouseClick(dialogs->fDPICancel, Qt::LeftButton);
    });
    answers->thenClick({dialogs->fClickWarnOK});
    EXPECT_EQ(dialogs->doOpenSettingsWindow(), Dialogs::kDialogCancel);
    EXPECT_EQ(answers->opened, (std::vector<std::string>{"settingsWindow", "clickWarnWindow"}));
    // The record keeps its click type and gains no aux text.
    EXPECT_EQ(record().mapType(), kMapTypeClick);
    EXPECT_EQ(record().auxData(), std::nullopt);
}

} // namespace
