#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// Whether a compositing manager draws the desktop, so that see-through windows and their soft
// shadows show as meant. Without one, X shows a see-through pixel as black: the windows are then
// drawn opaque, cut to their shape, with no shadow margin. On X11 the answer is the owner of the
// _NET_WM_CM_S<screen> selection, followed as it changes (XFixes); Wayland always composites.
class CompositorWatch final : public QObject {
    Q_OBJECT
public:
    // The one watch of the application, made on first use (after the QGuiApplication).
    static CompositorWatch& instance();
    ~CompositorWatch() override;

    bool isCompositing() const { return fCompositing; }
    // Tests decide for themselves.
    void setCompositing(bool compositing);

signals:
    void compositingChanged(bool compositing);

private:
    CompositorWatch();
    void readEvents();
    bool queryOwner();

    struct X11;
    std::unique_ptr<X11> fX11;
    QSocketNotifier* fNotifier = nullptr;
    bool fCompositing = true;
};
