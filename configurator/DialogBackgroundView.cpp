#include "DialogBackgroundView.h"

#include "ImageLookup.h"
#include "ShadowedWindow.h"

#include <QPainter>

DialogBackgroundView::DialogBackgroundView(const QString& imageName, QWidget* parent)
    : QWidget(parent)
    , fBackGroundImage(ImageLookup::imageNamed(imageName))
{
}

void DialogBackgroundView::showEvent(QShowEvent* event)
{
    // The view spans the window from its left edge; the window itself stays see-through.
    if (QWidget* top = window(); top != this) top->setAttribute(Qt::WA_TranslucentBackground);
    move(0, y());
    ShadowedWindow::invalidateShadow(this, fBackGroundImage, {0, 0});
    QWidget::showEvent(event);
}

void DialogBackgroundView::paintEvent(QPaintEvent*)
{
    // Starts transparent (Qt clears a see-through window before it paints); clearing again would
    // wipe the window's shadow beneath the image's see-through corners.
    QPainter painter(this);
    painter.drawPixmap(0, 0, fBackGroundImage);
    ShadowedWindow::invalidateShadow(this, fBackGroundImage, {0, 0});
}
