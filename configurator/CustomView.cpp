#include "CustomView.h"

#include "ImageLookup.h"

#include <QPainter>

CustomView::CustomView(QWidget* parent)
    : QWidget(parent)
    , backGroundImage(ImageLookup::imageNamed(QStringLiteral("SwiftcrestDLBackGround")))
{
}

void CustomView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawPixmap(0, 0, backGroundImage);
}
