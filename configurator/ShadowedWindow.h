#pragma once

#include <QImage>
#include <QMargins>
#include <QPixmap>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <vector>

// A borderless top-level window whose shape is what its views paint. Where a compositing manager
// runs, the window is see-through around that shape and draws its own soft drop shadow in a
// margin (a frameless X11 window gets none from the window manager). Without one, X would show
// the see-through pixels black: the window then has no margin and is cut to its shape.
//
// Views go into the content area. Panels (drawers) can be attached to the content's left or
// right edge: they are child widgets of the same window, which widens to hold them, so they stay
// at the window's sides wherever the window is, on Wayland as on X11.
class ShadowedWindow : public QWidget {
    Q_OBJECT
public:
    // Room around the shape for the shadow: its blur reaches kShadowBlur past the shape, and it
    // falls kShadowDrop further down.
    static constexpr int kShadowBlur = 10;
    static constexpr int kShadowDrop = 3;
    static constexpr int kShadowMargin = kShadowBlur + kShadowDrop + 1;

    // The views of the window.
    QWidget* contentArea() const { return fContentArea; }
    QSize contentSize() const;
    void setContentSize(QSize size);
    // The content area in screen coordinates: where the window visibly is.
    QRect contentGeometry() const;
    // Moves the window so that its content's top-left corner is at `topLeft` (screen).
    void moveContentTo(QPoint topLeft);
    // The margins the shadow has now (none without a compositor).
    QMargins shadowMargins() const;
    bool isComposited() const { return fComposited; }

    // A panel against the content's left or right edge, `top` below the content's top. Shown
    // panels widen the window; the content keeps its place on the screen where the window
    // system lets the window move.
    void attachPanel(QWidget* panel, Qt::Edge edge);
    void setPanelTop(QWidget* panel, int top);
    // Lays the content and the shown panels out again (a panel was shown, hidden or resized).
    void layoutPanels();

    // A view of the window drew `image` at `at` (in the view): that image, as far as the view
    // and its parents show it, is part of the window's shape, and the shadow (or the cut) follows
    // it. Nothing happens for a view that is not in a ShadowedWindow.
    static void invalidateShadow(QWidget* view, const QPixmap& image, QPoint at);

    // The shadow as last built, in window coordinates, and the window's shape (for tests).
    const QImage& shadowImage() const { return fShadow; }
    QPoint shadowOrigin() const { return fShadowOrigin; }
    const QRegion& shapeRegion() const { return fShapeRegion; }

protected:
    ShadowedWindow(QWidget* parent, Qt::WindowFlags flags, QMargins margins);

    void paintEvent(QPaintEvent* event) override;

private:
    struct Panel {
        QPointer<QWidget> widget;
        Qt::Edge edge;
        int top;
    };
    struct ShapePiece {
        QPointer<QWidget> view;
        QPixmap image;
        QPoint at;
    };
    // What a shape was built from: each showing piece's image, place and clip.
    struct ShapeKey {
        qint64 image;
        QPoint at;
        QRect clip;
        bool operator==(const ShapeKey&) const = default;
    };

    void setShapePiece(QWidget* view, const QPixmap& image, QPoint at);
    void setComposited(bool composited);
    // Builds the shape from the pieces that show; the shadow or the cut follows when it changed.
    void rebuildShape();

    QMargins fMargins; // the shadow's, while composited
    bool fComposited = true;
    QWidget* fContentArea;
    std::vector<Panel> fPanels;
    std::vector<ShapePiece> fPieces;
    QImage fShape; // alpha of every piece, window-sized
    std::vector<ShapeKey> fShapeKey;
    QRegion fShapeRegion;
    QImage fShadow;
    QPoint fShadowOrigin;
};
