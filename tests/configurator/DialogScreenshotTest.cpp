/*
 * Shows the configurator's dialogs for real through their modal runs on an X11 display, saves
 * screenshots of them, and checks what the configuration and applications dialogs store. Each test
 * queues answers in DialogAnswers before opening a dialog; an answer runs once the modal run has
 * begun, photographs the window, and clicks buttons or dismisses the dialog. SetUp points
 * XDG_CONFIG_HOME at a temporary folder, clears the preference store and installs an in-process
 * notification transport. TearDown releases the objects in the reverse order of their creation and
 * clears the store again.
 */
#include "DialogAnswers.h"
// Our platform headers before Qt's, whose "emit" keyword would clash with a method of that name.
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationInProcessTransport.h"
#include "platform/prefs/PreferenceStore.h"
#include "platform/prefs/PreferenceFunctions.h"
#include "platform/core/RunLoop.h"

#include "common/ApplicationRules.h"
#include "common/MappingData.h"
#include "configurator/APrefsController.h"
#include "configurator/ButtonMapping.h"
#include "configurator/ConfigurationHost.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

QString dialogScreenshotPath(const QString& name)
{
    // Uses the folder named by the environment variable, or the current directory when it is
    // unset.
    const QString folder = qEnvironmentVariable("SWIFTCREST_SCREENSHOT_DIR", QDir::currentPath());
    return QDir(folder).filePath(name);
}

// The screen's pixels of `area` once `probe` shows something other than the empty root and two
// grabs in a row agree (a bounded wait: the X server paints asynchronously).
QImage grabWhenSettled(const QRect& area, QPoint probe)
{
    QImage shot;
    QImage previous;
    // On each poll, keeps the last grab and takes a new one; the shot is settled once it is
    // non-null, its probe pixel is not black and it equals the previous grab, within 5000 ms.
    const bool settled = QTest::qWaitFor(
        [&] {
            previous = shot;
            shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
            return !shot.isNull() && shot.pixel(probe - area.topLeft()) != qRgb(0, 0, 0) && shot == previous;
        },
        5000);
    // Returns a null image on timeout, which shoot's ASSERT reports along with the file name.
    return settled ? shot : QImage();
}

// Reports auto-save as on and ignores both the setter and setupControls.
class QuietHost final : public ConfigurationHost {
public:
    bool getAutoSaveConfig() const override { return true; }
    void setAutoSaveConfig(bool) override {}
    void setupControls() override {}
};

// Each dialog shown for real through its modal run on Xvfb, photographed, then answered.
class DialogScreenshotTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The screen grab needs the xcb platform, so other platforms skip the test.
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs Xvfb";
        ASSERT_TRUE(home.isValid());
        // Redirects the preference files into the temporary folder.
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        sc::prefs::DistributedNotificationCenter::defaultCenter().setTransport(
            std::make_unique<sc::prefs::NotificationInProcessTransport>());
        prefs = std::make_unique<APrefsController>();
        prefs->initPrefs();
        prefs->setCurrentMapping(3);
        // The dialog controller is given the prefs pointer, so it is created after prefs;
        // DialogAnswers connects to the controller's signals, so it comes last.
        dialogs = std::make_unique<ADialogController>(nullptr, &host, prefs.get());
        answers = std::make_unique<DialogAnswers>(*dialogs);
    }

    void TearDown() override
    {
        // Reverse order: answers disconnect before the controller goes, and the controller goes
        // before the prefs it points to.
        answers.reset();
        dialogs.reset();
        prefs.reset();
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
    }

    // Photographs the running dialog (with its shadow's margin) once its `probe` button shows.
    static void shoot(CustomWindow* window, QWidget* probe, const char* file, QRect also = {})
    {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 5000));
        // The frame geometry joined with any extra rectangle (such as a file panel), clipped to
        // the screen so the grab stays on it.
        const QRect area = window->frameGeometry().united(also).intersected(QGuiApplication::primaryScreen()->geometry());
        // Waits on the pixel at the centre of the probe, in global coordinates.
        const QImage shot = grabWhenSettled(area, probe->mapToGlobal(probe->rect().center()));
        ASSERT_FALSE(shot.isNull()) << file;
        EXPECT_TRUE(shot.save(dialogScreenshotPath(QString::fromLatin1(file)))) << file;
    }

    QTemporaryDir home;
    QuietHost host;
    std::unique_ptr<APrefsController> prefs;
    std::unique_ptr<ADialogController> dialogs;
    std::unique_ptr<DialogAnswers> answers;
};

