// Drawing the sensitivity gauge, as every wheel step of on-the-fly sensitivity does: the whole
// image for one and for two values, and a Draw (image and window update) onto a headless display
// and onto the X display of $DISPLAY.
// Run it from a release build: build/release/bench/swiftcrest-overlay-bench

#include "Daemon/SensDrawer.h"
#include "platform/graphics/Display.h"
#include "platform/graphics/HeadlessDisplay.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void BM_SliderImage(benchmark::State& state)
{
    const double values[] = {4.5, 7.0};
    const auto count = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        sc::graphics::Image image = createSliderImage(values, count);
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_SliderImage)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Wheel steps on one overlay, the X value climbing by 0.5 and wrapping, on the main display.
void drawSteps(benchmark::State& state)
{
    SensDrawer drawer;
    double values[] = {4.5, 7.0};
    for (auto _ : state) {
        values[0] = values[0] >= 10 ? 1 : values[0] + 0.5;
        drawer.Draw(values, 2);
    }
    drawer.EndDraw();
}

void BM_DrawHeadless(benchmark::State& state)
{
    sc::graphics::setMainDisplay(std::make_shared<sc::graphics::HeadlessDisplay>());
    drawSteps(state);
    sc::graphics::setMainDisplay(nullptr);
}
BENCHMARK(BM_DrawHeadless)->Unit(benchmark::kMicrosecond);

// The same on the X display of $DISPLAY: the image upload and the round trip that waits until
// the server has shown it. Skipped without a display.
void BM_DrawX11(benchmark::State& state)
{
    sc::graphics::setMainDisplay(nullptr);
    if (!sc::graphics::mainDisplay()) {
        state.SkipWithError("no X display");
        return;
    }
    drawSteps(state);
}
BENCHMARK(BM_DrawX11)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
