// A plain Wayland window for the desktop tests, its app_id and title the argument: foot, the
// other tests' client, stops on KWin's virtual output.
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>

namespace {

class PlainWindow final : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::gray); }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    QGuiApplication::setDesktopFileName(QString::fromLocal8Bit(argv[1]));
    QGuiApplication application(argc, argv);
    PlainWindow window;
    window.setTitle(QString::fromLocal8Bit(argv[1]));
    window.resize(200, 200);
    window.show();
    return application.exec();
}
