#include "Drawer.h"

#include "ADrawerView.h"

#include <QEvent>

namespace {
QMargins shadowMarginsFor(Drawer::Edge edge)
{
    constexpr int m = ShadowedWindow::kShadowMargin;
    return edge == Drawer::Edge::Right ? QMargins(0, m, m, m) : QMargins(m, m, 0, m);
}
} // namespace

Drawer::Drawer(QWidget* parentWindow, Edge edge, QSize contentSize)
    : ShadowedWindow(parentWindow, Qt::Tool | Qt::WindowDoesNotAcceptFocus, shadowMarginsFor(edge))
    , fParentWindow(parentWindow)
    , fContentView(new ADrawerView(contentArea()))
    , fEdge(edge)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    ShadowedWindow::setContentSize(contentSize);
    parentWindow->installEventFilter(this);
}

void Drawer::setContentSize(QSize contentSize)
{
    ShadowedWindow::setContentSize(contentSize);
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
    // Against the parent's content, not its shadow.
    const auto* shadowed = qobject_cast<const ShadowedWindow*>(fParentWindow.data());
    const QRect parent = shadowed ? shadowed->contentGeometry() : fParentWindow->frameGeometry();
    const int x = fEdge == Edge::Right ? parent.x() + parent.width() : parent.x() - contentSize().width();
    moveContentTo(QPoint(x, parent.y() + fTopOffset));
}
