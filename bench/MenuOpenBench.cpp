// From the mouse-down on an assignment control to its menu painted: the press and release as the
// window system delivers them, the menu laid out and lit, and the paint that shows it, on a
// private Xvfb through Qt's xcb platform (Qt's offscreen platform when Xvfb cannot start).

#include "XvfbServer.h"
#include "configurator/AMenuView.h"
#include "configurator/APrefsController.h"
#include "configurator/CustomView.h"
#include "configurator/KeyInputWindow.h"
#include "configurator/MenuController.h"
#include "configurator/MenuGeometry.h"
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
        KeyInputWindow window;
        auto* content = new CustomView(&window);
        content->resize(640, 440);
        window.resize(640, 440);
        QWidget drawerPanel;
        drawerPanel.resize(217, 399);
        MenuOutlets outlets;
        outlets.mainWindow = &window;
        outlets.prefsController = &prefs;
        const char* const names[] = {"fB1Text", "fB2Text", "fB3Text", "fB4Text", "fB5Text", "fW1Text", "fW2Text"};
        for (int i = 0; i < 7; ++i) {
            auto* field = new QLabel(content);
            MenuGeometry::setFrameOf(*field, QRectF(60, 340 - 22 * i, 150, 15));
            outlets.labelFields.insert(names[i], field);
        }
        for (const char* name : {"fAF1Text", "fAF2Text", "fAF3Text", "fSKText"}) {
            outlets.labelFields.insert(name, new QLabel(&drawerPanel));
        }
        outlets.fMenuView = new AMenuView(content);
        outlets.fDrawerMenuView = new AMenuView(&drawerPanel);
        MenuController menus(outlets);
        menus.setupMenus();
        window.show();
        if (!QTest::qWaitForWindowExposed(&window, 5000)) {
            state.SkipWithError("the window was never shown");
            return;
        }
        OpenPaints paints(menus);
        outlets.fMenuView->installEventFilter(&paints);
        QLabel* control = outlets.labelFields.value("fB1Text");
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
        outlets.fMenuView->removeEventFilter(&paints);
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
