/*
 * Holds one process-wide finder that starts as the resources' lookup. imageNamed calls it, and
 * setFinder swaps it and hands back the previous one.
 */
#include "ImageLookup.h"

#include "configurator/Resources.h"

#include <utility>

namespace ImageLookup {
namespace {
Finder& finder()
{
    static Finder sFinder = [](const QString& name) { return Resources::imageNamed(name); };
    return sFinder;
}
} // namespace

Finder setFinder(Finder newFinder)
{
    return std::exchange(finder(), std::move(newFinder));
}

QPixmap imageNamed(const QString& name)
{
    return finder() ? finder()(name) : QPixmap();
}

} // namespace ImageLookup
