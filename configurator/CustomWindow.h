#pragma once

#include "ShadowedWindow.h"

#include <QPointF>

// A borderless, see-through window whose shape is the image its content view paints, with a soft
// shadow beneath. The user moves it by dragging anywhere a view leaves the mouse to it (Qt passes
// an ignored mouse event on to the parent, so background areas reach this window).
class CustomWindow : public ShadowedWindow {
    Q_OBJECT
public:
    explicit CustomWindow(QWidget* parent = nullptr);

    // Where the last left press hit the window, relative to its top-left corner.
    QPointF getInitialLocation() const { return initialLocation; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPointF initialLocation;
    // The left press that began the drag was on the window, not its shadow.
    bool fDragging = false;
};
