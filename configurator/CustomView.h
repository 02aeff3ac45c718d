#pragma once

#include <QPixmap>
#include <QWidget>

// The main window's content: paints "SwiftcrestDLBackGround" and nothing else, so the window is
// exactly the image's shape.
class CustomView : public QWidget {
    Q_OBJECT
public:
    explicit CustomView(QWidget* parent = nullptr);

    const QPixmap& getBackGroundImage() const { return backGroundImage; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap backGroundImage;
};
