#pragma once

#include <QPixmap>
#include <QString>

#include <functional>

// Where the views find their images by name: the application's resources unless a test puts
// images of its own in their place. Pixmaps are implicitly shared, so views showing one image share it.
namespace ImageLookup {

using Finder = std::function<QPixmap(const QString& name)>;

// Replaces the finder (the resources' by default) and gives back the one it replaced; an empty
// one finds nothing.
Finder setFinder(Finder finder);
// The named image ("Name" or "Name.tiff"), or a null pixmap when there is none.
QPixmap imageNamed(const QString& name);

} // namespace ImageLookup
