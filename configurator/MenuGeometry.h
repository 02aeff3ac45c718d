#pragma once

#include <QPointF>
#include <QRectF>
#include <QWidget>

// The menus keep every frame, tracking rectangle and pointer location with the origin at the
// bottom left of the view they belong to and y growing upwards: the catalogue's construction
// frames and the pop-up arithmetic are laid out that way. Qt puts the origin at the top left.
// These functions are the only place where one becomes the other.
namespace MenuGeometry {

// A rectangle of `view`'s bottom-left coordinates in Qt's coordinates of the same view.
inline QRectF toQt(const QRectF& rect, const QWidget& view)
{
    return {rect.x(), view.height() - rect.y() - rect.height(), rect.width(), rect.height()};
}

// A Qt pointer position in `view` as a bottom-left point. The position names the pixel under the
// pointer, so its y is taken at that pixel's centre: a rectangle then holds exactly the pixels Qt
// would say it holds.
inline QPointF toBottomLeft(const QPointF& position, const QWidget& view)
{
    return {position.x(), view.height() - position.y() - 0.5};
}

// The inverse: a bottom-left point of `view` as a Qt position.
inline QPointF toQt(const QPointF& point, const QWidget& view)
{
    return {point.x(), view.height() - point.y() - 0.5};
}

// The toolkit's point-in-rectangle test: lower edges inside, upper edges outside.
inline bool pointInRect(const QPointF& point, const QRectF& rect)
{
    return point.x() >= rect.left() && point.x() < rect.left() + rect.width() && point.y() >= rect.top() &&
           point.y() < rect.top() + rect.height();
}

// A view's frame in its parent's bottom-left coordinates, and setting it.
inline QRectF frameOf(const QWidget& widget)
{
    const QRectF geometry = widget.geometry();
    const qreal parentHeight = widget.parentWidget() ? widget.parentWidget()->height() : 0;
    return {geometry.x(), parentHeight - geometry.y() - geometry.height(), geometry.width(), geometry.height()};
}

inline void setFrameOf(QWidget& widget, const QRectF& frame)
{
    if (const QWidget* parent = widget.parentWidget()) {
        widget.setGeometry(toQt(frame, *parent).toRect());
    } else {
        widget.setGeometry(frame.toRect());
    }
}

} // namespace MenuGeometry
