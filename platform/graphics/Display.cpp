/*
 * Keeps one process-wide display behind a mutex. mainDisplay returns the stored display, or opens
 * the X display when none is stored or the stored one has disconnected. setMainDisplay pins a
 * replacement instead.
 */
#include "Display.h"

#include "XcbDisplay.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace sc::graphics {

namespace {

std::mutex sMutex;
std::shared_ptr<Display> sDisplay;
bool sReplaced = false;
std::set<std::string> sReported;

} // namespace

std::shared_ptr<Display> mainDisplay()
{
    std::unique_lock lock(sMutex);
    // A replacement is returned as it stands; the X display is reused only while it is still
    // connected.
    if (sReplaced || (sDisplay && sDisplay->isConnected()))
        return sDisplay;
    sDisplay.reset();
    // The lock is dropped while connecting, and it must be, because reportDisplayProblem takes the
    // same non-recursive mutex; the check after relocking keeps a replacement set meanwhile.
    lock.unlock();

    std::string error;
    std::shared_ptr<Display> opened = XcbDisplay::open(nullptr, error);
    if (!opened) {
        reportDisplayProblem(error + "; the sensitivity overlay is not shown");
        return nullptr;
    }
    lock.lock();
    if (!sReplaced && !sDisplay)
        sDisplay = std::move(opened);
    return sDisplay;
}

void setMainDisplay(std::shared_ptr<Display> display)
{
    std::lock_guard lock(sMutex);
    sReplaced = display != nullptr;
    sDisplay = std::move(display);
    sReported.clear();
}

void reportDisplayProblem(const std::string& message)
{
    {
        std::lock_guard lock(sMutex);
        if (!sReported.insert(message).second)
            return;
    }
    std::fprintf(stderr, "overlay: %s\n", message.c_str());
}

} // namespace sc::graphics
