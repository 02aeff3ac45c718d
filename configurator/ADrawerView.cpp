#include "ADrawerView.h"

#include "ImageLookup.h"
#include "ShadowedWindow.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

namespace {
int sNextDbgID = 0;
// The part of a right-hand panel that overhangs the drawer in its final state.
constexpr int kFinalOverhang = 16;
// The notch in a closed right-hand panel's inner edge.
constexpr int kNotchWidth = 5;
constexpr int kNotchHeight = 20;
} // namespace

ADrawerView::ADrawerView(QWidget* parent)
    : QWidget(parent)
{
}

void ADrawerView::setBackGroundImage(const QString& name, bool drawerIsOnRight)
{
    if (fDbgID == 0) fDbgID = ++sNextDbgID;
    fBackGroundImage = ImageLookup::imageNamed(name);
    fDrawerOnRight = drawerIsOnRight;
    setGeometry(QRect(QPoint(0, 0), fBackGroundImage.deviceIndependentSize().toSize()));
}

void ADrawerView::setEnableBackGroundDrawing(bool enable, bool inFinalState)
{
    fEnableBackGroundDrawing = enable;
    fInFinalState = inFinalState;
}

void ADrawerView::setAnimationMode(bool animationMode)
{
    fAnimationMode = animationMode;
}

bool ADrawerView::drawerShouldOpen(Drawer*)
{
    const QSize size = fBackGroundImage.deviceIndependentSize().toSize();
    setGeometry(fDrawerOnRight ? x() : 0, 0, size.width(), size.height());
    return true;
}

int ADrawerView::imageX(const QRect& dirty, int entryX) const
{
    const int width = fBackGroundImage.deviceIndependentSize().toSize().width();
    if (fDrawerOnRight) {
        if (fAnimationMode) return -dirty.width();
        return fInFinalState ? dirty.width() - width + kFinalOverhang : entryX;
    }
    return fInFinalState ? 0 : entryX;
}

void ADrawerView::paintEvent(QPaintEvent* event)
{
    // The panel is drawn as if the view already sat at the drawer's origin with the image's size,
    // which it is moved to right after: painting happens in drawer coordinates.
    const int entryX = x();
    const QSize size = fBackGroundImage.deviceIndependentSize().toSize();
    // The image is placed by the whole drawer, not by the part being repainted: a repaint of one
    // control's patch must not shift the panel under it (Qt paints only the dirty region anyway).
    QRect dirty = event->rect().translated(entryX, 0);
    if (parentWidget()) dirty = parentWidget()->rect();

    QPainter painter(this);
    painter.translate(-entryX, 0);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::transparent);
    const int x = imageX(dirty, entryX);
    if (fEnableBackGroundDrawing) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawPixmap(x, 0, fBackGroundImage);
    }
    if (fDrawerOnRight && !fInFinalState) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(-1, size.height() / 2 - kNotchHeight / 2, kNotchWidth, kNotchHeight), Qt::transparent);
    }
    painter.end();
    // The drawer's shadow follows the part of the panel that shows.
    ShadowedWindow::invalidateShadow(this, fEnableBackGroundDrawing ? fBackGroundImage : QPixmap(), QPoint(x - entryX, 0));

    if (geometry() != QRect(QPoint(0, 0), size)) QTimer::singleShot(0, this, &ADrawerView::resetFrame);
}

void ADrawerView::resetFrame()
{
    setGeometry(QRect(QPoint(0, 0), fBackGroundImage.deviceIndependentSize().toSize()));
}
