#include "DialogBackgroundView.h"

#include "ImageLookup.h"

#include <QPaintEvent>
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
    QWidget::showEvent(event);
}

void DialogBackgroundView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(event->rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawPixmap(0, 0, fBackGroundImage);
}
