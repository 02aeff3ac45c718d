#pragma once

#include <QPixmap>
#include <QPoint>
#include <QWidget>

// The main window's shape until the custom window classes land: a frameless, translucent window
// that paints the main background image and moves when dragged anywhere on it.
class StandInMainWindow final : public QWidget {
public:
    StandInMainWindow();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPixmap fBackGroundImage;
    QPoint fDragOffset;
};
