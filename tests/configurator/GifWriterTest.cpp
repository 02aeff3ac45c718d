/*
 * Checks GifWriter::write by reading its files back through Qt's own image reader. Frames with few
 * colours must come back pixel for pixel, with an endless loop count. A frame with more colours
 * than a GIF palette holds must map the rare ones to near colours. An empty frame list or a folder
 * that does not exist must make write fail.
 */
#include "GifWriter.h"

#include "OffscreenApplication.h"

#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

std::vector<QImage> readAll(const QString& path)
{
    QImageReader reader(path);
    std::vector<QImage> frames;
    // The 64-frame cap ends the loop even if the reader keeps reporting canRead. The conversion
    // gives the read frames the same format as the Format_RGB32 originals they are compared with.
    for (int i = 0; i < 64 && reader.canRead(); ++i) frames.push_back(reader.read().convertToFormat(QImage::Format_RGB32));
    return frames;
}

// 48 colours in all: a smooth frame, and noisy ones whose strings fill the 4096-entry code table
// several times over, with the codes at every width from 9 to 12 bits.
TEST(GifWriterTest, FewColoursComeBackExactlyFrameByFrame)
{
    std::vector<QImage> frames;
    std::uint32_t noise = 12345;
    for (int f = 0; f < 3; ++f) {
        QImage frame(197, 131, QImage::Format_RGB32);
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                // A linear congruential generator with a fixed seed, so the noisy frames are the
                // same on every run.
                noise = noise * 1664525u + 1013904223u;
                // Frame 0 uses 5-pixel-wide and 3-pixel-high bands, and the later frames use the
                // top bits of the noise. a and b stay in 0..3 and blue is f*60, so each frame has
                // 16 colours, 48 over the three frames.
                const int a = f == 0 ? x / 5 % 4 : static_cast<int>(noise >> 28) % 4;
                const int b = f == 0 ? y / 3 % 4 : static_cast<int>(noise >> 24) % 4;
                frame.setPixel(x, y, qRgb(a * 60, b * 60, f * 60));
            }
        frames.push_back(frame);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("few.gif"));
    ASSERT_TRUE(GifWriter::write(path, frames, 40));

    QImageReader reader(path);
    EXPECT_TRUE(reader.supportsAnimation());
    EXPECT_EQ(reader.loopCount(), -1); // for ever
    const std::vector<QImage> back = readAll(path);
    ASSERT_EQ(back.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(back[i], frames[i]) << "frame " << i;
}

TEST(GifWriterTest, RareColoursBeyondThePaletteTakeTheNearest)
{
    // 250 common colours in columns, and 50 single pixels just off them.
    QImage frame(250, 40, QImage::Format_RGB32);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) frame.setPixel(x, y, qRgb(x, 0, 0));
    // Every fifth column gets one pixel on row 20 whose green is 3 instead of 0. That makes 250 +
    // 50 = 300 colours, and those 50 are each used only once.
    for (int i = 0; i < 50; ++i) frame.setPixel(i * 5, 20, qRgb(i * 5, 3, 0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("many.gif"));
    ASSERT_TRUE(GifWriter::write(path, {frame}, 40));
    const std::vector<QImage> back = readAll(path);
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(back[0].size(), frame.size());
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb a = frame.pixel(x, y), b = back[0].pixel(x, y);
            ASSERT_EQ(qRed(b), qRed(a)) << x << "," << y;
            // Red must match exactly, but green may be off by up to 3, which lets a rare pixel
            // take its column's colour.
            ASSERT_LE(std::abs(qGreen(b) - qGreen(a)), 3) << x << "," << y;
        }
}

TEST(GifWriterTest, NoFramesOrUnwritablePathFails)
{
    QTemporaryDir dir;
    EXPECT_FALSE(GifWriter::write(dir.filePath(QStringLiteral("none.gif")), {}, 40));
    QImage frame(4, 4, QImage::Format_RGB32);
    frame.fill(Qt::black);
    // The parent folders do not exist, so the file cannot be created.
    EXPECT_FALSE(GifWriter::write(dir.filePath(QStringLiteral("missing/folder/x.gif")), {frame}, 40));
}

} // namespace
