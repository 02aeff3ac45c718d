/*
 * Paints a fixed-width vertical scroll bar from pixmaps, placing them over the groove, slider and
 * arrow rectangles that the current style computes. paintEvent draws the slot, both arrows and the
 * knob, then the 4-point top cap. After drawing, each part asks for a repaint of the cap rectangle
 * unless the paint in progress already covers it, so the cap is drawn again over whatever
 * overlapped it. fPaintCoversTop holds that answer for one paintEvent only.
 */
#include "SCScroller.h"

#include "ImageLookup.h"

#include <QLoggingCategory>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace {
Q_LOGGING_CATEGORY(lcScroller, "swiftcrest.scroller", QtWarningMsg)

constexpr int kWidth = 15;
} // namespace

SCScroller::SCScroller(QWidget* parent)
    : QScrollBar(Qt::Vertical, parent)
    , fTopPositionRect(0, 0, kWidth, 4)
    , fTopDrawRect(0, 0, kWidth, 5)
{
    setFixedWidth(kWidth);
}

QRect SCScroller::partRect(int subControl) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, static_cast<QStyle::SubControl>(subControl), this);
}

void SCScroller::paintEvent(QPaintEvent* event)
{
    qCDebug(lcScroller) << "drawRect";
    const QRect dirty = event->rect();
    // Set before any drawing so markTopDirty can read it, and cleared at the end so updates made
    // outside a paint still ask for the cap.
    fPaintCoversTop = event->region().contains(fTopPositionRect);
    QPainter painter(this);
    // Only sizes are compared, so any dirty rectangle as large as the widget counts as a full
    // repaint.
    if (dirty.size() == rect().size()) {
        drawScroller(painter);
        drawTopCap(painter);
    } else {
        if (dirty == fTopPositionRect) drawTopCap(painter);
        drawScroller(painter);
    }
    fPaintCoversTop = false;
}

void SCScroller::drawScroller(QPainter& painter)
{
    drawKnobSlotInRect(painter, partRect(QStyle::SC_ScrollBarGroove));
    drawArrow(painter, -1);
    drawKnob(painter);
}

void SCScroller::drawTopCap(QPainter& painter)
{
    // The knob counts as touching the top when its rectangle starts just below the cap, at y 4.
    const bool knobAtTop = partRect(QStyle::SC_ScrollBarSlider).y() == fTopPositionRect.height();
    const QPixmap cap = ImageLookup::imageNamed(knobAtTop ? QStringLiteral("ScrollerKnob") : QStringLiteral("ScrollerSlot"));
    // SourceAtop paints only where the destination already has alpha, so the cap and knob stay
    // within what the slot drew.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.drawPixmap(fTopDrawRect, cap);
}

void SCScroller::drawKnob(QPainter& painter)
{
    const QRect knob = partRect(QStyle::SC_ScrollBarSlider);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.drawPixmap(knob, ImageLookup::imageNamed(QStringLiteral("ScrollerKnob")));
    qCDebug(lcScroller, "[drawKnob] x=%f y=%f w=%f h=%f", double(knob.x()), double(knob.y()), double(knob.width()),
            double(knob.height()));
    markTopDirty();
}

void SCScroller::drawArrow(QPainter& painter, int arrow)
{
    qCDebug(lcScroller) << "drawArrow";
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Values 0 and -1 put the up image over the add-line button; values 1 and -1 put the down
    // image over the sub-line button.
    if (arrow == 0 || arrow == -1)
        painter.drawPixmap(partRect(QStyle::SC_ScrollBarAddLine), ImageLookup::imageNamed(QStringLiteral("ScrollerArrowUp")));
    if (arrow == 1 || arrow == -1)
        painter.drawPixmap(partRect(QStyle::SC_ScrollBarSubLine), ImageLookup::imageNamed(QStringLiteral("ScrollerArrowDown")));
    markTopDirty();
}

void SCScroller::drawKnobSlotInRect(QPainter& painter, const QRect& slot)
{
    qCDebug(lcScroller) << "drawKnobSlotInRect";
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Stretched from y 0 down to the groove's bottom, so it also fills the strip above the groove:
    // a groove at y 15, 100 tall, gets a slot from 0 to 115.
    painter.drawPixmap(QRect(slot.x(), 0, slot.width(), slot.y() + slot.height()),
                       ImageLookup::imageNamed(QStringLiteral("ScrollerSlot")));
    markTopDirty();
}

void SCScroller::markTopDirty()
{
    // Outside a covering paint this queues a further paint event limited to the cap rectangle.
    if (!fPaintCoversTop) update(fTopPositionRect);
}
