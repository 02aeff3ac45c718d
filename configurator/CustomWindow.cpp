#include "CustomWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

CustomWindow::CustomWindow(QWidget* parent)
    : ShadowedWindow(parent, Qt::Window, QMargins(kShadowMargin, kShadowMargin, kShadowMargin, kShadowMargin))
{
    // The keys go to the control that has the focus (the main window's key field records them);
    // a click on the window's background leaves the focus where it is.
    setFocusPolicy(Qt::NoFocus);
}

void CustomWindow::mousePressEvent(QMouseEvent* event)
{
    // The shadow is no part of the window for the user: it does not start a drag.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The window is what it shows (its content and its open drawers), not its see-through rest.
    const QPoint at = event->position().toPoint();
    fDragging = shapeRegion().isEmpty() ? contentArea()->geometry().contains(at) : shapeRegion().contains(at);
    if (!fDragging) {
        event->ignore();
        return;
    }
    initialLocation = event->globalPosition() - QPointF(frameGeometry().topLeft());
    // Where no program may place its windows (Wayland) the window system moves it.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) && windowHandle()) {
        fDragging = false;
        windowHandle()->startSystemMove();
    }
}

void CustomWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!fDragging || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    QPointF origin = event->globalPosition() - initialLocation;
    // The top edge never rises above the main screen's top, where the window could no longer be
    // grabbed; the other sides may leave the screen. The edge is the content's, not the shadow's.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const qreal top = screen->geometry().top() - shadowMargins().top();
        if (origin.y() < top) origin.setY(top);
    }
    move(origin.toPoint());
}
