#include "DialogAnswers.h"
// Our platform headers before Qt's, whose "emit" keyword would clash with a method of that name.
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationInProcessTransport.h"
#include "platform/prefs/PreferenceStore.h"

#include "common/MappingData.h"
#include "configurator/APrefsController.h"
#include "configurator/ButtonMapping.h"
#include "configurator/ConfigurationHost.h"

#include <QAbstractItemView>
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
    const QString folder = qEnvironmentVariable("SWIFTCREST_SCREENSHOT_DIR", QDir::currentPath());
    return QDir(folder).filePath(name);
}

// The screen's pixels of `area` once `probe` shows something other than the empty root and two
// grabs in a row agree (a bounded wait: the X server paints asynchronously).
QImage grabWhenSettled(const QRect& area, QPoint probe)
{
    QImage shot;
    QImage previous;
    const bool settled = QTest::qWaitFor(
        [&] {
            previous = shot;
            shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
            return !shot.isNull() && shot.pixel(probe - area.topLeft()) != qRgb(0, 0, 0) && shot == previous;
        },
        5000);
    return settled ? shot : QImage();
}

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
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs Xvfb";
        ASSERT_TRUE(home.isValid());
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        sc::prefs::DistributedNotificationCenter::defaultCenter().setTransport(
            std::make_unique<sc::prefs::NotificationInProcessTransport>());
        prefs = std::make_unique<APrefsController>();
        prefs->initPrefs();
        prefs->setCurrentMapping(3);
        dialogs = std::make_unique<ADialogController>(nullptr, &host, prefs.get());
        answers = std::make_unique<DialogAnswers>(*dialogs);
    }

    void TearDown() override
    {
        answers.reset();
        dialogs.reset();
        prefs.reset();
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
    }

    // Photographs the running dialog (with its shadow's margin) once its `probe` button shows.
    static void shoot(CustomWindow* window, QWidget* probe, const char* file, QRect also = {})
    {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 5000));
        const QRect area = window->frameGeometry().united(also).intersected(QGuiApplication::primaryScreen()->geometry());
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
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.file);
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
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    std::string error;
    ASSERT_TRUE(prefs->saveConfigFile(folder.filePath(QStringLiteral("everyday.plist")).toStdString(), error)) << error;
    const QString saved = folder.filePath(QStringLiteral("tournament.plist"));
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
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) > 0; }, 5000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, 5000));
        shoot(dialogs->configWindow, list, "dialogs-configuration-load-panel.png", sheet->frameGeometry());
        sheet->reject();
    });
    dialogs->doOpenConfigWindow();
    EXPECT_TRUE(QFile::exists(saved));
}

} // namespace
