/*
 * Writes every change straight into the shared record that the display snapshots. Once the window
 * is closed its record is frozen, except that close may run again. orderFront takes the next
 * number from the screen's shared counter, so the window ordered front last is drawn on top.
 */
#include "HeadlessOverlayWindow.h"

namespace sc::graphics {

HeadlessOverlayWindow::HeadlessOverlayWindow(std::shared_ptr<HeadlessDisplay::Screen> screen,
                                             std::shared_ptr<HeadlessWindowRecord> record)
    : screen_(std::move(screen)), record_(std::move(record))
{
}

HeadlessOverlayWindow::~HeadlessOverlayWindow()
{
    // Destroying the window marks its record closed and hidden, but the display keeps listing it.
    close();
}

void HeadlessOverlayWindow::setLevel(int level)
{
    if (!record_->closed)
        record_->level = level;
}

void HeadlessOverlayWindow::setFrameOrigin(Point origin)
{
    if (!record_->closed)
        record_->frame.origin = origin;
}

void HeadlessOverlayWindow::setImage(const Image& image)
{
    if (!record_->closed)
        record_->content = image.centredIn(record_->frame.size);
}

void HeadlessOverlayWindow::orderFront()
{
    if (record_->closed)
        return;
    record_->visible = true;
    ++record_->orderFrontCount;
    record_->stackPosition = ++screen_->stackCounter;
}

void HeadlessOverlayWindow::close()
{
    record_->visible = false;
    record_->closed = true;
}

} // namespace sc::graphics
