/*
 * Draws the mouse from above into its 180 × 260 box, back to front: desk shadow, matte body, the
 * two main buttons, the wheel, the profile button, the thumb buttons, a palm sheen, then the
 * crest. bodyShape gives the outline, buttonShape cuts each main button out of it, and litGlow
 * replaces the normal fill of any part whose bit is set in `lit`. For a left-handed mouse
 * everything but the crest is mirrored about the box's vertical centre.
 */
#include "MouseDrawing.h"

#include "Look.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

QPainterPath bodyShape()
{
    // Right-handed: the thumb side (left) flares out towards the palm.
    QPainterPath body;
    // The outline starts and ends at the top centre (90, 10) and stays inside the box, from x 12
    // to 162 and y 10 to about 256.
    body.moveTo(90, 10);
    body.cubicTo(132, 10, 158, 40, 160, 92);
    body.cubicTo(162, 150, 158, 210, 140, 236);
    body.cubicTo(124, 254, 58, 256, 40, 238);
    body.cubicTo(18, 214, 12, 168, 16, 120);
    body.cubicTo(20, 50, 46, 10, 90, 10);
    body.closeSubpath();
    return body;
}

// The 5 px gap between the two rectangles (87.5 to 92.5) makes the split between the buttons. At x
// = 90 the palm curve lies at y = (100 + 2·126 + 100) / 4 = 113, just below the rectangles' bottom
// at 112. So the rectangle bounds each button near the middle, and the curve bounds it towards the
// sides, down to y = 100.
QPainterPath buttonShape(const QPainterPath& body, bool left)
{
    QPainterPath area;
    const qreal gap = 2.5;
    if (left) area.addRect(QRectF(0, 0, 90 - gap, 112));
    else area.addRect(QRectF(90 + gap, 0, 90, 112));
    // The split between buttons and palm curves up towards the sides.
    QPainterPath palm;
    palm.moveTo(0, 100);
    palm.quadTo(90, 126, 180, 100);
    palm.lineTo(180, 300);
    palm.lineTo(0, 300);
    palm.closeSubpath();
    return body.intersected(area).subtracted(palm);
}

