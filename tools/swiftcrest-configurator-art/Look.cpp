/*
 * Holds the shared drawing vocabulary that the art uses: a font factory and painters for raised
 * surfaces, sunken wells, partly rounded outlines, the crest mark and fading accent lines. Each
 * painter that clips does its clipped work between save and restore, so the clip is gone before
 * the outline is stroked.
 */
#include "Look.h"

#include <QLinearGradient>
#include <QRadialGradient>

namespace look {

QFont font(qreal pointSize, bool bold)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    // Turning off hinting keeps glyph shapes from snapping to the pixel grid, so text keeps its
    // proportions when drawn at different scales.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

void surface(QPainter& p, const QPainterPath& shape, QColor top, QColor bottom)
{
    // The gradient spans the shape's bounding box from top to bottom, so the top and bottom
    // colours land on the shape's edges whatever its position.
    const QRectF box = shape.boundingRect();
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.fillPath(shape, fill);
    p.save();
    p.setClipPath(shape);
    // A 3-point highlight fades down from the top edge. It is clipped to the shape so rounded
    // corners cut it off.
    QLinearGradient shine(box.topLeft(), box.topLeft() + QPointF(0, 3));
    shine.setColorAt(0, QColor(255, 255, 255, 26));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(QRectF(box.left(), box.top(), box.width(), 3), shine);
    p.restore();
    p.setPen(QPen(kEdge, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape.translated(0, 0));
}

void well(QPainter& p, const QRectF& rect, qreal radius)
{
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    p.fillPath(shape, kWell);
    p.save();
    p.setClipPath(shape);
    // The opposite of surface: a flat fill with a 6-point shadow fading down from the top, which
    // makes the well look recessed.
    QLinearGradient shade(rect.topLeft(), rect.topLeft() + QPointF(0, 6));
    shade.setColorAt(0, QColor(0, 0, 0, 110));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(QRectF(rect.left(), rect.top(), rect.width(), 6), shade);
    p.restore();
    p.setPen(QPen(QColor(0x2b, 0x2f, 0x38), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

// Each rounded corner is a quadratic curve with the rectangle's corner as its control point, and
// the sides that are not rounded keep square corners. Example: a right-hand drawer passes false
// and true, so it is flat on the left and rounded on the right.
QPainterPath roundedOn(const QRectF& r, qreal radius, bool roundLeft, bool roundRight)
{
    QPainterPath path;
    const qreal left = roundLeft ? radius : 0;
    const qreal right = roundRight ? radius : 0;
    path.moveTo(r.left() + left, r.top());
    path.lineTo(r.right() - right, r.top());
    if (right > 0) path.quadTo(r.topRight(), QPointF(r.right(), r.top() + right));
    path.lineTo(r.right(), r.bottom() - right);
    if (right > 0) path.quadTo(r.bottomRight(), QPointF(r.right() - right, r.bottom()));
    path.lineTo(r.left() + left, r.bottom());
    if (left > 0) path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - left));
    path.lineTo(r.left(), r.top() + left);
    if (left > 0) path.quadTo(r.topLeft(), QPointF(r.left() + left, r.top()));
    path.closeSubpath();
    return path;
}

void crest(QPainter& p, QPointF c, qreal size, qreal glow)
{
    if (glow > 0) {
        // The halo's radius is 1.3 × size, and its opacity scales with glow: 0.28 × 0.8 ≈ 0.22 in
        // the main window's header.
        QRadialGradient halo(c, size * 1.3);
        QColor inner = kAccent;
        inner.setAlphaF(static_cast<float>(0.28 * glow));
        halo.setColorAt(0, inner);
        halo.setColorAt(1, QColor(0x1f, 0xb5, 0x00, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawEllipse(c, size * 1.3, size * 1.3);
    }
    const qreal h = size / 2;
    for (int i = 0; i < 2; ++i) {
        // The two chevrons are offset by -0.3 × size and +0.12 × size. Example: size 18 gives dy
        // of -5.4 and 2.16, a depth of 6.48 and a pen 2.88 wide.
        const qreal dy = i * size * 0.42 - size * 0.3;
        QPainterPath chevron;
        chevron.moveTo(c.x() - h, c.y() + dy);
        chevron.lineTo(c.x(), c.y() + dy + h * 0.72);
        chevron.lineTo(c.x() + h, c.y() + dy);
        p.setPen(QPen(i == 0 ? kAccent : kAccent.darker(150), size * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(chevron);
    }
}

void accentLine(QPainter& p, QPointF from, QPointF to)
{
    QLinearGradient line(from, to);
    line.setColorAt(0, QColor(0x1f, 0xb5, 0x00, 0));
    // The line fades in over its first 30% and out over its last 30%, and is solid only in
    // between.
    line.setColorAt(0.3, QColor(0x1f, 0xb5, 0x00, 170));
    line.setColorAt(0.7, QColor(0x1f, 0xb5, 0x00, 170));
    line.setColorAt(1, QColor(0x1f, 0xb5, 0x00, 0));
    p.setPen(QPen(QBrush(line), 1));
    p.drawLine(from, to);
}

} // namespace look