TEST_F(DialogScreenshotTest, EachDialog)
{
    struct Shot {
        const char* file;
        std::function<void()> open;
        std::function<QPushButton*()> probe;
    };
    ADialogController& d = *dialogs;
    const Shot shots[] = {
        {"dialogs-startup.png", [&] { d.doOpenStartupWindow(); }, [&] { return d.fStartupOK; }},
        {"dialogs-resolution.png",
         [&] {
             // The aux text is set before the window opens, so the dialog shows that value.
             prefs->currentMapping().setAuxData("17152");
             d.doOpenSettingsWindow();
         },
         [&] { return d.fDPIOK; }},
        {"dialogs-profile.png",
         [&] {
             prefs->currentMapping().setAuxData("21248");
             d.doOpenSwitchWindow();
         },
         [&] { return d.fProOK; }},
        {"dialogs-confirm.png", [&] { d.doOpenConfirmWindow(); }, [&] { return d.fConfirmOK; }},
        {"dialogs-click-warning.png", [&] { d.doOpenClickWarnWindow(); }, [&] { return d.fClickWarnOK; }},
    };
    // Each answer is queued before open() because open() runs the modal loop and returns only
    // after the answer has dismissed the dialog.
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.file);
        // Capturing `s` by reference is valid because the answer runs inside s.open(), while `s`
        // is still in scope.
        answers->then([&](CustomWindow* window) {
            shoot(window, s.probe(), s.file);
            DialogAnswers::dismiss(window);
        });
        s.open();
    }
}

// The configuration dialog after a save, and its load panel open over it.
TEST_F(DialogScreenshotTest, ConfigurationDialogAndItsPanel)
{
    // A folder of configurations: one saved before, one saved in the dialog.
    const QDir folder(QDir(home.path()).filePath(QStringLiteral("configurations")));
    // mkpath(".") creates the folder and any missing parents.
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    std::string error;
    // A configuration saved beforehand, so the load panel's listing is not empty.
    ASSERT_TRUE(prefs->saveConfigFile(folder.filePath(QStringLiteral("everyday.plist")).toStdString(), error)) << error;
    const QString saved = folder.filePath(QStringLiteral("tournament.plist"));
    // Save opens the first file panel (answered below by choosing tournament.plist); the shot
    // follows, then Load opens the second panel, then Cancel closes the dialog. Panel answers are
    // used in the order the panels open.
    answers->then([&](CustomWindow* window) {
        QTest::mouseClick(dialogs->fConfigSave, Qt::LeftButton);
        shoot(window, dialogs->fConfigOK, "dialogs-configuration.png");
        QTest::mouseClick(dialogs->fConfigLoad, Qt::LeftButton);
        QTest::mouseClick(dialogs->fConfigCancel, Qt::LeftButton);
    });
    answers->thenSheet([&](QFileDialog* sheet) {
        sheet->selectFile(saved);
        static_cast<QDialog*>(sheet)->accept();
    });
    answers->thenSheet([&](QFileDialog* sheet) {
        sheet->setDirectory(folder);
        // The folder's listing fills in from another thread.
        auto* list = sheet->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        ASSERT_NE(list, nullptr);
        // Waits up to 5 s for the listing to hold at least one row.
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) > 0; }, 5000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, 5000));
        // Photographs the configuration window together with the panel's area, probing the list.
        shoot(dialogs->configWindow, list, "dialogs-configuration-load-panel.png", sheet->frameGeometry());
        sheet->reject();
    });
    dialogs->doOpenConfigWindow();
    // The Save click wrote the chosen file.
    EXPECT_TRUE(QFile::exists(saved));
}

