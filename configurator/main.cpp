// swiftcrest-configurator: the settings window for the Swiftcrest mouse.

#include "configurator/ADrawerView.h"
#include "configurator/CustomView.h"
#include "configurator/CustomWindow.h"
#include "configurator/Drawer.h"
#include "platform/qt/QtRunLoopHost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QScreen>
#include <QTimer>

#include <csignal>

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

    // The main window's shape: its background, the control pane on the left and the
    // advanced-function pane on the right, both attached to its sides.
    CustomWindow window;
    auto* background = new CustomView(window.contentArea());
    const QSize size = background->getBackGroundImage().deviceIndependentSize().toSize();
    background->resize(size);
    window.setContentSize(size);
    Drawer controlPane(&window, Drawer::Edge::Left, {180, 399});
    controlPane.contentView()->setBackGroundImage(QStringLiteral("SwiftcrestControlPane.tiff"), false);
    controlPane.contentView()->setEnableBackGroundDrawing(true, false);
    controlPane.setTopOffset(20);
    Drawer advancedPane(&window, Drawer::Edge::Right, {217, 399});
    advancedPane.contentView()->setBackGroundImage(QStringLiteral("SwiftcrestAdvFuncPane.tiff"), true);
    advancedPane.contentView()->setEnableBackGroundDrawing(true, false);
    advancedPane.setTopOffset(20);

    FirstPaintReporter reporter(sinceStart);
    background->installEventFilter(&reporter);
    if (const QScreen* screen = QApplication::primaryScreen()) {
        window.move(screen->availableGeometry().center() - window.rect().center());
    }
    window.show();
    controlPane.openDrawer();
    advancedPane.openDrawer();
    const int status = QApplication::exec();
    for (int signo : {SIGTERM, SIGINT}) runLoop.removeSignalHandler(signo);
    return status;
}
