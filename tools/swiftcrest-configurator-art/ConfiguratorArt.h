#pragma once

#include <QImage>
#include <QPainter>
#include <QSize>

#include <functional>
#include <vector>

// Every image of the configurator, by the name the window code asks for, drawn in logical
// points; the generator renders each at 1x and 2x.
struct ArtImage {
    const char* name;
    QSize size;
    std::function<void(QPainter&)> draw;
};

std::vector<ArtImage> configuratorImages();

// The double-click test movie: a mouse whose left button is clicked twice; the last frame is the
// resting picture shown between replays.
std::vector<QImage> doubleClickFrames();
inline constexpr int kDoubleClickFrameMs = 50;
