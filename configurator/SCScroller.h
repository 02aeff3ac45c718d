#pragma once

#include <QRect>
#include <QScrollBar>

class QPainter;

// A vertical scroll bar drawn from four images: slot, knob and the two arrows. The top 4 points
// get a cap of their own ("ScrollerKnob" while the knob touches the top, else "ScrollerSlot"),
// repainted after any other part changes.
class SCScroller : public QScrollBar {
    Q_OBJECT
public:
    explicit SCScroller(QWidget* parent = nullptr);

    QRect getTopPositionRect() const { return fTopPositionRect; }
    QRect getTopDrawRect() const { return fTopDrawRect; }

protected:
    void paintEvent(QPaintEvent* event) override;

    // The parts, in the scroller's own coordinates. Each of the last three marks the top cap for
    // repainting (see paintEvent).
    virtual void drawTopCap(QPainter& painter);
    virtual void drawKnob(QPainter& painter);
    // 0: the increment arrow, 1: the decrement arrow, -1: both.
    virtual void drawArrow(QPainter& painter, int arrow);
    virtual void drawKnobSlotInRect(QPainter& painter, const QRect& slot);

private:
    QRect partRect(int subControl) const;
    void drawScroller(QPainter& painter);
    void markTopDirty();

    QRect fTopPositionRect;
    QRect fTopDrawRect;
    // Whether the repaint in progress covers the cap already, so asking for it again would only
    // repaint without end.
    bool fPaintCoversTop = false;
};
