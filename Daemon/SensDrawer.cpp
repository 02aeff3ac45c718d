#include "SensDrawer.h"

#include "ABezierPathCategory.h"
#include "platform/graphics/Display.h"
#include "platform/graphics/ImageCanvas.h"
#include "platform/graphics/WindowLevel.h"

#include <array>
#include <cmath>
#include <cstdio>

using namespace sc::graphics;

namespace {

SensDrawer::Observer sObserver;

constexpr double kImageHeight = 174;
constexpr double kColumnWidth = 20;
// 7 points on either side of the columns, less the 8-point gap after the last one.
constexpr double kWidthBeyondColumns = 6;
constexpr double kMargin = 7;
constexpr double kSquareSide = 12;
constexpr double kSquareStep = 15;
constexpr unsigned kSquareCount = 10;
constexpr double kCornerRadius = 10;
// The bottom of the text's box.
constexpr double kTextBottom = kImageHeight - 18;
// The window's lower left corner lies this far left of the visible frame's right edge and above
// its bottom.
constexpr double kScreenInset = 100;

} // namespace

unsigned SliderLitSquares(double value)
{
    if (value >= kSquareCount)
        return kSquareCount;
    return value >= 1 ? static_cast<unsigned>(std::trunc(value)) : 0;
}

std::string SliderValueText(double value)
{
    if (value >= 10.0)
        return "10";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

Image createSliderImage(const double values[], unsigned count)
{
    if (!values)
        count = 0;
    const double width = kColumnWidth * count + kWidthBeyondColumns;
    Image image({width, kImageHeight});
    if (!image.isValid())
        return image;
    ImageCanvas canvas(image);

    canvas.setColor(Color::black(0.15));
    canvas.fill(bezierPathWithRoundRectInRect({{0, 0}, {width, kImageHeight}}, kCornerRadius));

    for (unsigned i = 0; i < count; ++i) {
        const double left = kMargin + kColumnWidth * i;
        std::array<Rect, kSquareCount> squares;
        for (unsigned k = 0; k < kSquareCount; ++k)
            squares[k] = {{left, kMargin + kSquareStep * k}, {kSquareSide, kSquareSide}};

        canvas.setColor(Color::black(0.5));
        canvas.fillRects(squares);

        canvas.saveGraphicsState();
        canvas.setColor(Color::white());
        canvas.setShadow({{0, -1}});
        canvas.fillRects(std::span(squares).first(SliderLitSquares(values[i])));
        canvas.restoreGraphicsState();

        const TextLine text(SliderValueText(values[i]), Font::boldSystemFontOfSize(12));
        canvas.saveGraphicsState();
        canvas.setColor(Color::white());
        canvas.setShadow({{2, -2}, 2});
        canvas.drawText(text, {left + (kSquareSide - text.size().width) * 0.5, kTextBottom});
        canvas.restoreGraphicsState();
    }
    return image;
}

SensDrawer::~SensDrawer() { EndDraw(); }

void SensDrawer::BeginDraw() {}

void SensDrawer::Draw(const double values[], unsigned count)
{
    if (!fWindow && fDisplayAsked)
        return;
    const Image image = createSliderImage(values, count);
    if (!fWindow) {
        fDisplayAsked = true;
        fDisplay = mainDisplay();
        if (!fDisplay)
            return;
        fWindow = fDisplay->createOverlayWindow(image.size());
        if (!fWindow)
            return;
        fWindow->setLevel(CGWindowLevelForKey(kCGScreenSaverWindowLevelKey) + 1);
    }
    const Rect visible = fDisplay->visibleFrame();
    fWindow->setFrameOrigin({visible.maxX() - kScreenInset, visible.minY() + kScreenInset});
    fWindow->setImage(image);
    fWindow->orderFront();
    if (sObserver.shown) sObserver.shown(values, count);
}

void SensDrawer::SetObserver(Observer observer) { sObserver = std::move(observer); }

void SensDrawer::EndDraw()
{
    if (fWindow) {
        fWindow->close();
        fWindow.reset();
        if (sObserver.closed) sObserver.closed();
    }
    fDisplay.reset();
    fDisplayAsked = false;
}
