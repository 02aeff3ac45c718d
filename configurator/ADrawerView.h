#pragma once

#include <QPixmap>
#include <QRect>
#include <QWidget>

class Drawer;

// The panel of a drawer: paints its image, placed by the drawer's side and state, and on a
// closed right-hand drawer cuts a small notch into the panel's inner edge.
class ADrawerView : public QWidget {
    Q_OBJECT
public:
    explicit ADrawerView(QWidget* parent = nullptr);

    void setBackGroundImage(const QString& name, bool drawerIsOnRight);
    void setEnableBackGroundDrawing(bool enable, bool inFinalState);
    void setAnimationMode(bool animationMode);
    // Asked by the drawer before it opens: the view takes the image's size.
    bool drawerShouldOpen(Drawer* drawer);

    const QPixmap& getBackGroundImage() const { return fBackGroundImage; }
    bool isDrawerOnRight() const { return fDrawerOnRight; }
    bool isAnimationMode() const { return fAnimationMode; }
    bool isBackGroundDrawingEnabled() const { return fEnableBackGroundDrawing; }
    bool isInFinalState() const { return fInFinalState; }
    int getDbgID() const { return fDbgID; }

    // Where the image goes for a repaint of `dirty` (in drawer coordinates) with the view's left
    // edge at `entryX` when the repaint began.
    int imageX(const QRect& dirty, int entryX) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void resetFrame();

    QPixmap fBackGroundImage;
    bool fDrawerOnRight = true;
    bool fAnimationMode = false;
    bool fEnableBackGroundDrawing = true;
    bool fInFinalState = false;
    int fDbgID = 0;
};
