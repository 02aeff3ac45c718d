#pragma once

#include <QImage>
#include <QMargins>
#include <QPixmap>
#include <QWidget>

// A borderless, see-through top-level window that draws its own soft drop shadow: a frameless
// X11 window gets none from the window manager. The window is its content area plus a margin
// the shadow is drawn into; views go into the content area, and the window's shape (and so its
// shadow) is what they report through invalidateShadow.
class ShadowedWindow : public QWidget {
    Q_OBJECT
public:
    // Room around the content for the shadow: its blur reaches kShadowBlur past the shape, and
    // it falls kShadowDrop further down.
    static constexpr int kShadowBlur = 10;
    static constexpr int kShadowDrop = 3;
    static constexpr int kShadowMargin = kShadowBlur + kShadowDrop + 1;

    // The views of the window; at `margins` from the window's edges.
    QWidget* contentArea() const { return fContentArea; }
    QSize contentSize() const;
    void setContentSize(QSize size);
    // The content area in screen coordinates: where the window visibly is.
    QRect contentGeometry() const;
    // Moves the window so that its content's top-left corner is at `topLeft` (screen).
    void moveContentTo(QPoint topLeft);
    QMargins shadowMargins() const { return fMargins; }

    // A view of the window drew `image` at `at` (in the view): the window's shape becomes that
    // image as far as it lies inside the content area, and the shadow follows it. Nothing
    // happens for a view that is not in a ShadowedWindow.
    static void invalidateShadow(QWidget* view, const QPixmap& image, QPoint at);

    // The shadow as last built, in window coordinates (for tests).
    const QImage& shadowImage() const { return fShadow; }
    QPoint shadowOrigin() const { return fShadowOrigin; }

protected:
    ShadowedWindow(QWidget* parent, Qt::WindowFlags flags, QMargins margins);

    void paintEvent(QPaintEvent* event) override;

private:
    void setShape(const QPixmap& image, QPoint at);

    QMargins fMargins;
    QWidget* fContentArea;
    QPixmap fShapeImage;
    QPoint fShapeAt;
    QSize fShapeClip;
    QImage fShadow;
    QPoint fShadowOrigin;
};
