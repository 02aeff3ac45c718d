#include "CustomView.h"

#include "ImageLookup.h"
#include "ShadowedWindow.h"

#include <QPainter>

CustomView::CustomView(QWidget* parent)
    : QWidget(parent)
    , backGroundImage(ImageLookup::imageNamed(QStringLiteral("SwiftcrestDLBackGround")))
{
    // Known before the first paint, so the first frame already has its shadow.
    ShadowedWindow::invalidateShadow(this, backGroundImage, {0, 0});
}

void CustomView::paintEvent(QPaintEvent*)
{
    // Qt clears a see-through window before it paints, so the view starts transparent; clearing
    // it again would wipe the window's shadow beneath the image's see-through corners.
    QPainter painter(this);
    painter.drawPixmap(0, 0, backGroundImage);
    ShadowedWindow::invalidateShadow(this, backGroundImage, {0, 0});
}
