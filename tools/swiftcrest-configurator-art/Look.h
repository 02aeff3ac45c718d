#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

// The configurator's colours and the few shapes every image is built from.
namespace look {

inline const QColor kBodyDark{0x16, 0x18, 0x1d};
inline const QColor kBodyLight{0x23, 0x26, 0x2e};
inline const QColor kEdge{0x3a, 0x3e, 0x49};
inline const QColor kWell{0x10, 0x12, 0x16};
inline const QColor kText{0xd8, 0xdb, 0xe2};
inline const QColor kTextSecondary{0x8a, 0x90, 0x9c};
inline const QColor kAccent{0x1f, 0xb5, 0x00};
inline const QColor kMenuGreen{0x00, 0x78, 0x0f};
inline const QColor kHighlight{0x01, 0x47, 0x09};

QFont font(qreal pointSize, bool bold);

// A raised surface: vertical gradient, 1 px edge a shade lighter, a faint light line along its top.
void surface(QPainter& p, const QPainterPath& shape, QColor top, QColor bottom);
// A sunken well: darker than its surroundings, shadowed along its top edge.
void well(QPainter& p, const QRectF& rect, qreal radius);
// A rounded rectangle with only the corners named rounded (the drawers' attached side is flat).
QPainterPath roundedOn(const QRectF& rect, qreal radius, bool roundLeft, bool roundRight);
// The crest mark: two nested chevrons, in the accent colour with a soft glow.
void crest(QPainter& p, QPointF centre, qreal size, qreal glow = 1.0);
// A faint green line fading out towards both ends.
void accentLine(QPainter& p, QPointF from, QPointF to);

} // namespace look
