#pragma once

#include "ShadowedWindow.h"

#include <QPointer>
#include <QSize>

class ADrawerView;

// A panel that slides out of one side of its parent window: a borderless, see-through window of
// its own, kept against the parent's visible edge whenever the parent moves, resizes, shows or
// hides. Its shadow falls on every side but the one that meets the parent. The content view is
// an ADrawerView the drawer owns, filling the content area.
class Drawer : public ShadowedWindow {
    Q_OBJECT
public:
    enum class Edge { Left, Right };

    Drawer(QWidget* parentWindow, Edge edge, QSize contentSize);

    ADrawerView* contentView() const { return fContentView; }
    Edge edge() const { return fEdge; }
    void setContentSize(QSize contentSize);
    // Distance of the drawer's top below the parent's top.
    void setTopOffset(int offset);

    // Opens when the content view agrees; shown only while the parent is.
    void openDrawer();
    void closeDrawer();
    bool isOpen() const { return fOpen; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followParent();

    QPointer<QWidget> fParentWindow;
    ADrawerView* fContentView;
    Edge fEdge;
    int fTopOffset = 0;
    bool fOpen = false;
};
