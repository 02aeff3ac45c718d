// swiftcrest-configurator: the settings window for the Swiftcrest mouse.

#include "common/CommandLine.h"
#include "configurator/APrefsController.h"
#include "configurator/CustomView.h"
#include "configurator/DbusAgentWatch.h"
#include "configurator/MainWindow.h"
#include "configurator/Resources.h"
#include "configurator/WindowControllers.h"
#include "platform/qt/QtRunLoopHost.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QIcon>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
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

// Qt's own options, which QApplication takes from the arguments: known here, so they are not
// refused, and left to it. Names with a value are followed by what the value is.
constexpr std::pair<const char*, const char*> kQtOptions[] = {
    {"platform", "name"},       {"platformpluginpath", "path"}, {"platformtheme", "name"}, {"plugin", "name"},
    {"qwindowgeometry", "geometry"}, {"geometry", "geometry"}, {"qwindowicon", "icon"}, {"qwindowtitle", "title"},
    {"display", "display"},    {"style", "style"},            {"stylesheet", "file"},   {"session", "id"},
    {"qmljsdebugger", "options"}, {"reverse", nullptr},       {"widgetcount", nullptr}, {"nograb", nullptr},
    {"dograb", nullptr},
};

// Reads the arguments before anything opens a display: --help and --version answer on standard
// output, a wrong argument is refused on standard error with status 2. Returns the status main
// returns at once, or nothing when the configurator goes on.
std::optional<int> readArguments(int argc, char** argv)
{
    QCommandLineParser parser;
    // Qt's options are single-dash words (-platform offscreen); ours work with one dash or two.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "The settings window of the Swiftcrest mouse: five profiles with resolution, polling rate,\n"
        "lights and hand, what each button and wheel direction does (keys, macros, commands), pointer\n"
        "and wheel settings. Apply stores the profile and the agent (swiftcrest-agent) sends it to the\n"
        "mouse. Qt's own options (-platform, -display, -style, ...) are taken as well."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("print this help and exit"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("print the version and exit"));
    parser.addOption(help);
    parser.addOption(version);
    for (const auto& [name, value] : kQtOptions) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), value ? QString::fromLatin1(value) : QString());
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QString usage = parser.helpText();
    // The first line names the program as it was started; the manual and --help read the same.
    usage.replace(0, usage.indexOf(QLatin1Char('\n')), QStringLiteral("Usage: swiftcrest-configurator [options]"));
    QString error;
    if (!parser.parse(arguments)) {
        error = parser.errorText();
    } else if (parser.isSet(help)) {
        std::fputs(usage.toLocal8Bit().constData(), stdout);
        return 0;
    } else if (parser.isSet(version)) {
        std::printf("swiftcrest-configurator %s\n", sc::projectVersion());
        return 0;
    } else if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument ") + parser.positionalArguments().constFirst();
    } else {
        return std::nullopt;
    }
    std::fprintf(stderr, "swiftcrest-configurator: %s\n%s", error.toLocal8Bit().constData(), usage.toLocal8Bit().constData());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto status = readArguments(argc, argv)) return *status;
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
