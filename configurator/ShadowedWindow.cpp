#include "ShadowedWindow.h"

#include "CompositorWatch.h"

#include <QBitmap>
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

// The part of the window a view's parents let it show, in window coordinates. The view's own
// rectangle does not count: a drawer's panel paints where it is about to be.
QRect parentsClip(const QWidget* view, const QWidget* window)
{
    QRect clip = window->rect();
    for (const QWidget* parent = view->parentWidget(); parent && parent != window; parent = parent->parentWidget()) {
        clip &= QRect(parent->mapTo(window, QPoint(0, 0)), parent->size());
    }
    return clip;
}

} // namespace

ShadowedWindow::ShadowedWindow(QWidget* parent, Qt::WindowFlags flags, QMargins margins)
    : QWidget(parent, flags | Qt::FramelessWindowHint)
    , fMargins(margins)
    , fContentArea(new QWidget(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    CompositorWatch& compositor = CompositorWatch::instance();
    fComposited = compositor.isCompositing();
    connect(&compositor, &CompositorWatch::compositingChanged, this, &ShadowedWindow::setComposited);
    fContentArea->resize(0, 0);
    const QMargins m = shadowMargins();
    fContentArea->move(m.left(), m.top());
    resize(m.left() + m.right(), m.top() + m.bottom());
}

QSize ShadowedWindow::contentSize() const
{
    return fContentArea->size();
}

void ShadowedWindow::setContentSize(QSize size)
{
    fContentArea->resize(size);
    layoutPanels();
}

QRect ShadowedWindow::contentGeometry() const
{
    return QRect(frameGeometry().topLeft() + fContentArea->pos(), contentSize());
}

void ShadowedWindow::moveContentTo(QPoint topLeft)
{
    move(topLeft - fContentArea->pos());
}

QMargins ShadowedWindow::shadowMargins() const
{
    return fComposited ? fMargins : QMargins();
}

void ShadowedWindow::attachPanel(QWidget* panel, Qt::Edge edge)
{
    fPanels.push_back({panel, edge, 0});
    layoutPanels();
}

void ShadowedWindow::setPanelTop(QWidget* panel, int top)
{
    for (Panel& attached : fPanels) {
        if (attached.widget == panel) attached.top = top;
    }
    layoutPanels();
}

void ShadowedWindow::layoutPanels()
{
    const QMargins m = shadowMargins();
    const QSize content = contentSize();
    int left = 0;
    int right = 0;
    int bottom = content.height();
    for (const Panel& panel : fPanels) {
        if (!panel.widget || panel.widget->isHidden()) continue;
        int& side = panel.edge == Qt::LeftEdge ? left : right;
        side = std::max(side, panel.widget->width());
        bottom = std::max(bottom, panel.top + panel.widget->height());
    }
    const QPoint before = fContentArea->pos();
    const QPoint at(m.left() + left, m.top());
    fContentArea->move(at);
    for (const Panel& panel : fPanels) {
        if (!panel.widget) continue;
        const int x = panel.edge == Qt::LeftEdge ? at.x() - panel.widget->width() : at.x() + content.width();
        panel.widget->move(x, at.y() + panel.top);
    }
    // The content stays where the user sees it (the window system may place a window itself).
    if (isWindow() && at != before) move(pos() + before - at);
    const QSize size(at.x() + content.width() + right + m.right(), m.top() + bottom + m.bottom());
    // A window's size is its own to choose: a tiling compositor (sway) then floats it at that
    // size rather than stretching it over the screen.
    if (isWindow()) setFixedSize(size);
    else resize(size);
    rebuildShape();
}

void ShadowedWindow::setComposited(bool composited)
{
    if (composited == fComposited) return;
    fComposited = composited;
    // The shape is cut anew or the shadow drawn anew, whichever the new desktop needs.
    fShape = QImage();
    layoutPanels();
}

void ShadowedWindow::invalidateShadow(QWidget* view, const QPixmap& image, QPoint at)
{
    auto* window = qobject_cast<ShadowedWindow*>(view->window());
    if (!window || window == view) return;
    window->setShapePiece(view, image, at);
}

void ShadowedWindow::setShapePiece(QWidget* view, const QPixmap& image, QPoint at)
{
    auto found = std::find_if(fPieces.begin(), fPieces.end(), [view](const ShapePiece& piece) { return piece.view == view; });
    if (found == fPieces.end()) {
        std::erase_if(fPieces, [](const ShapePiece& piece) { return !piece.view; });
        fPieces.push_back({view, image, at});
    } else {
        found->image = image;
        found->at = at;
    }
    rebuildShape();
}

void ShadowedWindow::rebuildShape()
{
    // Most repaints change nothing of the shape: then nothing is drawn.
    std::vector<ShapeKey> key;
    for (const ShapePiece& piece : fPieces) {
        if (!piece.view || piece.image.isNull() || !piece.view->isVisibleTo(this)) continue;
        key.push_back({piece.image.cacheKey(), piece.view->mapTo(this, piece.at), parentsClip(piece.view, this)});
    }
    if (!fShape.isNull() && key == fShapeKey && fShape.deviceIndependentSize().toSize() == size()) return;
    fShapeKey = std::move(key);
    if (size().isEmpty()) return;

    // Every piece as far as it shows, at the resolution of the pieces' images.
    qreal ratio = 1.0;
    for (const ShapePiece& piece : fPieces) {
        if (piece.view && !piece.image.isNull()) ratio = std::max(ratio, piece.image.devicePixelRatio());
    }
    QImage shape(size() * ratio, QImage::Format_Alpha8);
    shape.setDevicePixelRatio(ratio);
    shape.fill(0);
    {
        QPainter painter(&shape);
        for (const ShapePiece& piece : fPieces) {
            if (!piece.view || piece.image.isNull() || !piece.view->isVisibleTo(this)) continue;
            painter.setClipRect(parentsClip(piece.view, this));
            painter.drawPixmap(piece.view->mapTo(this, piece.at), piece.image);
        }
    }
    if (shape == fShape) return;
    fShape = shape;

    // Where the shape is at least half opaque; without a compositor the window is cut to it.
    const QImage coverage = shape.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // In the window's own points, whatever the screen's pixel ratio.
    QImage mask = coverage.scaled(size()).createAlphaMask(Qt::ThresholdAlphaDither);
    mask.setDevicePixelRatio(1.0);
    fShapeRegion = QRegion(QBitmap::fromImage(mask));
    if (!fComposited) {
        fShadow = QImage();
        setMask(fShapeRegion.isEmpty() ? QRegion(rect()) : fShapeRegion);
        update();
        return;
    }
    clearMask();

    // Blurred (three box passes come close to a Gaussian), darkened and dropped.
    QImage alpha = shape;
    const int passRadius = std::max(1, static_cast<int>(kShadowBlur * ratio) / 3);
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
    fShadowOrigin = QPoint(0, kShadowDrop);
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
