#include "platform/qt/UrlOpener.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace sc::qt {

namespace {
UrlOpener* gOpener = nullptr;
}

bool XdgOpenUrlOpener::openUrl(const std::string& url)
{
    if (url.empty()) return false;
    const bool started = QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(url)});
    if (!started) std::fprintf(stderr, "could not start xdg-open for %s\n", url.c_str());
    return started;
}

UrlOpener& urlOpener()
{
    static XdgOpenUrlOpener xdgOpen;
    return gOpener ? *gOpener : xdgOpen;
}

void setUrlOpener(UrlOpener* opener) { gOpener = opener; }

} // namespace sc::qt
