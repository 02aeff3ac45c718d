#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>

class ADrawerView;

// A panel that slides out of one side of its window: a child of the window, which widens to hold
// it while it is open, so it stays against the window's visible edge wherever the window goes
// (on Wayland too, where no window may place itself). The content view is an ADrawerView the
// drawer owns; the drawer is its own content area.
class Drawer : public QWidget {
    Q_OBJECT
public:
    enum class Edge { Left, Right };

    // `parentWindow` is normally a ShadowedWindow, whose layout places the drawer.
    Drawer(QWidget* parentWindow, Edge edge, QSize contentSize);

    ADrawerView* contentView() const { return fContentView; }
    Edge edge() const { return fEdge; }
    QWidget* contentArea() { return this; }
    QSize contentSize() const { return size(); }
    void setContentSize(QSize contentSize);
    // The drawer in screen coordinates.
    QRect contentGeometry() const;
    // Distance of the drawer's top below the window content's top.
    void setTopOffset(int offset);

    // Opens when the content view agrees.
    void openDrawer();
    void closeDrawer();
    bool isOpen() const { return fOpen; }

private:
    void relayout();

    ADrawerView* fContentView;
    Edge fEdge;
    bool fOpen = false;
};
