#pragma once

#include <QPixmap>
#include <QString>

#include <memory>

class QMovie;

// The configurator's images, movie and localized strings, compiled into the program.
//
// Names are the keys the window code uses, with or without their ".tiff" (or ".mov") ending:
// imageNamed("SwiftcrestSettings.tiff") and imageNamed("SwiftcrestSettings") are the same image.
// Each image has a 2x version that Qt picks on a HiDPI screen (devicePixelRatio 2).
class Resources final {
public:
    // The named image, shared (QPixmap is implicitly shared); a null pixmap when there is none.
    static QPixmap imageNamed(const QString& name);
    static bool hasImage(const QString& name);

    // A new movie over the named animated image ("doubleclick"); null when there is none.
    static std::unique_ptr<QMovie> movieNamed(const QString& name);

    // The English text for a key ("MENU_CLICK"); the key itself when the table has none, so a
    // missing entry shows rather than leaving a blank.
    static QString localizedString(const QString& key);

    // The key without its ".tiff", ".png" or ".mov" ending.
    static QString baseName(const QString& name);
};
