/*
 * Encodes a sequence of frames into an animated GIF byte stream and writes it to a file in one go.
 * write converts the frames to RGB32, builds one 256-entry palette from the commonest colours
 * across all frames, and emits the header, colour table and looping extension. For each frame it
 * maps every pixel to its nearest palette index, memoised across frames, then LZW-compresses the
 * indices. CodeStream packs the variable-width codes that compress produces into the GIF's
 * length-prefixed sub-blocks.
 */
#include "GifWriter.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the value least significant byte first, as GIF fields are stored. Example: 300 becomes
// 0x2c, 0x01.
void put16(Bytes& out, int value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
}

std::vector<QRgb> commonestColours(const std::vector<QImage>& frames)
{
    std::map<QRgb, int> counts;
    for (const QImage& frame : frames) {
        for (int y = 0; y < frame.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
            // Alpha is forced to opaque, so pixels that differ only in alpha count as one colour.
            for (int x = 0; x < frame.width(); ++x) ++counts[line[x] | 0xff000000u];
        }
    }
    std::vector<std::pair<int, QRgb>> byCount;
    for (const auto& [colour, count] : counts) byCount.emplace_back(count, colour);
    // std::sort is not stable, so colours with equal counts can come out in any order.
    std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<QRgb> palette;
    for (std::size_t i = 0; i < byCount.size() && i < 256; ++i) palette.push_back(byCount[i].second);
    // With fewer than 256 distinct colours, the unused table entries are filled with black.
    palette.resize(256, qRgb(0, 0, 0));
    return palette;
}

