#pragma once

#include <QImage>
#include <QString>

#include <vector>

// Writes frames of one size as a looping animated GIF (Qt reads GIF but does not write it).
// One palette of the 256 commonest colours of all frames; each pixel takes the nearest. The
// image data uses fixed 9-bit codes with a clear code before the table would grow, which every
// decoder reads and which needs no compression tables.
class GifWriter final {
public:
    // `delayMs` per frame, in steps of 10 ms. False, with a message, when the file cannot be written.
    static bool write(const QString& path, const std::vector<QImage>& frames, int delayMs);
};
