/*
 * Binds a menu item to the label field that shows it and keeps the item's hit rectangle in step
 * with that field's frame. setMenuController must come first, because every other method that
 * touches the label dereferences the field it stores. Text, visibility and highlight colour go to
 * the label. Tags, action, selection and child items are plain state that the menu views and
 * controller read back.
 */
#include "AScMenuItem.h"

#include "AMenuView.h"
#include "LabelFit.h"
#include "MenuGeometry.h"

#include <QApplication>
#include <QLabel>

namespace {

// The toolkit's mini control size.
constexpr qreal kMiniFontPointSize = 9.0;

} // namespace

AScMenuItem& AScMenuItem::setMenuController(MenuController* controller, AMenuView* menuView, QLabel* textField)
{
    fMenuController = controller;
    fMenuView = menuView;
    fTextField = textField;
    // Starts from the application font, so only the point size differs from the rest of the
    // window.
    QFont font = QApplication::font();
    font.setPointSizeF(kMiniFontPointSize);
    fTextField->setFont(font);
    // The hit rectangle starts as the label's current frame, so an item that is never given a
    // frame still matches clicks where its label is.
    fMatchRect = MenuGeometry::frameOf(*fTextField);
    fContentMenuView = nullptr;
    fTrackingTag = 0;
    fMenuItems.clear();
    fSelected = false;
    fEnabled = true;
    fAction = MenuAction::none;
    fItemIndex = 0;
    fTag = kDefaultTag;
    return *this;
}

void AScMenuItem::setFrame(const QRectF& frame)
{
    // The hit rectangle and the label frame are set together, so a click tests the same place the
    // text is drawn.
    fMatchRect = frame;
    MenuGeometry::setFrameOf(*fTextField, frame);
}

void AScMenuItem::setItems(const std::vector<AScMenuItem*>& items, QWidget* controlView)
{
    fMenuItems = items;
    fContentMenuView = controlView;
}

AScMenuItem& AScMenuItem::setTrackingTag(int tag, const QRectF&)
{
    fTrackingTag = tag;
    return *this;
}

bool AScMenuItem::matchLocation(const QPointF& point) const
{
    return MenuGeometry::pointInRect(point, fMatchRect);
}

void AScMenuItem::setTextName(const QString& text) { LabelFit::setText(fTextField, text); }

QString AScMenuItem::textName() const { return LabelFit::fullText(fTextField); }

void AScMenuItem::setHidden(bool hidden) { fTextField->setHidden(hidden); }

void AScMenuItem::highlight(const QColor& colour)
{
    QPalette palette = fTextField->palette();
    palette.setColor(QPalette::Window, colour);
    fTextField->setPalette(palette);
    // Without auto-fill, a label ignores its palette's Window colour and the highlight would not
    // show.
    fTextField->setAutoFillBackground(true);
    // A field the window's style sheet draws ignores its palette's background; its own sheet
    // comes before the window's.
    LabelFit::setBackground(fTextField, colour);
    fTextField->repaint();
}
