// swiftcrest-configurator: the settings window for the Swiftcrest mouse.

#include "configurator/ADrawerView.h"
#include "configurator/APrefsController.h"
#include "configurator/CustomMovieView.h"
#include "configurator/CustomView.h"
#include "configurator/Drawer.h"
#include "configurator/MainWindow.h"
#include "configurator/MenuController.h"
#include "configurator/Resources.h"
#include "configurator/SliderController.h"
#include "platform/qt/QtRunLoopHost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMovie>
#include <QScreen>
#include <QTimer>

#include <csignal>
#include <memory>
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

    // Notifications, registry callbacks and our timers run on this thread between Qt's events.
    sc::core::RunLoop& runLoop = sc::core::RunLoop::current();
    sc::qt::QtRunLoopHost host(runLoop);
    for (int signo : {SIGTERM, SIGINT}) runLoop.addSignalHandler(signo, [] { QApplication::quit(); });

    // The model of the shared domain, loaded as it stands (the agent may not have written it yet:
    // then the settings show their fallbacks).
    APrefsController prefs;
    prefs.setLocalizer([](std::string_view key) {
        return Resources::localizedString(QString::fromUtf8(key.data(), qsizetype(key.size()))).toStdString();
    });
    prefs.prefsExist();
    prefs.initPrefs();

    // The main window with its two panes (the movie outlives the view showing it).
    const std::unique_ptr<QMovie> doubleClickMovie = Resources::movieNamed(QStringLiteral("doubleclick"));
    MainWindow window;
    window.fDblClickMovie->setMovie(doubleClickMovie.get());
    SliderController sliders(prefs, &window);
    sliders.awakeFromNib();
    sliders.setupSliders();
    // The assignment menus; what a choice does to an assignment comes with the main window's
    // controller, so a choice is not acted on yet.
    MenuController menus(MenuOutlets::findIn(&window, window.rightDrawer->contentArea(), &prefs));
    menus.setupMenus();
    CustomView* background = window.background;
    Drawer& controlPane = *window.leftDrawer;
    Drawer& advancedPane = *window.rightDrawer;
    controlPane.contentView()->setEnableBackGroundDrawing(true, false);
    advancedPane.contentView()->setEnableBackGroundDrawing(true, false);

    FirstPaintReporter reporter(sinceStart);
    background->installEventFilter(&reporter);
    if (const QScreen* screen = QApplication::primaryScreen()) {
        window.moveContentTo(screen->availableGeometry().center() - QRect(QPoint(0, 0), window.contentSize()).center());
    }
    window.show();
    controlPane.openDrawer();
    advancedPane.openDrawer();
    const int status = QApplication::exec();
    // Edits not applied are dropped; the system's double-click time goes back to the stored one.
    prefs.destroyPrefs();
    for (int signo : {SIGTERM, SIGINT}) runLoop.removeSignalHandler(signo);
    return status;
}
