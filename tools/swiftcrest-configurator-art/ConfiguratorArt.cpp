/*
 * Draws every configurator image as a QPainter callback, built from the look helpers: window and
 * dialog backgrounds, drawer panes, scroller, slider, knob and segment pieces, the mouse pictures
 * and the icon. Many entries come from factory functions that return lambdas capturing their
 * parameters by value, so one drawing routine can yield several images that differ only in size,
 * glyph or flags. configuratorImages pairs each name with a size and a callable that paints into a
 * painter of that size. doubleClickFrames instead renders a fixed 28-frame sequence straight into
 * RGB32 images, drawing MouseDrawing scaled down, with rings and dots driven by the frame number.
 */
#include "ConfiguratorArt.h"

#include "Look.h"
#include "MouseDrawing.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QRadialGradient>

#include <cmath>

using namespace look;

namespace {

// ---- windows -------------------------------------------------------------------------------

void header(QPainter& p, qreal width, qreal height)
{
    // The band runs from y 0.5 to height + 0.5; clipping to the first `height` rows keeps its
    // bottom outline off the divider drawn at height + 0.5. The accent line then sits one point
    // lower, below that divider.
    QPainterPath band = roundedOn(QRectF(0.5, 0.5, width - 1, height), 10, true, true);
    QPainterPath clip;
    clip.addRect(QRectF(0, 0, width, height));
    p.save();
    p.setClipPath(clip);
    surface(p, band, QColor(0x2a, 0x2d, 0x36), QColor(0x20, 0x23, 0x2a));
    p.restore();
    p.setPen(QPen(QColor(0x0c, 0x0d, 0x10), 1));
    p.drawLine(QPointF(1, height + 0.5), QPointF(width - 1, height + 0.5));
    accentLine(p, QPointF(12, height + 1.5), QPointF(width - 12, height + 1.5));
}

// The half-point inset puts the 1-point outline on pixel centres at 1x, so it stays sharp instead
// of smearing across two pixel rows.
void windowBody(QPainter& p, QSizeF size)
{
    QPainterPath body;
    body.addRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 10, 10);
    surface(p, body, kBodyLight, kBodyDark);
}

// Draws a triangle of six dots in the corner: row 0 is a single dot 8 points above bottomRight,
// and row 2 is three dots along the bottom, spaced 4 points apart leftwards.
void grip(QPainter& p, QPointF bottomRight)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x4a, 0x4f, 0x5c));
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col <= row; ++col) p.drawEllipse(bottomRight - QPointF(col * 4.0, (2 - row) * 4.0 - (row - col) * 0.0), 0.9, 0.9);
}

// The main window's layout, which the window's controls are placed on (configurator/MainWindow).
constexpr QSizeF kMainSize(820, 480);
// Sets where the divider above the button row sits, 48 points above the window's 480-point bottom
// edge.
constexpr qreal kFooterTop = 432;

