#include "CustomWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

CustomWindow::CustomWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    // A borderless window takes keyboard focus like any other: the main window records keys.
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
}

void CustomWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    initialLocation = event->globalPosition() - QPointF(frameGeometry().topLeft());
}

void CustomWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    QPointF origin = event->globalPosition() - initialLocation;
    // The top edge never rises above the main screen's top, where the window could no longer be
    // grabbed; the other sides may leave the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const qreal top = screen->geometry().top();
        if (origin.y() < top) origin.setY(top);
    }
    move(origin.toPoint());
}
