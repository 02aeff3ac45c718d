/*
 * Looks up the configurator's compiled-in images, animated movies and English strings by key. A
 * key loses its file ending in baseName and becomes a path under a fixed resource folder. Images
 * take the "@2x" file when the device pixel ratio is above 1, and are kept in QPixmapCache under
 * that path. The string table is read once from a JSON resource into a hash on first use. The
 * image and movie look-ups call registerArt before they open any path.
 */
#include "configurator/Resources.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMovie>
#include <QPixmapCache>

#include <cstring>

// The drawn images live in a library resource, registered once before the first look-up.
static void registerArt()
{
    // The static's initializer runs only on the first call, even when threads race, so the
    // resource is registered once; later calls only read the flag.
    static const bool registered = [] {
        Q_INIT_RESOURCE(configurator_art);
        return true;
    }();
    (void)registered;
}

namespace {

const QString kImageFolder = QStringLiteral(":/configurator/images/");
const QString kMovieFolder = QStringLiteral(":/configurator/movies/");
const QString kStringTable = QStringLiteral(":/configurator/strings/en.json");

QString imagePath(const QString& name, bool twice = false)
{
    registerArt();
    return kImageFolder + Resources::baseName(name) + (twice ? QStringLiteral("@2x.png") : QStringLiteral(".png"));
}

const QHash<QString, QString>& stringTable()
{
    // Built once: a missing or malformed file leaves the table empty, so every later look-up falls
    // back to its key.
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> result;
        QFile file(kStringTable);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning("configurator: the string table %s is missing", qPrintable(kStringTable));
            return result;
        }
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        if (!document.isObject()) {
            qWarning("configurator: the string table is not a JSON object: %s", qPrintable(error.errorString()));
            return result;
        }
        const QJsonObject object = document.object();
        // A value that is not a JSON string is stored as an empty string, which the look-up then
        // returns instead of the key.
        for (auto it = object.begin(); it != object.end(); ++it) result.insert(it.key(), it.value().toString());
        return result;
    }();
    return table;
}

} // namespace

QString Resources::baseName(const QString& name)
{
    for (const char* ending : {".tiff", ".png", ".mov", ".gif"}) {
        // Only the first ending that matches is cut, in any letter case: "Knob.PNG" gives "Knob",
        // and "a.png.tiff" gives "a.png".
        if (name.endsWith(QLatin1String(ending), Qt::CaseInsensitive)) return name.left(name.size() - qsizetype(std::strlen(ending)));
    }
    return name;
}

QPixmap Resources::imageNamed(const QString& name)
{
    return imageNamed(name, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
}

QPixmap Resources::imageNamed(const QString& name, qreal devicePixelRatio)
{
    // QPixmap::load does not look for "@2x" files itself.
    const bool twice = devicePixelRatio > 1.0;
    const QString path = imagePath(name, twice);
    QPixmap pixmap;
    // The cache key is the full path, so the 1x and 2x versions of one name are cached apart.
    if (QPixmapCache::find(path, &pixmap)) return pixmap;
    // A failed load is not cached, so each later call for a missing image tries the file again.
    if (!pixmap.load(path)) return {};
    if (twice) pixmap.setDevicePixelRatio(2.0);
    QPixmapCache::insert(path, pixmap);
    return pixmap;
}

bool Resources::hasImage(const QString& name)
{
    // Only the 1x file is checked; a name with only an "@2x" file counts as absent.
    return QFile::exists(imagePath(name));
}

std::unique_ptr<QMovie> Resources::movieNamed(const QString& name)
{
    registerArt();
    const QString path = kMovieFolder + baseName(name) + QStringLiteral(".gif");
    // Checked before a movie is built, so a missing file costs no decoder.
    if (!QFile::exists(path)) return nullptr;
    auto movie = std::make_unique<QMovie>(path);
    if (!movie->isValid()) return nullptr;
    // Kept decoded: the window moves the movie to its end and back, which a GIF cannot seek.
    movie->setCacheMode(QMovie::CacheAll);
    return movie;
}

QString Resources::localizedString(const QString& key)
{
    return stringTable().value(key, key);
}