void mainBackground(QPainter& p)
{
    const QSizeF size = kMainSize;
    windowBody(p, size);
    header(p, size.width(), 44);
    crest(p, QPointF(30, 23), 18, 0.8);
    p.setPen(kText);
    QFont title = font(12, true);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    p.setFont(title);
    const QString name = QStringLiteral("SWIFTCREST");
    p.drawText(QRectF(50, 0, 300, 44), Qt::AlignVCenter | Qt::AlignLeft, name);
    // The subtitle starts 10 points after the title's measured advance, so it follows the title
    // whatever the font's widths are. The spaced font is measured, so the letter spacing is
    // counted.
    const qreal subtitleX = 50 + QFontMetricsF(title).horizontalAdvance(name) + 10;
    p.setPen(kTextSecondary);
    QFont subtitle = font(7.5, false);
    subtitle.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    p.setFont(subtitle);
    p.drawText(QRectF(subtitleX, 1, 200, 44), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("CONFIGURATOR"));

    // The mouse's stage on the left; the device settings, then the pointer and wheel settings.
    well(p, QRectF(16, 60, 232, 364), 8);
    // The glow is centred horizontally on the stage well (16 + 232 / 2 = 132) and fades from alpha
    // 22 to nothing at radius 150.
    QRadialGradient stage(QPointF(132, 230), 150);
    stage.setColorAt(0, QColor(0x1f, 0xb5, 0x00, 22));
    stage.setColorAt(1, QColor(0x1f, 0xb5, 0x00, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(stage);
    // Drawn one point inside the well's rectangle so the glow does not cover the well's outline.
    p.drawRoundedRect(QRectF(17, 61, 230, 362), 8, 8);
    // Three setting groups, each a raised panel with a small accent tab 10 points in from its
    // top-left corner.
    for (const QRectF& group : {QRectF(264, 60, 280, 148), QRectF(264, 220, 280, 204), QRectF(560, 60, 244, 364)}) {
        QPainterPath shape;
        shape.addRoundedRect(group.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        surface(p, shape, QColor(0x26, 0x29, 0x32), QColor(0x1d, 0x20, 0x26));
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawRoundedRect(QRectF(group.left() + 10, group.top() + 10, 3, 12), 1.5, 1.5);
    }
    // The button row's resting place.
    p.setPen(QPen(QColor(0x2c, 0x30, 0x39), 1));
    p.drawLine(QPointF(16, kFooterTop + 0.5), QPointF(size.width() - 16, kFooterTop + 0.5));
    // The resize grip's corner sits 8 points in from the window's bottom-right corner.
    grip(p, QPointF(size.width() - 8, size.height() - 8));
}

enum class Glyph { Mouse, Gear, Target, Profiles, Question, Warning };

// Glyphs are stroked around centre c and fit within about ±10 points. The save/restore keeps the
// pen, brush, font and antialiasing from carrying over to later drawing.
void glyph(QPainter& p, Glyph kind, QPointF c)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPen pen(kAccent, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case Glyph::Mouse:
        p.drawRoundedRect(QRectF(c.x() - 6, c.y() - 9, 12, 18), 6, 6);
        p.drawLine(QPointF(c.x(), c.y() - 9), QPointF(c.x(), c.y() - 3));
        break;
    case Glyph::Gear:
        for (int i = 0; i < 8; ++i) {
            // Eight spokes, one every 45 degrees, run from radius 6.5 to 9, just outside the ring
            // of radius 6.
            const qreal a = i * M_PI / 4;
            p.drawLine(c + QPointF(std::cos(a) * 6.5, std::sin(a) * 6.5), c + QPointF(std::cos(a) * 9, std::sin(a) * 9));
        }
        p.drawEllipse(c, 6, 6);
        p.drawEllipse(c, 2.2, 2.2);
        break;
    case Glyph::Target:
        p.drawEllipse(c, 7, 7);
        // The crosshair arms stop 3 points short of the centre, leaving a gap inside the circle.
        p.drawLine(c + QPointF(-10, 0), c + QPointF(-3, 0));
        p.drawLine(c + QPointF(3, 0), c + QPointF(10, 0));
        p.drawLine(c + QPointF(0, -10), c + QPointF(0, -3));
        p.drawLine(c + QPointF(0, 3), c + QPointF(0, 10));
        break;
    case Glyph::Profiles:
        // The squares are drawn back to front, so the front square (i == 0, lowest and leftmost)
        // is filled last and covers the other two.
        for (int i = 2; i >= 0; --i) {
            p.setBrush(i == 0 ? kHighlight : QBrush(Qt::NoBrush));
            p.drawRoundedRect(QRectF(c.x() - 8 + i * 3, c.y() - 7 - i * 3, 13, 13), 2.5, 2.5);
        }
        break;
    case Glyph::Question:
        p.drawEllipse(c, 9, 9);
        p.setFont(font(9, true));
        p.drawText(QRectF(c.x() - 9, c.y() - 9, 18, 18), Qt::AlignCenter, QStringLiteral("?"));
        break;
    case Glyph::Warning: {
        QPainterPath triangle;
        triangle.moveTo(c + QPointF(0, -9));
        triangle.lineTo(c + QPointF(10, 8));
        triangle.lineTo(c + QPointF(-10, 8));
        triangle.closeSubpath();
        p.drawPath(triangle);
        p.drawLine(c + QPointF(0, -3), c + QPointF(0, 2.5));
        p.drawPoint(c + QPointF(0, 5.5));
        break;
    }
    }
    p.restore();
}

// Returns a painter for a dialog of the given size, with a 36-point header and the glyph centred
// in it at y 18. The text well spans y 52 to height - 52, and the divider sits at height - 40.5.
// Example: 340×160 gives a 308×56 well and a divider at y 119.5.
std::function<void(QPainter&)> dialog(QSizeF size, Glyph kind, bool wellForText = true)
{
    return [=](QPainter& p) {
        windowBody(p, size);
        header(p, size.width(), 36);
        glyph(p, kind, QPointF(22, 18));
        if (wellForText) well(p, QRectF(16, 52, size.width() - 32, size.height() - 104), 6);
        // The button row's resting place.
        p.setPen(QPen(QColor(0x2c, 0x30, 0x39), 1));
        p.drawLine(QPointF(16, size.height() - 40.5), QPointF(size.width() - 16, size.height() - 40.5));
    };
}

// ---- drawers -------------------------------------------------------------------------------

// A drawer pane: flat on the side that meets the window, rounded on the outer side, with wells
// for the controls it hosts. Only the first `shown` points of it show when it is open (the rest
// lies beyond the drawer, or under the pane beside it): the pane's outline and wells end there.
std::function<void(QPainter&)> drawer(QSizeF size, bool onRight, int wells, bool seam, qreal shown)
{
    return [=](QPainter& p) {
        // A right-hand drawer's outline stops at `shown`, so its rounded edge lies at the visible
        // edge. A left-hand drawer keeps its full width, because its rounded side is at x 0.
        const qreal outline = onRight ? shown : size.width();
        const QPainterPath shape = roundedOn(QRectF(0.5, 0.5, outline - 1, size.height() - 1), 10, !onRight, onRight);
        surface(p, shape, QColor(0x20, 0x23, 0x2a), QColor(0x15, 0x17, 0x1b));
        const qreal inner = onRight ? 22 : 12;
        // Wells are sized to the visible part on both sides. Example: the assignment pane gives
        // 201 - 22 - 12 = 167, and a 170-point left pane gives 170 - 12 - 12 = 146.
        const qreal width = shown - inner - 12;
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawRoundedRect(QRectF(inner, 16, 3, 12), 1.5, 1.5);
        accentLine(p, QPointF(inner, 38.5), QPointF(inner + width, 38.5));
        // The wells share the height below y 48 (keeping 16 at the bottom), with 12 points between
        // them. Example: 399 high with 3 wells gives (399 - 64 - 24) / 3 ≈ 103.7 each; with 2
        // wells it gives 161.5.
        const qreal wellHeight = (size.height() - 64 - (wells - 1) * 12.0) / wells;
        for (int i = 0; i < wells; ++i) well(p, QRectF(inner, 48 + i * (wellHeight + 12), width, wellHeight), 6);
        if (seam) {
            // Where the next drawer tucks in.
            const qreal x = onRight ? outline - 3.5 : 3.5;
            p.setPen(QPen(QColor(0x0c, 0x0d, 0x10), 1));
            p.drawLine(QPointF(x, 12), QPointF(x, size.height() - 12));
        }
    };
}

// ---- scroller and sliders ------------------------------------------------------------------

void scrollerKnob(QPainter& p)
{
    QPainterPath knob;
    knob.addRoundedRect(QRectF(3.5, 1.5, 8, 37), 4, 4);
    QLinearGradient fill(QPointF(3, 0), QPointF(12, 0));
    fill.setColorAt(0, QColor(0x4a, 0x4f, 0x5c));
    fill.setColorAt(1, QColor(0x33, 0x37, 0x41));
    p.fillPath(knob, fill);
    p.setPen(QPen(QColor(0x5a, 0x60, 0x6e), 1));
    p.drawPath(knob);
    p.setPen(QPen(kAccent, 1));
    // The loop draws three grip lines, at y 16.5, 20 and 23.5.
    for (qreal y = 16.5; y <= 23.5; y += 3.5) p.drawLine(QPointF(5.5, y), QPointF(9.5, y));
}

void scrollerSlot(QPainter& p)
{
    well(p, QRectF(2.5, 0.5, 10, 99), 5);
}

std::function<void(QPainter&)> scrollerArrow(bool up)
{
    return [=](QPainter& p) {
        QPainterPath box;
        box.addRoundedRect(QRectF(0.5, 0.5, 14, 15), 3, 3);
        surface(p, box, QColor(0x2a, 0x2d, 0x36), QColor(0x1d, 0x20, 0x26));
        QPainterPath arrow;
        // Up and down swap the tip and base rows: up points from y 5 to a base at 10, and down
        // from 11 to a base at 6.
        const qreal tip = up ? 5 : 11;
        const qreal base = up ? 10 : 6;
        arrow.moveTo(7.5, tip);
        arrow.lineTo(11, base);
        arrow.lineTo(4, base);
        arrow.closeSubpath();
        p.fillPath(arrow, kText);
    };
}

enum class Bar { Ticks, Ramp, Axis };

// Ticks and Axis bars draw the same 1-point line in the track; only Axis adds the `axis` label,
// and the label is read only in that case. Ramp fills a wedge that rises from the left end to the
// right end.
std::function<void(QPainter&)> sliderBar(Bar kind, const char* axis)
{
    return [=](QPainter& p) {
        const QRectF track(0.5, 5.5, 175, 6);
        well(p, track, 3);
        QLinearGradient fill(track.topLeft(), track.topRight());
        fill.setColorAt(0, QColor(0x01, 0x47, 0x09, 200));
        fill.setColorAt(1, QColor(0x1f, 0xb5, 0x00, 200));
        if (kind == Bar::Ramp) {
            QPainterPath ramp;
            ramp.moveTo(track.left() + 3, track.bottom() - 1.5);
            ramp.lineTo(track.right() - 3, track.top() + 1.5);
            ramp.lineTo(track.right() - 3, track.bottom() - 1.5);
            ramp.closeSubpath();
            p.fillPath(ramp, fill);
        } else {
            p.fillRect(QRectF(track.left() + 2, track.center().y() - 0.5, track.width() - 4, 1), fill);
        }
        p.setPen(QPen(kTextSecondary, 1));
        for (int i = 0; i <= 9; ++i) {
            // Ten ticks are spread over the track's width less 6 at each end, then rounded to
            // whole points plus 0.5. Example: i = 0 gives round(6.5) + 0.5 = 7.5, and i = 9 gives
            // round(169.5) + 0.5 = 170.5. Only those two end ticks reach y 17.
            const qreal x = std::round(track.left() + 6 + i * (track.width() - 12) / 9) + 0.5;
            p.drawLine(QPointF(x, 13), QPointF(x, i % 9 == 0 ? 17 : 15));
        }
        if (kind == Bar::Axis) {
            p.setPen(kTextSecondary);
            p.setFont(font(6, true));
            // The label is right-aligned in the 5-point strip above the track.
            p.drawText(QRectF(0, 0, 176, 5), Qt::AlignRight | Qt::AlignVCenter, QString::fromLatin1(axis));
        }
    };
}

// With `pointsLeft`, the shape is a pentagon whose point is at the left middle and whose straight
// body starts at 40% of the width. Otherwise the point is at the bottom centre, below 60% of the
// height. The accent line marks the pointer's axis.
std::function<void(QPainter&)> knob(QSizeF size, bool pointsLeft)
{
    return [=](QPainter& p) {
        QPainterPath shape;
        const qreal w = size.width() - 1, h = size.height() - 1;
        if (pointsLeft) {
            shape.moveTo(0.5, 0.5 + h / 2);
            shape.lineTo(0.5 + w * 0.4, 0.5);
            shape.lineTo(0.5 + w, 0.5);
            shape.lineTo(0.5 + w, 0.5 + h);
            shape.lineTo(0.5 + w * 0.4, 0.5 + h);
        } else {
            shape.moveTo(0.5, 0.5);
            shape.lineTo(0.5 + w, 0.5);
            shape.lineTo(0.5 + w, 0.5 + h * 0.6);
            shape.lineTo(0.5 + w / 2, 0.5 + h);
            shape.lineTo(0.5, 0.5 + h * 0.6);
        }
        shape.closeSubpath();
        QLinearGradient fill(QPointF(0, 0), QPointF(0, size.height()));
        fill.setColorAt(0, QColor(0x5a, 0x60, 0x6e));
        fill.setColorAt(1, QColor(0x30, 0x34, 0x3d));
        p.fillPath(shape, fill);
        p.setPen(QPen(QColor(0x0c, 0x0d, 0x10), 1));
        p.drawPath(shape);
        p.setPen(QPen(kAccent, 1.2, Qt::SolidLine, Qt::RoundCap));
        if (pointsLeft) p.drawLine(QPointF(w * 0.62, 3.5), QPointF(w * 0.62, h - 2.5));
        else p.drawLine(QPointF(w / 2 + 0.5, 3), QPointF(w / 2 + 0.5, h * 0.55));
    };
}

std::function<void(QPainter&)> segments(bool full)
{
    return [=](QPainter& p) {
        constexpr int kCount = 20;
        constexpr qreal kWidth = 160, kGap = 2;
        // Twenty segments and 19 gaps of 2 fill 160 points: w = (160 - 38) / 20 = 6.1. Each
        // segment starts at i × 8.1 + 0.5 and is 5.1 wide.
        const qreal w = (kWidth - (kCount - 1) * kGap) / kCount;
        for (int i = 0; i < kCount; ++i) {
            const QRectF segment(i * (w + kGap) + 0.5, 1.5, w - 1, 9);
            QPainterPath shape;
            shape.addRoundedRect(segment, 1.5, 1.5);
            if (full) {
                QLinearGradient lit(segment.topLeft(), segment.bottomLeft());
                lit.setColorAt(0, kAccent.lighter(120));
                lit.setColorAt(1, kMenuGreen);
                p.fillPath(shape, lit);
                p.setPen(QPen(QColor(0x1f, 0xb5, 0x00, 140), 1));
            } else {
                p.fillPath(shape, kWell);
                p.setPen(QPen(QColor(0x2b, 0x2f, 0x38), 1));
            }
            p.drawPath(shape);
        }
    };
}

void mouse(QPainter& p, bool leftHanded)
{
    // Only `leftHanded` is set here; every other MouseDrawing field keeps its default.
    MouseDrawing drawing;
    drawing.leftHanded = leftHanded;
    drawing.draw(p);
}

void icon(QPainter& p)
{
    QPainterPath tile;
    tile.addRoundedRect(QRectF(4.5, 4.5, 55, 55), 12, 12);
    surface(p, tile, QColor(0x2c, 0x30, 0x39), kBodyDark);
    // The glow stays on the tile: beyond it the icon is clear on any panel.
    p.save();
    p.setClipPath(tile);
    // The crest sits 2 points below the tile's centre (32, 32).
    crest(p, QPointF(32, 34), 30, 1.0);
    p.restore();
}

} // namespace

// Each entry's size matches the size passed to its factory, so every drawing fills exactly its own
// image. The main background takes its size from kMainSize, the constant its layout is drawn
// against.
std::vector<ArtImage> configuratorImages()
{
    return {
        {"SwiftcrestDLBackGround", kMainSize.toSize(), mainBackground},
        {"SwiftcrestStartup", {400, 220}, dialog({400, 220}, Glyph::Mouse)},
        {"SwiftcrestConfig", {380, 240}, dialog({380, 240}, Glyph::Gear)},
        {"SwiftcrestApplications", {440, 340}, dialog({440, 340}, Glyph::Profiles)},
        {"SwiftcrestSettings", {360, 260}, dialog({360, 260}, Glyph::Target)},
        {"SwiftcrestSwitch", {360, 260}, dialog({360, 260}, Glyph::Profiles)},
        {"SwiftcrestConfirm", {340, 160}, dialog({340, 160}, Glyph::Question)},
        {"SwiftcrestClickWarning", {380, 180}, dialog({380, 180}, Glyph::Warning)},
        // The open assignment pane shows its image from x 1 to 201 (the last 16 points overhang);
        // the settings pane shows 140 points beside the pointer pane's edge or over its strip.
        {"SwiftcrestAdvFuncPane", {217, 399}, drawer({217, 399}, true, 3, false, 201)},
        {"SwiftcrestControlPane", {180, 399}, drawer({180, 399}, false, 2, false, 170)},
        {"SwiftcrestControlPane1", {180, 399}, drawer({180, 399}, false, 2, true, 170)},
        {"SwiftcrestAdvSetPane", {180, 399}, drawer({180, 399}, false, 3, false, 140)},
        {"ScrollerKnob", {15, 40}, scrollerKnob},
        {"ScrollerSlot", {15, 100}, scrollerSlot},
        {"ScrollerArrowUp", {15, 16}, scrollerArrow(true)},
        {"ScrollerArrowDown", {15, 16}, scrollerArrow(false)},
        {"SliderBarSensitivity", {176, 18}, sliderBar(Bar::Ticks, "")},
        {"SliderBarMasterAccel", {176, 18}, sliderBar(Bar::Ramp, "")},
        {"SliderBarMasterSensX", {176, 18}, sliderBar(Bar::Axis, "X")},
        {"SliderBarMasterSensY", {176, 18}, sliderBar(Bar::Axis, "Y")},
        {"Knob", {14, 20}, knob({14, 20}, false)},
        {"smallKnob", {11, 15}, knob({11, 15}, false)},
        {"smallKnobPointsLeft", {15, 11}, knob({15, 11}, true)},
        {"HorizontalFull", {160, 12}, segments(true)},
        {"HorizontalEmpty", {160, 12}, segments(false)},
        {"RightMouseDL", {180, 260}, [](QPainter& p) { mouse(p, false); }},
        {"LeftMouse", {180, 260}, [](QPainter& p) { mouse(p, true); }},
        {"SwiftcrestIcon", {64, 64}, icon},
    };
}

std::vector<QImage> doubleClickFrames()
{
    // Frames: rest, press, release, press, the two rings spreading, rest.
    constexpr int kFrames = 28;
    // The mouse is drawn at 42% scale, so it fits the 120-point frame with room below it for the
    // dots.
    constexpr qreal kScale = 0.42;
    const QSize size(120, 120);
    std::vector<QImage> frames;
    for (int f = 0; f < kFrames; ++f) {
        QImage image(size, QImage::Format_RGB32);
        // The radial gradient pads with kWell beyond radius 60, so the corners keep this fill
        // colour.
        image.fill(kWell);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QRadialGradient stage(QPointF(60, 64), 60);
        stage.setColorAt(0, QColor(0x1c, 0x20, 0x1c));
        stage.setColorAt(1, kWell);
        p.fillRect(image.rect(), stage);

        // The button is lit for frames 4–6 and 9–11, the two presses, each three frames (150 ms at
        // 50 ms a frame).
        const bool pressed = (f >= 4 && f < 7) || (f >= 9 && f < 12);
        // The point is scaled by kScale like the mouse. Example: (60 - 22 × 0.42 × 1.5, 12 + 50 ×
        // 0.42) = (46.14, 33).
        const QPointF clickPoint(60 - 22 * kScale * 1.5, 12 + 50 * kScale);
        p.save();
        // Shifting left by half the scaled width centres the mouse horizontally on x 60.
        p.translate(60 - MouseDrawing::kWidth * kScale / 2, 10);
        p.scale(kScale, kScale);
        MouseDrawing drawing;
        drawing.lit = pressed ? MouseDrawing::LeftButton : MouseDrawing::None;
        drawing.draw(p);
        p.restore();
        // Rings from each click, spreading and fading.
        for (int start : {4, 9}) {
            const int age = f - start;
            // Each ring lasts 15 frames (ages 0–14), so the first ring is still spreading when the
            // second starts at frame 9.
            if (age < 0 || age > 14) continue;
            QColor ring = kAccent;
            // Opacity drops by 0.06 a frame, from 0.85 to 0.01 at age 14. The max guard keeps the
            // value from going below zero.
            ring.setAlphaF(std::max(0.0f, 0.85f - static_cast<float>(age) * 0.06f));
            p.setPen(QPen(ring, 2));
            p.setBrush(Qt::NoBrush);
            // The radius grows 3.2 points a frame, from 6 to 50.8 at age 14.
            const qreal r = 6 + age * 3.2;
            p.drawEllipse(clickPoint, r, r);
        }
        // Two dots count the clicks once each has landed.
        for (int i = 0; i < 2; ++i) {
            // A dot lights once its click has landed, but neither is lit in the final frame (27).
            // That leaves the resting picture shown between replays with no clicks counted.
            const bool landed = f >= (i == 0 ? 4 : 9) && f < kFrames - 1;
            p.setPen(Qt::NoPen);
            p.setBrush(landed ? kAccent : QColor(0x2b, 0x2f, 0x38));
            // The dots sit at x 54 and 66, centred on 60, at y 113.
            p.drawEllipse(QPointF(54 + i * 12, 122 - 9), 3, 3);
        }
        frames.push_back(image);
    }
    return frames;
}
