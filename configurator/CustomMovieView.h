#pragma once

#include <QLabel>

class QMovie;

// The double-click speed test: shows a movie left at its last frame and replays it from the
// first frame on a double click of the left button, and only then. The system's double-click
// interval decides what counts, so the test shows whether the chosen speed suits the user.
class CustomMovieView : public QLabel {
    Q_OBJECT
public:
    explicit CustomMovieView(QWidget* parent = nullptr);

    // The movie to show (not owned), put at its last frame.
    void setMovie(QMovie* movie);
    QMovie* movie() const { return fMovie; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QMovie* fMovie = nullptr;
};