void litGlow(QPainter& p, const QPainterPath& shape)
{
    // The gradient spans the part's own bounds, so the small wheel and the large buttons each run
    // from accent at the top to menu green at the bottom.
    QLinearGradient fill(shape.boundingRect().topLeft(), shape.boundingRect().bottomLeft());
    fill.setColorAt(0, look::kAccent);
    fill.setColorAt(1, look::kMenuGreen);
    p.fillPath(shape, fill);
    p.setPen(QPen(look::kAccent.lighter(130), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

} // namespace

void MouseDrawing::draw(QPainter& p) const
{
    // The mirror transform has to be undone before the crest, so it is kept between this save and
    // the restore further down.
    p.save();
    if (leftHanded) {
        // Translating and then flipping maps x to kWidth − x; for example, the thumb flank at x =
        // 16 lands at 164.
        p.translate(kWidth, 0);
        p.scale(-1, 1);
    }
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath body = bodyShape();

    // Shadow on the desk, then the matte body.
    QRadialGradient shadow(QPointF(92, 140), 110);
    shadow.setColorAt(0, QColor(0, 0, 0, 120));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    // The shadow is shifted 4 px down and painted before the body, so only a sliver shows below
    // it.
    p.fillPath(body.translated(0, 4), shadow);
    QLinearGradient matte(QPointF(20, 0), QPointF(160, 260));
    matte.setColorAt(0, QColor(0x34, 0x38, 0x42));
    matte.setColorAt(0.55, QColor(0x22, 0x25, 0x2c));
    matte.setColorAt(1, QColor(0x14, 0x16, 0x1a));
    p.fillPath(body, matte);
    p.setPen(QPen(QColor(0x4a, 0x4f, 0x5c), 1.2));
    p.drawPath(body);

    for (bool left : {true, false}) {
        const QPainterPath button = buttonShape(body, left);
        // `lit` is a bitmask of Part values, so any combination of parts can glow at once.
        if (lit & (left ? LeftButton : RightButton)) {
            litGlow(p, button);
        } else {
            // The gradient is in fixed coordinates rather than each button's bounds, so both unlit
            // buttons shade identically.
            QLinearGradient fill(QPointF(0, 10), QPointF(0, 120));
            fill.setColorAt(0, QColor(0x3a, 0x3e, 0x49));
            fill.setColorAt(1, QColor(0x26, 0x29, 0x31));
            p.fillPath(button, fill);
            p.setPen(QPen(QColor(0x0c, 0x0d, 0x10), 1));
            p.drawPath(button);
        }
    }

    // The wheel in its slot, with its ribs.
    const QRectF slot(80, 34, 20, 52);
    QPainterPath slotShape;
    slotShape.addRoundedRect(slot, 8, 8);
    p.fillPath(slotShape, QColor(0x08, 0x09, 0x0b));
    // The wheel sits 4 px inside its slot: the slot spans 80–100 × 34–86, so the wheel spans 84–96
    // × 38–82.
    const QRectF wheel = slot.adjusted(4, 4, -4, -4);
    QPainterPath wheelShape;
    wheelShape.addRoundedRect(wheel, 5, 5);
    if (lit & Wheel) {
        litGlow(p, wheelShape);
    } else {
        QLinearGradient fill(wheel.topLeft(), wheel.topRight());
        fill.setColorAt(0, QColor(0x2a, 0x2d, 0x35));
        fill.setColorAt(0.5, QColor(0x55, 0x5a, 0x66));
        fill.setColorAt(1, QColor(0x2a, 0x2d, 0x35));
        p.fillPath(wheelShape, fill);
        p.setPen(QPen(QColor(0x1a, 0x1c, 0x21), 1));
        // The ribs start at y = 43 and repeat every 4.5 while y < 79, which gives 8 ribs (43 up to
        // 74.5). They are drawn only on an unlit wheel.
        for (qreal y = wheel.top() + 5; y < wheel.bottom() - 3; y += 4.5) p.drawLine(QPointF(wheel.left() + 1.5, y), QPointF(wheel.right() - 1.5, y));
    }

    // Profile button behind the wheel.
    QPainterPath profile;
    profile.addRoundedRect(QRectF(83, 92, 14, 9), 3, 3);
    if (lit & ProfileButton) litGlow(p, profile);
    else {
        p.fillPath(profile, QColor(0x30, 0x34, 0x3d));
        p.setPen(QPen(QColor(0x0c, 0x0d, 0x10), 1));
        p.drawPath(profile);
    }

    // Thumb buttons on the flank.
    for (int i = 0; i < 2; ++i) {
        QPainterPath thumb;
        // The thumb buttons start at y = 118 and y = 150; each is 27 tall, which leaves a 5 px gap
        // between them.
        thumb.addRoundedRect(QRectF(19, 118 + i * 32, 9, 27), 4, 4);
        if (lit & ThumbButtons) litGlow(p, thumb);
        else {
            p.fillPath(thumb, QColor(0x3a, 0x3e, 0x49));
            p.setPen(QPen(QColor(0x0c, 0x0d, 0x10), 1));
            p.drawPath(thumb);
        }
    }

    // Palm highlight and logo.
    QRadialGradient sheen(QPointF(70, 160), 70);
    sheen.setColorAt(0, QColor(255, 255, 255, 18));
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillPath(body, sheen);
    // The mirror is dropped here so the crest keeps its own orientation. Its centre x is 90 in
    // both cases, since kWidth − 90 = 90.
    p.restore();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    look::crest(p, QPointF(leftHanded ? kWidth - 90 : 90, 188), 22, 1.0);
    p.restore();
}
