#include "CustomWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

CustomWindow::CustomWindow(QWidget* parent)
    : ShadowedWindow(parent, Qt::Window, QMargins(kShadowMargin, kShadowMargin, kShadowMargin, kShadowMargin))
{
    // A borderless window takes keyboard focus like any other: the main window records keys.
    setFocusPolicy(Qt::StrongFocus);
}

void CustomWindow::mousePressEvent(QMouseEvent* event)
{
    // The shadow is no part of the window for the user: it does not start a drag.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    fDragging = contentArea()->geometry().contains(event->position().toPoint());
    if (!fDragging) {
        event->ignore();
        return;
    }
    initialLocation = event->globalPosition() - QPointF(frameGeometry().topLeft());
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
