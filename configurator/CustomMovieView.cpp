#include "CustomMovieView.h"

#include <QMouseEvent>
#include <QMovie>

CustomMovieView::CustomMovieView(QWidget* parent)
    : QLabel(parent)
{
}

void CustomMovieView::setMovie(QMovie* movie)
{
    fMovie = movie;
    QLabel::setMovie(movie);
    if (!movie) return;
    // Stepped rather than jumped: a GIF only reads forwards.
    for (int frame = 0; frame < movie->frameCount() && movie->currentFrameNumber() < movie->frameCount() - 1; ++frame)
        movie->jumpToNextFrame();
}

void CustomMovieView::mousePressEvent(QMouseEvent* event)
{
    // A single click (and the third of a triple click) is swallowed: it neither replays nor
    // starts a window drag.
    event->accept();
}

void CustomMovieView::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !fMovie) return;
    fMovie->stop();
    fMovie->jumpToFrame(0);
    fMovie->start();
}
