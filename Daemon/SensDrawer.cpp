#include "SensDrawer.h"

#include "ABezierPathCategory.h"
#include "platform/graphics/Display.h"
#include "platform/graphics/ImageCanvas.h"
#include "platform/graphics/WindowLevel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

using namespace sc::graphics;

namespace {

SensDrawer::Observer sObserver;

constexpr double kImageHeight = 174;
// The columns' pitch and outer margins at the least; wider when the value texts need it.
constexpr double kMinColumnPitch = 20;
constexpr double kMinMargin = 7;
constexpr double kSquareSide = 12;
constexpr double kSquareStep = 15;
constexpr unsigned kSquareCount = 10;
constexpr double kCornerRadius = 10;
// The bottom of the text's box.
constexpr double kTextBottom = kImageHeight - 18;
constexpr double kTextSize = 12;
// Between the texts of two columns, and between a text and the background's edge.
constexpr double kTextGap = 6;
constexpr double kTextInset = 5;
// The text's outline, half of it outside the glyphs.
constexpr double kTextOutlineWidth = 2.5;
// The window's lower left corner lies this far left of the visible frame's right edge and above
// its bottom.
constexpr double kScreenInset = 100;

// The look's graphite for a gauge that must cover what lies below.
constexpr Color kOpaqueBody{0x1c / 255.0, 0x1f / 255.0, 0x26 / 255.0, 1};
constexpr Color kOpaqueEdge{0x31 / 255.0, 0x35 / 255.0, 0x40 / 255.0, 1};
constexpr Color kOpaqueUnlit{0x3a / 255.0, 0x3f / 255.0, 0x4b / 255.0, 1};

Font textFont() { return Font::boldSystemFontOfSize(kTextSize); }

// The geometry of every gauge, from the widest text a value from 0.0 to 10.0 gives (measured
// once: the font is the desktop's).
struct SliderLayout {
    double pitch;
    double margin;
};

const SliderLayout& sliderLayout()
{
    static const SliderLayout layout = [] {
        double widest = 0;
        for (int tenths = 0; tenths <= 100; ++tenths)
            widest = std::max(widest, TextLine(SliderValueText(tenths / 10.0), textFont()).size().width);
        widest = std::ceil(widest);
        return SliderLayout{std::max(kMinColumnPitch, widest + kTextGap),
                            std::max(kMinMargin, std::ceil((widest - kSquareSide) / 2) + kTextInset)};
    }();
    return layout;
}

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

double SliderColumnLeft(unsigned i)
{
    return sliderLayout().margin + sliderLayout().pitch * i;
}

Image createSliderImage(const double values[], unsigned count, SliderBackground background)
{
    if (!values)
        count = 0;
    const double width = count == 0 ? 2 * kMinMargin - (kMinColumnPitch - kSquareSide)
                                    : SliderColumnLeft(count - 1) + kSquareSide + sliderLayout().margin;
    Image image({width, kImageHeight});
    if (!image.isValid())
        return image;
    ImageCanvas canvas(image);
    const bool opaque = background == SliderBackground::Opaque;

    const BezierPath body = bezierPathWithRoundRectInRect({{0, 0}, {width, kImageHeight}}, kCornerRadius);
    canvas.setColor(opaque ? kOpaqueBody : Color::black(0.15));
    canvas.fill(body);
    if (opaque) {
        canvas.setColor(kOpaqueEdge);
        const Rect edge{{0.5, 0.5}, {width - 1, kImageHeight - 1}};
        canvas.stroke(bezierPathWithRoundRectInRect(edge, kCornerRadius - 0.5), 1);
    }

    for (unsigned i = 0; i < count; ++i) {
        const double left = SliderColumnLeft(i);
        std::array<Rect, kSquareCount> squares;
        for (unsigned k = 0; k < kSquareCount; ++k)
            squares[k] = {{left, kMinMargin + kSquareStep * k}, {kSquareSide, kSquareSide}};

        canvas.setColor(opaque ? kOpaqueUnlit : Color::black(0.5));
        canvas.fillRects(squares);

        const auto lit = std::span(squares).first(SliderLitSquares(values[i]));
        canvas.saveGraphicsState();
        canvas.setColor(Color::white());
        canvas.setShadow({{0, -1}});
        canvas.fillRects(lit);
        canvas.restoreGraphicsState();
        // A faint dark edge inside each, so lit squares stand out over a white window too.
        BezierPath edges;
        for (const Rect& square : lit) {
            const Rect edge = square.insetBy(0.5, 0.5);
            edges.moveToPoint({edge.minX(), edge.minY()});
            edges.lineToPoint({edge.maxX(), edge.minY()});
            edges.lineToPoint({edge.maxX(), edge.maxY()});
            edges.lineToPoint({edge.minX(), edge.maxY()});
            edges.closePath();
        }
        canvas.setColor(Color::black(0.35));
        canvas.stroke(edges, 1);

        // White on a dark outline, with the shadow behind: it reads over white and over black.
        const TextLine text(SliderValueText(values[i]), textFont());
        const Point origin{left + (kSquareSide - text.size().width) * 0.5, kTextBottom};
        canvas.saveGraphicsState();
        canvas.setColor(Color::black(0.85));
        canvas.setShadow({{2, -2}, 2});
        canvas.strokeText(text, origin, kTextOutlineWidth);
        canvas.clearShadow();
        canvas.setColor(Color::white());
        canvas.drawText(text, origin);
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
    if (!fWindow) {
        fDisplayAsked = true;
        fDisplay = mainDisplay();
        if (!fDisplay)
            return;
        // Without a compositor nothing blends a translucent gauge with what lies below.
        fOpaque = !fDisplay->isCompositing();
    }
    const Image image =
        createSliderImage(values, count, fOpaque ? SliderBackground::Opaque : SliderBackground::Translucent);
    if (!fWindow) {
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
