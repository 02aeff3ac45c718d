/*
 * Builds a frameless, translucent window sized to its background pixmap. It repaints as that
 * pixmap over a cleared surface. It is dragged by storing the press point's offset from the
 * frame's top-left corner and moving by that offset on each left-button move.
 */
#include "configurator/StandInMainWindow.h"

#include "configurator/Resources.h"

#include <QMouseEvent>
#include <QPainter>

StandInMainWindow::StandInMainWindow()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    , fBackGroundImage(Resources::imageNamed(QStringLiteral("SwiftcrestDLBackGround")))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("Swiftcrest"));
    setWindowIcon(QIcon(Resources::imageNamed(QStringLiteral("SwiftcrestIcon"))));
    setFixedSize(fBackGroundImage.deviceIndependentSize().toSize());
}

void StandInMainWindow::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // Source mode replaces pixels instead of blending, so the damaged area becomes fully
    // transparent before the image is drawn over it.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(event->rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawPixmap(0, 0, fBackGroundImage);
}

void StandInMainWindow::mousePressEvent(QMouseEvent* event)
{
    fDragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void StandInMainWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - fDragOffset);
}
