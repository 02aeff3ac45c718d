// Draws the configurator's images (each at 1x and 2x) and its double-click movie into a folder:
//   swiftcrest-configurator-art <output folder>
// writes <folder>/images/<name>.png, <name>@2x.png, <folder>/movies/doubleclick.gif and
// <folder>/art.qrc listing them under the resource prefix /configurator; and the application's
// icon for the desktop under <folder>/icons/hicolor/ (installed, not compiled in).

#include "ConfiguratorArt.h"
#include "GifWriter.h"
#include "common/CommandLine.h"

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <QGuiApplication>

#include <cstdio>

namespace {

// Renders one image at the given scale into a transparent ARGB PNG and reports on stderr when it
// cannot be written.
bool render(const ArtImage& art, qreal scale, const QString& path)
{
    QImage image((QSizeF(art.size) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so it finishes painting before the image is saved.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Scaling the painter lets every drawing use its 1x coordinates at any output size.
        p.scale(scale, scale);
        art.draw(p);
    }
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "configurator art: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

constexpr const char* kUsage =
    "Usage: swiftcrest-configurator-art FOLDER\n"
    "Draws the configurator's images (each at 1x and 2x), its double-click movie and the\n"
    "application's icon into FOLDER, with the resource list art.qrc (a build tool).\n"
    "\n"
    "Options:\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n";

} // namespace

int main(int argc, char** argv)
{
    sc::CommandLine arguments("swiftcrest-configurator-art", kUsage);
    // A non-empty status means parsing already handled the request (help, version or a bad
    // option), and that status becomes the exit code.
    if (auto status = arguments.parse(argc, argv)) return *status;
    if (arguments.words().size() != 1) return arguments.refuse("needs one FOLDER");
    // Text needs a GUI application; no display is used.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir out(QString::fromLocal8Bit(arguments.words().front().c_str()));
    if (!out.mkpath(QStringLiteral("images")) || !out.mkpath(QStringLiteral("movies"))) {
        std::fprintf(stderr, "configurator art: cannot make folders in %s\n", arguments.words().front().c_str());
        return 1;
    }
    bool ok = true;
    QStringList files;
    for (const ArtImage& art : configuratorImages()) {
        const QString name = QStringLiteral("images/") + QString::fromLatin1(art.name);
        for (int scale : {1, 2}) {
            const QString file = name + (scale == 2 ? QStringLiteral("@2x.png") : QStringLiteral(".png"));
            // render comes first in the expression, so a failure does not stop later files from
            // being written; `ok` only records that one failed.
            ok = render(art, scale, out.filePath(file)) && ok;
            files << file;
        }
    }
    // The application's icon for the desktop, in the icon theme's layout (not compiled in):
    // <folder>/icons/hicolor/<n>x<n>/apps/swiftcrest-configurator.png.
    for (const ArtImage& art : configuratorImages()) {
        // Only the image named SwiftcrestIcon is rendered as the desktop icon, and these files are
        // left out of `files`, so art.qrc does not list them.
        if (QLatin1String(art.name) != QLatin1String("SwiftcrestIcon")) continue;
        for (int pixels : {32, 48, 64, 128, 256}) {
            const QString folder = QStringLiteral("icons/hicolor/%1x%1/apps").arg(pixels);
            ok = out.mkpath(folder) && ok;
            // The scale fits the image's width to the icon size; for example, a 64-wide image at
            // 256 pixels is drawn at 4x.
            ok = render(art, qreal(pixels) / art.size.width(), out.filePath(folder + QStringLiteral("/swiftcrest-configurator.png"))) && ok;
        }
    }

    files << QStringLiteral("movies/doubleclick.gif");
    // The movie's path is taken from the entry just appended, so the file and its art.qrc listing
    // cannot differ.
    ok = GifWriter::write(out.filePath(files.back()), doubleClickFrames(), kDoubleClickFrameMs) && ok;

    QFile qrc(out.filePath(QStringLiteral("art.qrc")));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "configurator art: cannot write %s\n", qPrintable(qrc.fileName()));
        return 1;
    }
    QTextStream list(&qrc);
    // Every listed path is relative to the folder holding art.qrc and is served under
    // /configurator.
    list << "<RCC>\n  <qresource prefix=\"/configurator\">\n";
    for (const QString& file : files) list << "    <file>" << file << "</file>\n";
    list << "  </qresource>\n</RCC>\n";
    // art.qrc is still written when an image or the movie failed, but the exit status is then 1.
    return ok ? 0 : 1;
}
