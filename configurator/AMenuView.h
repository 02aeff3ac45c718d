#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

class MenuController;

// The see-through view a menu is laid out in, lying over the window's controls. It hands mouse-ups
// to the menu controller (and then on to its parent), drags to its parent while the controller
// allows it, presses to a push button beneath it while no menu is open, and key events to the
// main window; while a menu is open it draws the menu's frame.
class AMenuView : public QWidget {
    Q_OBJECT
public:
    explicit AMenuView(QWidget* parent = nullptr);

    void setMenuController(MenuController* controller) { mainMenuController = controller; }
    MenuController* menuController() const { return mainMenuController; }
    QColor menuEdgeColor() const { return fMenuEdgeColor; }

    // The deepest visible child of `view` under `point` (in `view`'s coordinates) other than this
    // view itself, the front-most first; null when there is none.
    QWidget* hitTestForView(QWidget* view, const QPoint& point) const;

protected:
    bool event(QEvent* event) override;
    // Tab is a key like any other here: it goes to the main window instead of moving the focus.
    bool focusNextPrevChild(bool) override { return false; }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void forwardToMainWindow(QKeyEvent* event);

    MenuController* mainMenuController = nullptr; // not owned
    QColor fMenuEdgeColor;
    // The push button beneath that took the last press; it gets the release too.
    QPointer<QWidget> fPressedButton;
};
