#pragma once

#include <QPixmap>
#include <QString>

#include <memory>

class QMovie;

// The configurator's images, movie and localized strings, compiled into the program.
//
// Names are the keys the window code uses, with or without their ".tiff" (or ".mov") ending:
// imageNamed("SwiftcrestSettings.tiff") and imageNamed("SwiftcrestSettings") are the same image.
// Each image has a 2x version, taken when the application's device pixel ratio is above 1.
class Resources final {
public:
    // The named image for the application's device pixel ratio, shared (QPixmap is implicitly
    // shared); a null pixmap when there is none.
    static QPixmap imageNamed(const QString& name);
    // The same for a given ratio: above 1 the 2x version, with device pixel ratio 2.
    static QPixmap imageNamed(const QString& name, qreal devicePixelRatio);
    static bool hasImage(const QString& name);

    // A new movie over the named animated image ("doubleclick"); null when there is none.
    static std::unique_ptr<QMovie> movieNamed(const QString& name);

    // The English text for a key ("MENU_CLICK"); the key itself when the table has none, so a
    // missing entry shows rather than leaving a blank.
    static QString localizedString(const QString& key);

    // The key without its ".tiff", ".png" or ".mov" ending.
    static QString baseName(const QString& name);
};
