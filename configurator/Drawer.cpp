#include "Drawer.h"

#include "ADrawerView.h"

#include <QEvent>

Drawer::Drawer(QWidget* parentWindow, Edge edge, QSize contentSize)
    : QWidget(parentWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    , fParentWindow(parentWindow)
    , fContentView(new ADrawerView(this))
    , fEdge(edge)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(contentSize);
    parentWindow->installEventFilter(this);
}

void Drawer::setContentSize(QSize contentSize)
{
    resize(contentSize);
    followParent();
}

void Drawer::setTopOffset(int offset)
{
    fTopOffset = offset;
    followParent();
}

void Drawer::openDrawer()
{
    if (fOpen || !fContentView->drawerShouldOpen(this)) return;
    fOpen = true;
    followParent();
    if (fParentWindow && fParentWindow->isVisible()) show();
}

void Drawer::closeDrawer()
{
    fOpen = false;
    hide();
}

bool Drawer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == fParentWindow) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            followParent();
            break;
        case QEvent::Show:
            if (fOpen) {
                followParent();
                show();
            }
            break;
        case QEvent::Hide:
            hide();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Drawer::followParent()
{
    if (!fParentWindow) return;
    const QRect parent = fParentWindow->frameGeometry();
    const int x = fEdge == Edge::Right ? parent.x() + parent.width() : parent.x() - width();
    move(x, parent.y() + fTopOffset);
}
