#pragma once

#include "configurator/ImageLookup.h"

#include <QColor>
#include <QHash>
#include <QPixmap>

#include <utility>

// Opaque images of known sizes in place of the resources, for the time of one test.
class TestImages {
public:
    explicit TestImages(const QHash<QString, QSize>& sizes)
    {
        fSaved = ImageLookup::setFinder([sizes](const QString& name) {
            QString key = name;
            key.remove(QStringLiteral(".tiff"));
            if (!sizes.contains(key)) return QPixmap();
            QPixmap pixmap(sizes.value(key));
            pixmap.fill(QColor(0x23, 0x26, 0x2e));
            return pixmap;
        });
    }
    ~TestImages() { ImageLookup::setFinder(std::move(fSaved)); }
    TestImages(const TestImages&) = delete;
    TestImages& operator=(const TestImages&) = delete;

private:
    ImageLookup::Finder fSaved;
};
