#include "ShadowedWindow.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace {

// The shadow's darkness where the shape is fully opaque.
constexpr int kShadowOpacity = 110; // of 255

// One box blur of radius r along the rows (horizontal) or columns of an 8-bit alpha image.
void boxBlur(QImage& alpha, int r, bool horizontal)
{
    const int width = alpha.width();
    const int height = alpha.height();
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    const int window = 2 * r + 1;
    std::vector<int> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> uchar& { return horizontal ? alpha.scanLine(l)[i] : alpha.scanLine(i)[l]; };
        for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = at(i);
        int sum = 0;
        for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < length) ? line[static_cast<std::size_t>(i)] : 0;
        for (int i = 0; i < length; ++i) {
            at(i) = static_cast<uchar>(sum / window);
            const int leaving = i - r;
            const int entering = i + r + 1;
            if (leaving >= 0) sum -= line[static_cast<std::size_t>(leaving)];
            if (entering < length) sum += line[static_cast<std::size_t>(entering)];
        }
    }
}

} // namespace

ShadowedWindow::ShadowedWindow(QWidget* parent, Qt::WindowFlags flags, QMargins margins)
    : QWidget(parent, flags | Qt::FramelessWindowHint)
    , fMargins(margins)
    , fContentArea(new QWidget(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    fContentArea->move(margins.left(), margins.top());
    fContentArea->resize(0, 0);
    resize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize ShadowedWindow::contentSize() const
{
    return fContentArea->size();
}

void ShadowedWindow::setContentSize(QSize size)
{
    fContentArea->resize(size);
    resize(size.grownBy(fMargins));
    // The shape is clipped to the content, so a known shape is cut anew.
    setShape(fShapeImage, fShapeAt);
}

QRect ShadowedWindow::contentGeometry() const
{
    return QRect(frameGeometry().topLeft() + QPoint(fMargins.left(), fMargins.top()), contentSize());
}

void ShadowedWindow::moveContentTo(QPoint topLeft)
{
    move(topLeft - QPoint(fMargins.left(), fMargins.top()));
}

void ShadowedWindow::invalidateShadow(QWidget* view, const QPixmap& image, QPoint at)
{
    auto* window = qobject_cast<ShadowedWindow*>(view->window());
    if (!window || window == view) return;
    window->setShape(image, view->mapTo(window->fContentArea, at));
}

void ShadowedWindow::setShape(const QPixmap& image, QPoint at)
{
    const QSize clip = contentSize();
    if (image.cacheKey() == fShapeImage.cacheKey() && at == fShapeAt && clip == fShapeClip) return;
    fShapeImage = image;
    fShapeAt = at;
    fShapeClip = clip;
    if (image.isNull() || clip.isEmpty()) {
        fShadow = QImage();
        update();
        return;
    }

    // The shape's alpha in device pixels, with room for the blur on every side, then blurred
    // (three box passes come close to a Gaussian) and darkened.
    const qreal ratio = image.devicePixelRatio();
    const int reach = kShadowBlur;
    QImage alpha((clip.grownBy(QMargins(reach, reach, reach, reach)) * ratio), QImage::Format_Alpha8);
    alpha.setDevicePixelRatio(ratio);
    alpha.fill(0);
    {
        QPainter painter(&alpha);
        painter.setClipRect(QRect(QPoint(reach, reach), clip));
        painter.drawPixmap(at + QPoint(reach, reach), image);
    }
    const int passRadius = std::max(1, static_cast<int>(reach * ratio) / 3);
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(alpha, passRadius, true);
        boxBlur(alpha, passRadius, false);
    }
    QImage shadow(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(ratio);
    for (int y = 0; y < alpha.height(); ++y) {
        const uchar* in = alpha.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < alpha.width(); ++x) out[x] = qRgba(0, 0, 0, in[x] * kShadowOpacity / 255);
    }
    fShadow = std::move(shadow);
    fShadowOrigin = fContentArea->pos() + QPoint(-reach, -reach + kShadowDrop);
    update();
}

void ShadowedWindow::paintEvent(QPaintEvent* event)
{
    // Qt clears a see-through window before it paints; the shadow goes beneath the views.
    if (fShadow.isNull()) return;
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.drawImage(fShadowOrigin, fShadow);
}
