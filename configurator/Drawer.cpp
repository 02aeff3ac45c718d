/*
 * Keeps a side panel as a hidden child of its window and leaves its placement to the parent
 * ShadowedWindow. Construction registers the panel with that window for one edge. Opening, closing
 * and resizing then ask the window to lay its panels out again.
 */
#include "Drawer.h"

#include "ADrawerView.h"
#include "ShadowedWindow.h"

Drawer::Drawer(QWidget* parentWindow, Edge edge, QSize contentSize)
    : QWidget(parentWindow)
    , fContentView(new ADrawerView(this))
    , fEdge(edge)
{
    resize(contentSize);
    hide();
    if (auto* window = qobject_cast<ShadowedWindow*>(parentWindow)) {
        window->attachPanel(this, edge == Edge::Left ? Qt::LeftEdge : Qt::RightEdge);
    }
}

void Drawer::setContentSize(QSize contentSize)
{
    resize(contentSize);
    relayout();
}

QRect Drawer::contentGeometry() const
{
    return QRect(mapToGlobal(QPoint(0, 0)), size());
}

void Drawer::setTopOffset(int offset)
{
    if (auto* window = qobject_cast<ShadowedWindow*>(parentWidget())) window->setPanelTop(this, offset);
}

void Drawer::openDrawer()
{
    // Opening an open drawer does nothing, and when the content view refuses, the drawer stays
    // hidden and closed.
    if (fOpen || !fContentView->drawerShouldOpen(this)) return;
    fOpen = true;
    // A drawer opened later lies above one opened before, as separate windows would.
    raise();
    show();
    relayout();
}

void Drawer::closeDrawer()
{
    fOpen = false;
    hide();
    relayout();
}

void Drawer::relayout()
{
    if (auto* window = qobject_cast<ShadowedWindow*>(parentWidget())) window->layoutPanels();
}