// Finds the palette entry with the smallest weighted squared RGB distance, weighting green most.
// Strict `<` keeps the lowest index on ties. The memo lets each distinct colour be searched only
// once for all frames.
std::uint8_t nearest(const std::vector<QRgb>& palette, QRgb colour, std::map<QRgb, std::uint8_t>& memo)
{
    if (auto it = memo.find(colour); it != memo.end()) return it->second;
    int best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (int i = 0; i < 256; ++i) {
        const QRgb p = palette[static_cast<std::size_t>(i)];
        const int dr = qRed(p) - qRed(colour), dg = qGreen(p) - qGreen(colour), db = qBlue(p) - qBlue(colour);
        const int distance = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    memo.emplace(colour, static_cast<std::uint8_t>(best));
    return static_cast<std::uint8_t>(best);
}

// Variable-width codes, least significant bit first, in sub-blocks of at most 255 bytes.
class CodeStream {
public:
    void code(int value, int width)
    {
        // Before each call count_ is below 8, and codes are at most 12 bits wide, so at most 19
        // bits are pending and they fit in bits_.
        bits_ |= static_cast<std::uint32_t>(value) << count_;
        count_ += width;
        while (count_ >= 8) {
            data_.push_back(static_cast<std::uint8_t>(bits_ & 0xff));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    // Flushes any partial byte, then splits the data into blocks of at most 255 bytes, each
    // preceded by its length, and ends with a zero-length block. Example: 600 bytes become blocks
    // of 255, 255 and 90.
    void finish(Bytes& out)
    {
        if (count_ > 0) data_.push_back(static_cast<std::uint8_t>(bits_ & 0xff));
        for (std::size_t at = 0; at < data_.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, data_.size() - at);
            out.push_back(static_cast<std::uint8_t>(n));
            out.insert(out.end(), data_.begin() + static_cast<std::ptrdiff_t>(at), data_.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        out.push_back(0);
    }

private:
    Bytes data_;
    std::uint32_t bits_ = 0;
    int count_ = 0;
};

// LZW over 8-bit palette indices: a code for each longest string already in the table, the table
// growing by one string per code up to 4096 entries, then cleared.
void compress(const std::vector<std::uint8_t>& indices, Bytes& out)
{
    constexpr int kMinCodeSize = 8;
    constexpr int kClear = 1 << kMinCodeSize;
    constexpr int kEnd = kClear + 1;
    constexpr int kMaxCode = 4095;
    // next[code * 256 + index]: the code of that string followed by index, 0 when none yet.
    std::vector<std::uint16_t> next(static_cast<std::size_t>(kMaxCode + 1) * 256, 0);
    int codeSize = kMinCodeSize + 1;
    int lastCode = kEnd;
    CodeStream codes;
    codes.code(kClear, codeSize);

    // Holds the code of the longest string matched so far, or -1 before the first index.
    int current = -1;
    for (std::uint8_t index : indices) {
        if (current < 0) {
            current = index;
            continue;
        }
        std::uint16_t& slot = next[static_cast<std::size_t>(current) * 256 + index];
        if (slot != 0) {
            current = slot;
            continue;
        }
        // On a miss, the matched string's code is emitted and the extended string gets the next
        // code.
        codes.code(current, codeSize);
        slot = static_cast<std::uint16_t>(++lastCode);
        // The code width grows once the codes outgrow it. Example: when lastCode reaches 512,
        // later codes are written 10 bits wide.
        if (lastCode >= (1 << codeSize)) ++codeSize;
        // When the table is full at 4095, a clear code is sent at the current width, and the table
        // and width start over.
        if (lastCode == kMaxCode) {
            codes.code(kClear, codeSize);
            std::fill(next.begin(), next.end(), 0);
            codeSize = kMinCodeSize + 1;
            lastCode = kEnd;
        }
        current = index;
    }
    if (current >= 0) codes.code(current, codeSize);
    // After the final clear, a decoder is back at 9-bit codes, so the end code is written 9 bits
    // wide. With empty input only clear, clear and end are written.
    codes.code(kClear, codeSize);
    codes.code(kEnd, kMinCodeSize + 1);
    out.push_back(kMinCodeSize);
    codes.finish(out);
}

} // namespace

bool GifWriter::write(const QString& path, const std::vector<QImage>& input, int delayMs)
{
    // The frames must all be the size of the first frame, because each frame is read over the
    // first frame's width × height.
    if (input.empty()) return false;
    std::vector<QImage> frames;
    // Converting to RGB32 lets every scan line be read as an array of QRgb.
    for (const QImage& frame : input) frames.push_back(frame.convertToFormat(QImage::Format_RGB32));
    const int width = frames.front().width();
    const int height = frames.front().height();
    const std::vector<QRgb> palette = commonestColours(frames);

    Bytes out{'G', 'I', 'F', '8', '9', 'a'};
    put16(out, width);
    put16(out, height);
    out.push_back(0xf7); // global colour table of 256 entries, 8 bits per primary
    // Background colour index 0 and no pixel aspect ratio.
    out.push_back(0);
    out.push_back(0);
    for (QRgb colour : palette) {
        out.push_back(static_cast<std::uint8_t>(qRed(colour)));
        out.push_back(static_cast<std::uint8_t>(qGreen(colour)));
        out.push_back(static_cast<std::uint8_t>(qBlue(colour)));
    }
    // Loop for ever.
    out.insert(out.end(), {0x21, 0xff, 0x0b, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01, 0x00, 0x00, 0x00});

    std::map<QRgb, std::uint8_t> memo;
    for (const QImage& frame : frames) {
        // A graphic control extension comes before each frame. Its delay is in hundredths of a
        // second, so 50 ms becomes 5, and anything below 10 ms becomes 0.
        out.insert(out.end(), {0x21, 0xf9, 0x04, 0x00});
        put16(out, delayMs / 10);
        out.insert(out.end(), {0x00, 0x00});
        // The image descriptor places the frame at (0, 0) at full size, and its flags byte of 0
        // means it uses the global colour table.
        out.push_back(0x2c);
        put16(out, 0);
        put16(out, 0);
        put16(out, width);
        put16(out, height);
        out.push_back(0x00);

        std::vector<std::uint8_t> indices;
        indices.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
            for (int x = 0; x < width; ++x) indices.push_back(nearest(palette, line[x] | 0xff000000u, memo));
        }
        compress(indices, out);
    }
    // Marks the end of the GIF stream.
    out.push_back(0x3b);

    QFile file(path);
    // A short write counts as a failure, the same as a failed open.
    if (!file.open(QIODevice::WriteOnly) || file.write(reinterpret_cast<const char*>(out.data()), static_cast<qint64>(out.size())) != static_cast<qint64>(out.size())) {
        std::fprintf(stderr, "configurator art: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}
