// From the mouse-down on an assignment control of the main window to its menu painted: the press
// and release as the window system delivers them, the menu laid out, and the paint that shows it,
// on a private Xvfb through Qt's xcb platform (Qt's offscreen platform when Xvfb cannot start).

#include "XvfbServer.h"
#include "configurator/APrefsController.h"
#include "configurator/Drawer.h"
#include "configurator/MainWindow.h"
#include "configurator/MenuController.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationInProcessTransport.h"
#include "platform/prefs/PreferenceStore.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

// Counts the paints of the menu view that show an open menu.
class OpenPaints final : public QObject {
public:
    explicit OpenPaints(const MenuController& menus) : fMenus(menus) {}
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && fMenus.drawMenuBounds()) ++count;
        return QObject::eventFilter(watched, event);
    }

private:
    const MenuController& fMenus;
};

void BM_MouseDownToOpenMenuPainted(benchmark::State& state)
{
    const auto folder = std::filesystem::temp_directory_path() / ("menus-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    sc::prefs::DistributedNotificationCenter::defaultCenter().setTransport(
        std::make_unique<sc::prefs::NotificationInProcessTransport>());
    {
        APrefsController prefs;
        prefs.initPrefs();
        MainWindow window;
        MenuController menus(MenuOutlets::findIn(&window, window.rightDrawer->contentArea(), &prefs));
        menus.setupMenus();
        window.show();
        if (!QTest::qWaitForWindowExposed(&window, 5000)) {
            state.SkipWithError("the window was never shown");
            return;
        }
        OpenPaints paints(menus);
        window.fMenuView->installEventFilter(&paints);
        QLabel* control = window.fB1Text;
        QWindow* handle = window.windowHandle();
        const QPoint at = control->mapTo(&window, control->rect().center());
        QTest::mouseMove(handle, at);

        for (auto _ : state) {
            const int before = paints.count;
            QTest::mousePress(handle, Qt::LeftButton, {}, at);
            QTest::mouseRelease(handle, Qt::LeftButton, {}, at);
            // Bounded: a paint that never comes ends the run with an error.
            for (int round = 0; paints.count == before && round < 1000; ++round) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            if (paints.count == before) {
                state.SkipWithError("the open menu was never painted");
                break;
            }
            state.PauseTiming();
            menus.hideMenu(nullptr);
            menus.setupButtons();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
        window.fMenuView->removeEventFilter(&paints);
    }
    sc::prefs::PreferenceStore::shared().forgetAllDomains();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_MouseDownToOpenMenuPainted)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    std::optional<XvfbServer> display;
    display.emplace(1024, 768);
    if (display->running()) {
        setenv("DISPLAY", display->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        std::fprintf(stderr, "Xvfb did not start (%s); measuring on the offscreen platform\n", display->error().c_str());
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int status = 0;
    {
        QApplication application(argc, argv);
        std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    display.reset();
    return status;
}