// The Applications dialog: the stored rules and the applications lately in front offered; a rule
// added by typing, one picked from the recent ones, a profile changed, one removed; OK stores
// them and tells the agent, Cancel leaves them.
TEST_F(DialogScreenshotTest, ApplicationsDialogEditsAndStoresTheRules)
{
    StoreApplicationRules({{"steam_app_570", 3}, {"firefox", 2}, {"obsolete", 4}});
    // Stores the recent-applications list in the application's preference domain for the current
    // user.
    CFPreferencesSetValue(sc::core::make<sc::core::String>(kRecentApplicationsKey).get(),
                          sc::core::make<sc::core::Array>(std::vector<sc::core::Ref<sc::core::Object>>{
                              sc::core::make<sc::core::String>("org.gnome.Nautilus"), sc::core::make<sc::core::String>("foot"),
                              sc::core::make<sc::core::String>("firefox")})
                              .get(),
                          sc::core::make<sc::core::String>("com.Kavri.SwiftcrestDuskline").get(), kCFPreferencesCurrentUser,
                          kCFPreferencesAnyHost);
    std::vector<std::string> told;
    // Records the object value of each notification observed under that name; the observer is
    // keyed by `this` and removed at the end, since the lambda captures locals.
    sc::prefs::DistributedNotificationCenter::defaultCenter().addObserver(
        this, [&](const sc::prefs::Notification& n) { told.push_back(n.object ? n.object->value() : ""); }, "KavriSwiftcrest",
        std::nullopt);
    ADialogController& d = *dialogs;

    answers->then([&](CustomWindow*) {
        d.fAppsId->setEditText(QStringLiteral("never-stored"));
        QTest::mouseClick(d.fAppsAdd, Qt::LeftButton);
        QTest::mouseClick(d.fAppsCancel, Qt::LeftButton);
    });
    EXPECT_EQ(d.doOpenApplicationsWindow(), ADialogController::kDialogCancel);
    // All three stored rules remain after Cancel.
    EXPECT_EQ(ReadApplicationRules(StoredDomainValue(kApplicationProfilesKey).get()).size(), 3u) << "Cancel stores nothing";

    answers->then([&](CustomWindow* window) {
        EXPECT_EQ(d.fAppsList->topLevelItemCount(), 3);
        EXPECT_EQ(d.fAppsId->count(), 3) << "the recent applications are offered";
        // Picked from the recent ones, profile 5.
        d.fAppsId->setCurrentIndex(1);
        d.fAppsProfile->setCurrentIndex(4);
        QTest::mouseClick(d.fAppsAdd, Qt::LeftButton);
        // Typed, in another case than the stored rule: that rule's profile changes.
        d.fAppsId->setEditText(QStringLiteral("FireFox"));
        d.fAppsProfile->setCurrentIndex(0);
        QTest::mouseClick(d.fAppsAdd, Qt::LeftButton);
        // The selected rule's profile changed in place.
        d.fAppsList->setCurrentItem(d.fAppsList->topLevelItem(0));
        d.fAppsProfile->setCurrentIndex(3);
        // setCurrentIndex does not emit activated, so the test emits it as a user's choice would;
        // the top row, steam_app_570, gets profile 4.
        emit d.fAppsProfile->activated(3);
        // One removed.
        d.fAppsList->setCurrentItem(d.fAppsList->topLevelItem(2));
        // The expected rules no longer hold "obsolete", so that is the row removed here.
        QTest::mouseClick(d.fAppsRemove, Qt::LeftButton);
        d.fAppsList->setCurrentItem(d.fAppsList->topLevelItem(0));
        shoot(window, d.fAppsOK, "dialogs-applications.png");
        QTest::mouseClick(d.fAppsOK, Qt::LeftButton);
    });
    // Runs pending run-loop work so that notices from the first run are delivered before `told` is
    // cleared.
    sc::core::RunLoop::current().runFor(std::chrono::milliseconds(0), false);
    told.clear();
    EXPECT_EQ(d.doOpenApplicationsWindow(), ADialogController::kDialogOK);
    EXPECT_EQ(ReadApplicationRules(StoredDomainValue(kApplicationProfilesKey).get()),
              (std::vector<ApplicationRule>{{"steam_app_570", 4}, {"firefox", 1}, {"foot", 5}}));
    // Delivers the notices posted by OK, which must be exactly one kApplicationsChange.
    sc::core::RunLoop::current().runFor(std::chrono::milliseconds(0), false);
    EXPECT_EQ(told, std::vector<std::string>{kApplicationsChange});
    sc::prefs::DistributedNotificationCenter::defaultCenter().removeObserver(this);
}

} // namespace
