/*
 * Opens addresses by starting xdg-open in the background, or through an opener installed with
 * setUrlOpener.
 */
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
    // True only means xdg-open was asked to start; a nonzero exit, crash or failure to start
    // reaches reportFailure later from the Qt event loop.
    if (url.empty()) return false;
    // Ends itself: once xdg-open has finished (which it does once it has handed the address on),
    // or failed to start.
    auto* process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(process, &QProcess::finished, process, [this, process, url](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0) reportFailure(url);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [this, process, url](QProcess::ProcessError error) {
        // Only a failure to start is handled here: such a process never emits finished, so it is
        // reported and deleted here.
        if (error != QProcess::FailedToStart) return;
        std::fprintf(stderr, "could not start xdg-open for %s\n", url.c_str());
        reportFailure(url);
        process->deleteLater();
    });
    process->start(QStringLiteral("xdg-open"), {QString::fromStdString(url)});
    return true;
}

UrlOpener& urlOpener()
{
    static XdgOpenUrlOpener xdgOpen;
    // setUrlOpener(nullptr) returns to xdg-open.
    return gOpener ? *gOpener : xdgOpen;
}

void setUrlOpener(UrlOpener* opener) { gOpener = opener; }

} // namespace sc::qt
