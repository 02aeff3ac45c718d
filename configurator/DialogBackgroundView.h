#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

// The content of a dialog window: one background image giving the dialog its shape. The six
// dialogs differ only in the image's name.
class DialogBackgroundView : public QWidget {
    Q_OBJECT
public:
    const QPixmap& getBackGroundImage() const { return fBackGroundImage; }

protected:
    DialogBackgroundView(const QString& imageName, QWidget* parent);

    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap fBackGroundImage;
};
