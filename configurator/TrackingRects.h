#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>

#include <vector>

class QWidget;
class QWindow;

// Told when the pointer enters or leaves one of its tracking rectangles; the number is the tag
// the rectangle was given when it was added.
class TrackingRectOwner {
public:
    virtual void mouseEntered(int trackingNumber) = 0;
    virtual void mouseExited(int trackingNumber) = 0;

protected:
    ~TrackingRectOwner() = default;
};

// Rectangles of views whose owner hears the pointer entering and leaving them. Qt has no such
// thing: this watches every mouse move that reaches one of the application's windows (so a child
// under the pointer that takes the move, or a view without mouse tracking, changes nothing) and
// compares each rectangle of that window's views with its last state. A pointer leaving a window
// leaves all of that window's rectangles. Rectangles are in their view's bottom-left coordinates
// and follow the view when it is moved or resized; a hidden view's rectangles hold nothing.
class TrackingRects final : public QObject {
public:
    TrackingRects();
    ~TrackingRects() override;

    // The new rectangle's tag, never 0 and never handed out twice. With assumeInside the pointer
    // counts as inside until a move says otherwise, so the first move outside sends an exit.
    int addTrackingRect(QWidget* view, const QRectF& rect, TrackingRectOwner* owner, bool assumeInside);
    // Removes the view's rectangle with that tag; another view's, or an unknown tag, stays.
    void removeTrackingRect(const QWidget* view, int tag);
    std::size_t count() const noexcept { return fRects.size(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Rect {
        int tag;
        QPointer<QWidget> view;
        QRectF rect;
        TrackingRectOwner* owner;
        bool inside;
    };

    // The pointer is at `global` in `window`, or (null) has left it.
    void pointerMoved(const QWindow* window, const QPointF* global);

    std::vector<Rect> fRects;
    int fNextTag = 1;
};
