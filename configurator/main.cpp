// swiftcrest-configurator: the settings window for the Swiftcrest mouse.

#include "configurator/APrefsController.h"
#include "configurator/CustomView.h"
#include "configurator/DbusAgentWatch.h"
#include "configurator/MainWindow.h"
#include "configurator/Resources.h"
#include "configurator/WindowControllers.h"
#include "platform/qt/QtRunLoopHost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <csignal>
#include <memory>
#include <string>
#include <string_view>

// Start-up timing, off unless enabled with Qt's own QT_LOGGING_RULES="swiftcrest.configurator.info=true".
Q_LOGGING_CATEGORY(lcConfigurator, "swiftcrest.configurator", QtWarningMsg)

namespace {

// Reports once, after the window's first paint has been handed to the window system.
class FirstPaintReporter final : public QObject {
public:
    explicit FirstPaintReporter(const QElapsedTimer& sinceStart) : sinceStart_(sinceStart) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !reported_) {
            reported_ = true;
            QTimer::singleShot(0, this, [this] { qCInfo(lcConfigurator, "main window painted %lld ms after start", sinceStart_.elapsed()); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer& sinceStart_;
    bool reported_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Swiftcrest"));
    QApplication::setApplicationDisplayName(QStringLiteral("Swiftcrest"));
    // Task bars and window switchers show our icon and find the installed desktop entry by it.
    QApplication::setDesktopFileName(QStringLiteral("swiftcrest-configurator"));
    QApplication::setWindowIcon(QIcon(Resources::imageNamed(QStringLiteral("SwiftcrestIcon"))));

    // Notifications, registry callbacks and our timers run on this thread between Qt's events.
    sc::core::RunLoop& runLoop = sc::core::RunLoop::current();
    sc::qt::QtRunLoopHost host(runLoop);

    // The model of the shared domain; the main window's controller loads it once the agent has
    // created it (or has not, within the launch wait: then the settings show their fallbacks).
    APrefsController prefs;
    prefs.setLocalizer([](std::string_view key) {
        return Resources::localizedString(QString::fromUtf8(key.data(), qsizetype(key.size()))).toStdString();
    });

    // The main window and its controllers, connected as the window definition connects them.
    MainWindow window;
    WindowControllers controllers(window, prefs);
    MainController& controller = controllers.controller;
    const bool placed = controller.awakeFromNib();
    // The status line follows the daemon, the mouse and the agent as they come and go.
    RegistryWatch registry(RegistryWatch::socketConnector());
    registry.start();
    controller.setRegistryWatch(&registry);
    std::string busError;
    const std::unique_ptr<DbusAgentWatch> agents = DbusAgentWatch::connectToSessionBus(busError);
    if (agents) controller.setAgentWatch(agents.get());
    else qWarning("%s: the agent is taken to run once it has written the preferences", busError.c_str());
    // Heard between Qt's events, also while the launch waits or a dialog runs.
    for (int signo : {SIGTERM, SIGINT}) runLoop.addSignalHandler(signo, [&controller] { controller.requestQuit(); });
    // Cancel withdraws a store request and closes the configurator without storing.
    QObject::connect(window.cancelButton, &QPushButton::clicked, &app, &QApplication::quit, Qt::QueuedConnection);

    FirstPaintReporter reporter(sinceStart);
    window.background->installEventFilter(&reporter);
    if (const QScreen* screen = QApplication::primaryScreen(); screen && !placed) {
        window.moveContentTo(screen->availableGeometry().center() - QRect(QPoint(0, 0), window.contentSize()).center());
    }
    window.show();
    controller.applicationDidFinishLaunching();
    qCInfo(lcConfigurator, "profile %d shown %lld ms after start", controller.currentProfile(), sinceStart.elapsed());
    const int status = controller.quitRequested() ? 0 : QApplication::exec();
    // Stores when OK asked for it; otherwise unapplied edits are dropped and the system's
    // double-click time goes back to the stored one.
    controller.applicationWillTerminate();
    for (int signo : {SIGTERM, SIGINT}) runLoop.removeSignalHandler(signo);
    return status;
}
