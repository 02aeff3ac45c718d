#include "AMenuView.h"

#include "KeyInputWindow.h"
#include "MenuController.h"
#include "MenuGeometry.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <memory>

namespace {

// The open menu's frame leaves out the control's own row at the top.
constexpr int kControlRowHeight = 16;

void sendMouseEvent(QWidget* receiver, const QMouseEvent& event, const QPointF& global)
{
    QMouseEvent copy(event.type(), receiver->mapFromGlobal(global), global, event.button(), event.buttons(),
                     event.modifiers(), event.pointingDevice());
    QCoreApplication::sendEvent(receiver, &copy);
}

} // namespace

AMenuView::AMenuView(QWidget* parent)
    : QWidget(parent)
    , fMenuEdgeColor(QColor::fromRgbF(0.12109375f, 0.7109375f, 0.0f))
{
}

QWidget* AMenuView::hitTestForView(QWidget* view, const QPoint& point) const
{
    // Front to back: a later child lies above an earlier one, and the window's background is a
    // child too, below everything.
    const QObjectList& children = view->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        QObject* child = *it;
        if (!child->isWidgetType()) continue;
        auto* subview = static_cast<QWidget*>(child);
        if (subview->isHidden() || subview->isWindow()) continue;
        const QPoint inSubview = subview->mapFromParent(point);
        if (QWidget* found = hitTestForView(subview, inSubview)) return found;
        if (subview->rect().contains(inSubview) && subview != this) return subview;
    }
    return nullptr;
}

bool AMenuView::event(QEvent* event)
{
    // The main window decides whether a key that might be a shortcut is typed instead (while it
    // records, every key is).
    if (event->type() == QEvent::ShortcutOverride) {
        forwardToMainWindow(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

void AMenuView::mousePressEvent(QMouseEvent* event)
{
    fPressedButton = nullptr;
    if (mainMenuController) {
        mainMenuController->mouseDownHandled(MenuGeometry::toBottomLeft(event->position(), *this), this);
    }
    QWidget* superview = parentWidget();
    QWidget* found = superview ? hitTestForView(superview, mapToParent(event->position().toPoint())) : nullptr;
    const bool menuOpen = mainMenuController && mainMenuController->drawMenuBounds();
    if (!menuOpen && qobject_cast<QAbstractButton*>(found)) {
        // This view lies over the window's buttons; while no menu is open they stay usable.
        fPressedButton = found;
        sendMouseEvent(found, *event, event->globalPosition());
        event->accept();
        return;
    }
    // The window hears the press too, so that a drag passed through moves it from here.
    event->ignore();
}

void AMenuView::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() != Qt::NoButton && mainMenuController && mainMenuController->allowPassThrough()) {
        event->ignore();
    } else {
        event->accept();
    }
}

void AMenuView::mouseReleaseEvent(QMouseEvent* event)
{
    if (fPressedButton) {
        sendMouseEvent(fPressedButton, *event, event->globalPosition());
        fPressedButton = nullptr;
    }
    if (mainMenuController) {
        mainMenuController->mouseUpHandled(MenuGeometry::toBottomLeft(event->position(), *this), this);
    }
    // Every mouse-up also reaches the parent.
    event->ignore();
}

void AMenuView::forwardToMainWindow(QKeyEvent* event)
{
    QWidget* mainWindow = mainMenuController ? mainMenuController->mainWindow() : nullptr;
    if (!mainWindow) {
        event->ignore();
        return;
    }
    // Typing into the key capture window goes on while a menu holds the focus.
    const std::unique_ptr<QKeyEvent> copy(event->clone());
    QCoreApplication::sendEvent(mainWindow, copy.get());
    event->setAccepted(copy->isAccepted());
}

void AMenuView::keyPressEvent(QKeyEvent* event)
{
    if (mainMenuController && mainMenuController->menuKeyPressed(this, event->key())) {
        event->accept();
        return;
    }
    forwardToMainWindow(event);
}

void AMenuView::keyReleaseEvent(QKeyEvent* event) { forwardToMainWindow(event); }

void AMenuView::paintEvent(QPaintEvent*)
{
    if (!mainMenuController || !mainMenuController->drawMenuBounds()) return;
    // The whole frame, whatever part is being repainted: Qt clips to the dirty region, and a
    // partial repaint (one entry lighting up) must not draw a frame of its own round that part.
    const QRectF frame = MenuGeometry::toQt(QRectF(0, 0, width(), height() - kControlRowHeight), *this);
    QPainter painter(this);
    painter.setPen(QPen(fMenuEdgeColor, 1.0));
    // A 1-pixel line inside the frame's edge rather than centred on it, half clipped away.
    painter.drawRect(frame.adjusted(0.5, 0.5, -0.5, -0.5));
}
