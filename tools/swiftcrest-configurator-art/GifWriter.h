#pragma once

#include <QImage>
#include <QString>

#include <vector>

// Writes frames of one size as a looping animated GIF (Qt reads GIF but does not write it).
// One palette of the 256 commonest colours of all frames; each pixel takes the nearest. Every
// frame is whole (no transparency, no frame differences), LZW-compressed.
class GifWriter final {
public:
    // `delayMs` per frame, in steps of 10 ms. False, with a message, when the file cannot be written.
    static bool write(const QString& path, const std::vector<QImage>& frames, int delayMs);
};
