/*
 * Keeps a flat list of tracking rectangles and uses an application-wide event filter to turn each
 * window-level mouse move or leave into enter and exit calls on the rectangles' owners. Adding a
 * rectangle hands out an increasing tag. Each move recomputes inside for every rectangle of that
 * window's views, records only the changes, then reports exits before entries. Rectangles whose
 * view has been destroyed are dropped on the next move.
 */
#include "TrackingRects.h"

#include "MenuGeometry.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>

TrackingRects::TrackingRects()
{
    // The windows' own events, before any widget sees them.
    QCoreApplication::instance()->installEventFilter(this);
}

TrackingRects::~TrackingRects()
{
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

int TrackingRects::addTrackingRect(QWidget* view, const QRectF& rect, TrackingRectOwner* owner, bool assumeInside)
{
    // Tags start at 1 and only grow, so a removed tag is never reused; assumeInside seeds the
    // rectangle's last known state.
    const int tag = fNextTag++;
    fRects.push_back({tag, view, rect, owner, assumeInside});
    return tag;
}

void TrackingRects::removeTrackingRect(const QWidget* view, int tag)
{
    std::erase_if(fRects, [&](const Rect& r) { return r.tag == tag && r.view == view; });
}

bool TrackingRects::eventFilter(QObject* watched, QEvent* event)
{
    if (watched->isWindowType() && !fRects.empty()) {
        const auto* window = static_cast<const QWindow*>(watched);
        if (event->type() == QEvent::MouseMove) {
            const QPointF global = static_cast<const QMouseEvent*>(event)->globalPosition();
            pointerMoved(window, &global);
        } else if (event->type() == QEvent::Leave) {
            pointerMoved(window, nullptr);
        }
    }
    return QObject::eventFilter(watched, event);
}

void TrackingRects::pointerMoved(const QWindow* window, const QPointF* global)
{
    struct Crossing {
        int tag;
        TrackingRectOwner* owner;
        bool entered;
    };
    std::vector<Crossing> crossings;
    // QPointer clears itself when its view is destroyed, so such rectangles are dropped before any
    // view is dereferenced.
    std::erase_if(fRects, [](const Rect& r) { return r.view.isNull(); });
    for (Rect& r : fRects) {
        const QWidget* top = r.view->window();
        // Only rectangles whose view sits in the window that got the event are compared; the
        // others keep their state.
        if (top->windowHandle() != window) continue;
        bool inside = false;
        if (global && r.view->isVisible()) {
            inside = MenuGeometry::pointInRect(MenuGeometry::toBottomLeft(r.view->mapFromGlobal(*global), *r.view), r.rect);
        }
        if (inside != r.inside) {
            r.inside = inside;
            crossings.push_back({r.tag, r.owner, inside});
        }
    }
    // Exits before entries, so moving from one rectangle straight into the next unlights the first
    // before lighting the second. An owner may add and remove rectangles while it is told: a
    // crossing whose rectangle has gone meanwhile is not sent.
    std::stable_partition(crossings.begin(), crossings.end(), [](const Crossing& c) { return !c.entered; });
    for (const Crossing& c : crossings) {
        // Looked up by tag in the current list, since an earlier owner call in this loop may have
        // removed this rectangle.
        const bool present = std::any_of(fRects.begin(), fRects.end(), [&](const Rect& r) { return r.tag == c.tag; });
        if (!present) continue;
        if (c.entered) {
            c.owner->mouseEntered(c.tag);
        } else {
            c.owner->mouseExited(c.tag);
        }
    }
}
