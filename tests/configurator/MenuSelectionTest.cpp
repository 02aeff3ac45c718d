#include "DialogAnswers.h"
#include "MenuTestHost.h"

#include "common/MappingData.h"
#include "configurator/ADialogController.h"
#include "configurator/AdvancedFunctionHost.h"
#include "configurator/Resources.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What a choice in the assignment menus does: driven by clicks on the menus, with a pane host and
// dialogs of the tests' own that record what they are asked.
namespace {

QString L(const char* key) { return Resources::localizedString(QString::fromLatin1(key)); }

QWindow* windowOf(QWidget* widget) { return widget->window()->windowHandle(); }
QPoint inWindow(QWidget* widget, QPoint pos) { return widget->mapTo(widget->window(), pos); }
void moveTo(QWidget* widget, QPoint pos) { QTest::mouseMove(windowOf(widget), inWindow(widget, pos)); }
void clickAt(QWidget* widget)
{
    const QPoint pos = widget->rect().center();
    moveTo(widget, pos);
    QTest::mouseClick(windowOf(widget), Qt::LeftButton, {}, inWindow(widget, pos));
}

// The advanced-function pane as the menus see it: records every request and opens at once.
class RecordingPaneHost final : public AdvancedFunctionHost {
public:
    bool advFuncDrawerOpen() const override { return open; }
    void saveAdvancedFunctions() override
    {
        calls.emplace_back("save");
        if (onSave) onSave();
    }
    void doOpenAdvFuncPane(bool allowOtfs) override
    {
        calls.emplace_back(allowOtfs ? "open with otfs" : "open");
        open = true;
    }

    bool open = false;
    std::vector<std::string> calls;
    std::function<void()> onSave;
};

// Dialogs that answer Cancel at once, noting each run and running `during` inside it.
class RecordingDialogs final : public ADialogController {
public:
    explicit RecordingDialogs(APrefsController* prefs) : ADialogController(nullptr, nullptr, prefs) {}

    int doOpenSettingsWindow() override { return run("settings", kDialogCancel); }
    int doOpenSwitchWindow() override { return run("switch", kDialogCancel); }
    bool doOpenClickWarnWindow() override { return run("click warning", 1) != 0; }

    std::vector<std::string> runs;
    std::function<void()> during;

private:
    int run(const char* name, int answer)
    {
        runs.emplace_back(name);
        if (during) during();
        return answer;
    }
};

class MenuSelectionTest : public testing::Test {
protected:
    void SetUp() override
    {
        menus().setAdvancedFunctionHost(&pane);
        menus().setDialogController(&dialogs);
        menus().setupMenus();
        ASSERT_TRUE(host.show());
    }

    MenuController& menus() { return *host.controller; }
    ButtonMapping& mapping(int input) { return host.prefs.mappingForButton(input); }
    AScMenuItem& control(int tag) { return menus().control(tag); }

    // Gives the inputs these map types (without telling the preferences) and rebuilds the menus.
    void assign(std::initializer_list<std::pair<int, int>> inputTypes)
    {
        for (const auto& [input, type] : inputTypes) mapping(input).forceMapType(type);
        menus().setupMenus();
    }

    // Opens control `tag`'s menu and clicks the entry that reads `text`.
    void choose(int tag, const QString& text)
    {
        clickAt(control(tag).textField());
        ASSERT_EQ(menus().controllingMenu(), &control(tag));
        for (AScMenuItem* entry : control(tag).items()) {
            if (entry->textName() != text) continue;
            clickAt(entry->textField());
            EXPECT_EQ(menus().controllingMenu(), nullptr);
            moveTo(host.content, {600, 20});
            return;
        }
        FAIL() << "no entry " << text.toStdString();
    }

    MenuTestHost host;
    RecordingPaneHost pane;
    RecordingDialogs dialogs{&host.prefs};
};

using Calls = std::vector<std::string>;

// With the click on one input only, nothing that takes it away is accepted: the control keeps its
// value and text, the warning runs, the entry's action is not sent and nothing is changed.
TEST_F(MenuSelectionTest, TheOnlyClickCannotBeChosenAway)
{
    assign({{1, kMapTypeOff}, {2, kMapTypeOff}, {3, kMapTypeOff}, {4, kMapTypeOff}, {5, kMapTypeScrollUp},
            {6, kMapTypeScrollDown}});
    for (const char* key : {"MENU_MENU", "MENU_ADV_FUNC", "MENU_DPI_SET", "MENU_SWT_PROF"}) {
        SCOPED_TRACE(key);
        dialogs.runs.clear();
        choose(0, L(key));
        EXPECT_EQ(control(0).mapTypeOfSelectedItem(), kMapTypeClick);
        EXPECT_EQ(control(0).textName(), L("MENU_CLICK"));
        EXPECT_EQ(dialogs.runs, Calls{"click warning"});
        EXPECT_EQ(mapping(0).mapType(), kMapTypeClick);
        EXPECT_FALSE(host.prefs.areControlsChanged());
        EXPECT_TRUE(pane.calls.empty());
        EXPECT_EQ(menus().advButtonMapping(), nullptr);
    }
    // Once another input has the click, the same choice is taken.
    choose(1, L("MENU_CLICK"));
    choose(0, L("MENU_MENU"));
    EXPECT_EQ(mapping(0).mapType(), kMapTypeMenu);
    EXPECT_EQ(control(0).textName(), L("MENU_MENU"));
    EXPECT_TRUE(host.prefs.areControlsChanged());
    EXPECT_EQ(dialogs.runs, Calls{"click warning"});
}

// An input holding a key or a macro keeps its type and data while the pane edits it; abandoning
// the pane gives the control its text back.
TEST_F(MenuSelectionTest, AdvancedFunctionOnKeysKeepsTheirTypeUntilThePaneSaves)
{
    for (int type : {kMapTypeKey, kMapTypeMacro, kMapTypeMacroOtfs}) {
        SCOPED_TRACE(type);
        mapping(2).setAuxData("1,2");
        assign({{2, type}});
        const QString before = control(2).textName();
        pane.calls.clear();

        choose(2, L("MENU_ADV_FUNC"));
        EXPECT_EQ(mapping(2).mapType(), type);
        EXPECT_EQ(mapping(2).auxData(), "1,2");
        EXPECT_EQ(control(2).mapTypeOfSelectedItem(), type);
        EXPECT_EQ(control(2).textName(), L("MENU_ADV_FUNC"));
        EXPECT_EQ(&host.prefs.currentMapping(), &mapping(2));
        EXPECT_EQ(menus().advButtonMapping(), &mapping(2));
        EXPECT_EQ(pane.calls, Calls{"open with otfs"});

        menus().revertMenu();
        EXPECT_EQ(mapping(2).mapType(), type);
        EXPECT_EQ(control(2).mapTypeOfSelectedItem(), type);
        EXPECT_EQ(control(2).textName(), before);
        EXPECT_EQ(menus().advButtonMapping(), &mapping(2)) << "the pane's input survives a revert";
        pane.open = false;
    }
}

TEST_F(MenuSelectionTest, AdvancedFunctionOnAClickIsUndoneByRevert)
{
    choose(3, L("MENU_ADV_FUNC"));
    EXPECT_EQ(mapping(3).mapType(), kMapTypeAdvFunc);
    EXPECT_EQ(control(3).mapTypeOfSelectedItem(), kMapTypeAdvFunc);
    EXPECT_EQ(control(3).textName(), L("MENU_ADV_FUNC"));
    EXPECT_TRUE(host.prefs.areControlsChanged());

    menus().revertMenu();
    EXPECT_EQ(mapping(3).mapType(), kMapTypeClick);
    EXPECT_EQ(control(3).mapTypeOfSelectedItem(), kMapTypeClick);
    EXPECT_EQ(control(3).textName(), L("MENU_CLICK"));
}

// The wheel directions cannot take a macro with on-the-fly sensitivity; the buttons can.
TEST_F(MenuSelectionTest, ThePaneOffersOnTheFlySensitivityForButtonsOnly)
{
    for (int tag : {0, 4, 5, 6}) {
        SCOPED_TRACE(tag);
        pane.calls.clear();
        pane.open = false;
        choose(tag, L("MENU_ADV_FUNC"));
        EXPECT_EQ(pane.calls, Calls{tag >= 5 ? "open" : "open with otfs"});
        EXPECT_EQ(menus().advButtonMapping(), &mapping(tag));
    }
}

// While the pane is open for one input, choosing the advanced function for another first saves
// the edit of the first.
TEST_F(MenuSelectionTest, ThePaneOpenForOneInputIsSavedBeforeItLoadsTheNext)
{
    choose(0, L("MENU_ADV_FUNC"));
    ButtonMapping* savedFor = nullptr;
    pane.onSave = [&] {
        savedFor = menus().advButtonMapping();
        savedFor->setMapType(kMapTypeKey);
        menus().setActiveMenuString(QStringLiteral("<A>"));
    };
    choose(1, L("MENU_ADV_FUNC"));
    EXPECT_EQ(pane.calls, (Calls{"open with otfs", "save", "open with otfs"}));
    EXPECT_EQ(savedFor, &mapping(0));
    EXPECT_EQ(control(0).textName(), QStringLiteral("<A>"));
    EXPECT_EQ(mapping(0).mapType(), kMapTypeKey);
    EXPECT_EQ(menus().advButtonMapping(), &mapping(1));

    // A plain choice while the pane is open saves nothing.
    choose(2, L("MENU_MENU"));
    EXPECT_EQ(pane.calls.size(), 3u);
}

// Choosing the advanced function again for the input the pane is open for: the save comes first
// and what it leaves on the control is what a later revert goes back to.
TEST_F(MenuSelectionTest, ReopeningThePaneForItsOwnInputRevertsToWhatTheSaveLeft)
{
    choose(0, L("MENU_ADV_FUNC"));
    // The pane had nothing entered: its save reverts.
    pane.onSave = [&] { menus().revertMenu(); };
    choose(0, L("MENU_ADV_FUNC"));
    EXPECT_EQ(mapping(0).mapType(), kMapTypeAdvFunc);
    pane.onSave = nullptr;

    menus().revertMenu();
    EXPECT_EQ(mapping(0).mapType(), kMapTypeClick);
    EXPECT_EQ(control(0).textName(), L("MENU_CLICK"));
}

// Other inputs changed while the pane stays open do not change what abandoning it restores.
TEST_F(MenuSelectionTest, RevertRestoresThePanesInputWhateverElseWasChosen)
{
    assign({{3, kMapTypeMacro}});
    choose(3, L("MENU_ADV_FUNC"));
    choose(0, L("MENU_DBL_CLICK"));
    menus().revertMenu();
    EXPECT_EQ(mapping(3).mapType(), kMapTypeMacro);
    EXPECT_EQ(control(3).textName(), L("MENU_MACRO"));
    EXPECT_EQ(mapping(0).mapType(), kMapTypeDoubleClick);
    EXPECT_EQ(control(0).textName(), L("MENU_DBL_CLICK"));
}

// The resolution and profile entries open their editor, which decides: cancelled, the input, its
// data and its control stay exactly as they were, and nothing is marked changed.
TEST_F(MenuSelectionTest, ResolutionAndProfileEntriesLeaveTheInputToTheirEditor)
{
    struct Case {
        const char* key;
        const char* dialog;
    };
    for (const Case& c : {Case{"MENU_DPI_SET", "settings"}, Case{"MENU_SWT_PROF", "switch"}}) {
        SCOPED_TRACE(c.key);
        mapping(1).setAuxData("7");
        host.prefs.performPrefsChange();
        dialogs.runs.clear();
        ButtonMapping* current = nullptr;
        dialogs.during = [&] { current = &host.prefs.currentMapping(); };
        choose(1, L(c.key));
        EXPECT_EQ(dialogs.runs, Calls{c.dialog});
        EXPECT_EQ(current, &mapping(1)) << "the editor edits the chosen input";
        EXPECT_EQ(mapping(1).mapType(), kMapTypeClick);
        EXPECT_EQ(mapping(1).auxData(), "7");
        EXPECT_EQ(control(1).textName(), L("MENU_CLICK"));
        EXPECT_EQ(control(1).mapTypeOfSelectedItem(), kMapTypeClick);
        EXPECT_FALSE(host.prefs.areControlsChanged());
    }
}

// Cancel or Escape in the resolution or profile editor leaves the input exactly as it was before
// the menu choice, whatever it held: its record, its control's text and value, and the profile.
TEST_F(MenuSelectionTest, CancellingAnEditorLeavesEveryKindOfAssignmentAsItWas)
{
    ADialogController editors(nullptr, nullptr, &host.prefs);
    menus().setDialogController(&editors);
    DialogAnswers answers(editors);
    struct Assignment {
        const char* name;
        int type;
        const char* aux;
        bool otfs;
    };
    const Assignment assignments[] = {
        {"click", kMapTypeClick, nullptr, false},          {"menu", kMapTypeMenu, nullptr, false},
        {"double click", kMapTypeDoubleClick, nullptr, false}, {"pass-through", kMapTypePassThrough, nullptr, false},
        {"on-the-fly", kMapTypeOtfs, nullptr, false},      {"off", kMapTypeOff, nullptr, false},
        {"advanced function", kMapTypeAdvFunc, nullptr, false}, {"key", kMapTypeKey, "512", false},
        {"command", kMapTypeKey, "11008", false},          {"macro", kMapTypeMacro, "512,256,2048,250", false},
        {"macro with on-the-fly", kMapTypeMacro, "513,257", true}, {"resolution switch", kMapTypeDpiSet, "17152", false},
        {"profile switch", kMapTypeSwitchProfile, "20992", false},
    };
    struct Editor {
        const char* entry;
        QPushButton* ADialogController::*cancel;
    };
    const Editor editorsToTry[] = {{"MENU_DPI_SET", &ADialogController::fDPICancel}, {"MENU_SWT_PROF", &ADialogController::fProCancel}};
    for (const Assignment& a : assignments) {
        for (const Editor& e : editorsToTry) {
            for (const bool escape : {false, true}) {
                SCOPED_TRACE(std::string(a.name) + " / " + e.entry + (escape ? " / Escape" : " / Cancel"));
                ButtonMapping& back = mapping(3);
                back.setMapType(a.type);
                back.setAuxData(a.aux ? std::optional<std::string>(a.aux) : std::nullopt);
                back.setOtfs(a.otfs);
                menus().setupMenus();
                host.prefs.performPrefsChange();
                const auto record = back.toData();
                const auto stored = sc::core::Ref<sc::core::Object>::retain(host.prefs.workingCopy()->getAs<sc::core::Array>("ButtonMappings")->at(3));
                const QString text = control(3).textName();
                const int value = control(3).mapTypeOfSelectedItem();

                answers.then([&editors, &e, escape](CustomWindow* window) {
                    if (escape) QTest::keyClick(window, Qt::Key_Escape);
                    else QTest::mouseClick(editors.*e.cancel, Qt::LeftButton);
                });
                choose(3, L(e.entry));
                EXPECT_TRUE(sc::core::isEqual(back.toData().get(), record.get()));
                EXPECT_TRUE(sc::core::isEqual(host.prefs.workingCopy()->getAs<sc::core::Array>("ButtonMappings")->at(3), stored.get()));
                EXPECT_EQ(control(3).textName(), text);
                EXPECT_EQ(control(3).mapTypeOfSelectedItem(), value);
                EXPECT_FALSE(host.prefs.areControlsChanged());
            }
        }
    }
    EXPECT_TRUE(answers.allUsed());
}

// A choice in the drawer only records it: a command blanks the other two choosers, a special key
// blanks all three and becomes the capture window's special key.
TEST_F(MenuSelectionTest, DrawerChoicesRecordTheCommandOrKeyAndBlankTheOthers)
{
    menus().setDrawerMenusActive(true);
    choose(8, L("MENU_DASHBOARD"));
    EXPECT_EQ(control(8).textName(), L("MENU_DASHBOARD"));
    EXPECT_EQ(menus().getActiveMenuItemString(), L("MENU_DASHBOARD"));

    choose(7, L("MENU_COPY"));
    EXPECT_EQ(control(7).textName(), L("MENU_COPY"));
    EXPECT_EQ(control(7).mapTypeOfSelectedItem(), AScMenuItem::kDefaultTag);
    EXPECT_EQ(control(8).textName(), L("MENU_NA"));
    EXPECT_EQ(control(9).textName(), L("MENU_NA"));
    EXPECT_EQ(menus().getActiveMenuItemString(), L("MENU_COPY"));

    choose(10, QStringLiteral("F5"));
    for (int tag : {7, 8, 9}) EXPECT_EQ(control(tag).textName(), L("MENU_NA")) << tag;
    EXPECT_EQ(control(10).textName(), QStringLiteral("F5"));
    EXPECT_EQ(control(10).mapTypeOfSelectedItem(), 4);
    EXPECT_EQ(menus().getActiveMenuItemString(), QStringLiteral("F5"));
    host.window.notifyBegin();
    host.window.hitKeyDown();
    EXPECT_TRUE(host.window.recordingText().contains(QStringLiteral("F5"))) << host.window.recordingText().toStdString();

    for (int input = 0; input < 7; ++input) EXPECT_EQ(mapping(input).mapType(), kMapTypeClick);
    EXPECT_FALSE(host.prefs.areControlsChanged());

    choose(9, L("MENU_MUTE"));
    menus().clearActiveMenuItemString();
    EXPECT_TRUE(menus().getActiveMenuItemString().isNull());
    for (int tag : {7, 8, 9}) EXPECT_EQ(control(tag).textName(), L("MENU_NA")) << tag;
    EXPECT_EQ(control(10).textName(), QStringLiteral("F5"));
}

// The pane shows a stored command on the chooser of its list; an unknown label changes nothing.
TEST_F(MenuSelectionTest, AStoredCommandIsFoundOnItsChooser)
{
    struct Case {
        const char* key;
        int chooser;
        int position;
    };
    for (const Case& c : {Case{"MENU_CUT", 7, 0}, Case{"MENU_HIDE_WIN", 8, 4}, Case{"MENU_MUTE", 9, 10}}) {
        SCOPED_TRACE(c.key);
        menus().clearActiveMenuItemString();
        menus().setActiveMenuItemWithName(L(c.key));
        EXPECT_EQ(menus().getActiveMenuItemString(), L(c.key));
        EXPECT_EQ(control(c.chooser).mapTypeOfSelectedItem(), c.position);
        EXPECT_EQ(control(c.chooser).textName(), L(c.key));
    }

    std::vector<QString> texts;
    for (int tag = 0; tag < 11; ++tag) texts.push_back(control(tag).textName());
    for (const QString& name : {QStringLiteral("No Such Command"), QString(), QStringLiteral("F5")}) {
        menus().setActiveMenuItemWithName(name);
        EXPECT_EQ(menus().getActiveMenuItemString(), L("MENU_MUTE"));
        for (int tag = 0; tag < 11; ++tag) EXPECT_EQ(control(tag).textName(), texts[std::size_t(tag)]) << tag;
    }
}

// The pane's result goes to its input once; without one no control changes.
TEST_F(MenuSelectionTest, ThePanesResultIsShownOnItsInputOnce)
{
    auto texts = [&] {
        std::vector<QString> all;
        for (int tag = 0; tag < 11; ++tag) all.push_back(control(tag).textName());
        return all;
    };
    const std::vector<QString> before = texts();
    menus().setActiveMenuString(QStringLiteral("Macro"));
    EXPECT_EQ(texts(), before);
    menus().revertMenu();
    EXPECT_EQ(texts(), before);

    choose(4, L("MENU_ADV_FUNC"));
    menus().setActiveMenuString(QStringLiteral("<B>"));
    EXPECT_EQ(control(4).textName(), QStringLiteral("<B>"));
    EXPECT_EQ(menus().advButtonMapping(), nullptr);
    menus().setActiveMenuString(QStringLiteral("<C>"));
    EXPECT_EQ(control(4).textName(), QStringLiteral("<B>"));
}

// Without a pane host or dialogs the choice still changes the assignment; nothing is opened.
TEST_F(MenuSelectionTest, ChoicesWorkWithoutAPaneHostOrDialogs)
{
    menus().setAdvancedFunctionHost(nullptr);
    menus().setDialogController(nullptr);
    choose(0, L("MENU_ADV_FUNC"));
    EXPECT_EQ(mapping(0).mapType(), kMapTypeAdvFunc);
    EXPECT_EQ(menus().advButtonMapping(), nullptr);
    choose(1, L("MENU_DPI_SET"));
    EXPECT_EQ(mapping(1).mapType(), kMapTypeDpiSet);

    assign({{0, kMapTypeClick}, {1, kMapTypeOff}, {2, kMapTypeOff}, {3, kMapTypeOff}, {4, kMapTypeOff},
            {5, kMapTypeOff}, {6, kMapTypeOff}});
    choose(0, L("MENU_MENU"));
    EXPECT_EQ(mapping(0).mapType(), kMapTypeClick);
    EXPECT_EQ(control(0).textName(), L("MENU_CLICK"));
    EXPECT_TRUE(pane.calls.empty());
    EXPECT_TRUE(dialogs.runs.empty());
}

// A dialog runs the event loop, which may rebuild the menus under the choice: the pane's input is
// kept by its control's tag, and the choice handler is not told of items that are gone.
TEST_F(MenuSelectionTest, MenusRebuiltWhileAChoicesDialogRunsAreLeftAlone)
{
    int told = 0;
    menus().setChoiceHandler([&](AScMenuItem&, AScMenuItem&) { ++told; });
    choose(2, L("MENU_ADV_FUNC"));
    EXPECT_EQ(told, 1);

    // The editor stores the switch, as its OK would, while the menus are rebuilt.
    dialogs.during = [&] {
        host.prefs.currentMapping().setMapType(kMapTypeSwitchProfile);
        menus().setupMenus();
    };
    choose(1, L("MENU_SWT_PROF"));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(mapping(1).mapType(), kMapTypeSwitchProfile);
    EXPECT_EQ(control(1).textName(), L("MENU_SWT_PROF"));
    EXPECT_EQ(menus().trackingRects().count(), 11u) << "the rebuilt controls are armed once";

    EXPECT_EQ(menus().advButtonMapping(), &mapping(2));
    menus().revertMenu();
    EXPECT_EQ(mapping(2).mapType(), kMapTypeClick);
    EXPECT_EQ(control(2).textName(), L("MENU_CLICK"));
}

} // namespace
