#include "platform/session/SdLoginSessionSource.h"

#include "platform/session/SessionDictionary.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace sc::session {

SdLoginSessionSource::SdLoginSessionSource(std::shared_ptr<LoginSystem> login, std::string session)
    : fLogin(std::move(login)), fSession(std::move(session))
{
}

SdLoginSessionSource::~SdLoginSessionSource()
{
    stopMonitoring();
}

core::Ref<core::Dictionary> SdLoginSessionSource::copyCurrentDictionary()
{
    std::string state;
    SessionState session;
    if (fLogin->sessionState(fSession, state) < 0 || fLogin->sessionUid(fSession, session.userID) < 0) return nullptr;
    // "closing": the user has logged out, though processes of the session may linger.
    session.loginDone = state == "online" || state == "active";
    session.userName = fLogin->userName(session.userID).value_or(std::string());
    session.onConsole = isOnConsole();
    return makeSessionDictionary(session);
}

bool SdLoginSessionSource::isOnConsole() const
{
    // A session without a seat (a remote login) is never on the console.
    std::string seat;
    std::string active;
    if (fLogin->sessionSeat(fSession, seat) < 0) return false;
    if (fLogin->seatActiveSession(seat, active) < 0) return false;
    return active == fSession;
}

IOReturn SdLoginSessionSource::startMonitoring(core::RunLoop& loop, EventHandler handler)
{
    stopMonitoring();
    std::unique_ptr<LoginMonitor> monitor;
    const int rc = fLogin->newMonitor(monitor);
    const int fd = rc < 0 ? -1 : monitor->fileDescriptor();
    if (fd < 0) {
        std::fprintf(stderr, "session: cannot watch login session %s for switches: %s\n", fSession.c_str(),
                     std::strerror(rc < 0 ? -rc : -fd));
        return kIOReturnError;
    }
    fMonitor = std::move(monitor);
    fHandler = std::move(handler);
    fWasOnConsole = isOnConsole();
    fMonitorSource = core::RunLoopSource::withFileDescriptor(fd, [this] { monitorReadable(); });
    loop.addSource(fMonitorSource.get());
    return kIOReturnSuccess;
}

void SdLoginSessionSource::stopMonitoring()
{
    // Invalidating takes the source out of its loop.
    if (fMonitorSource) fMonitorSource->invalidate();
    fMonitorSource = nullptr;
    // The descriptor closes only after no loop watches it any more.
    fMonitor.reset();
    fHandler = nullptr;
}

void SdLoginSessionSource::monitorReadable()
{
    if (!fMonitor) return;
    fMonitor->flush();
    // Any seat or session of the machine may have changed: only a change of this session's own
    // place on its seat is an event.
    const bool onConsole = isOnConsole();
    if (onConsole == fWasOnConsole) return;
    fWasOnConsole = onConsole;
    // The handler may stop monitoring, which lets go of fHandler.
    const EventHandler handler = fHandler;
    if (handler) handler(onConsole ? SessionEvent::Activated : SessionEvent::Deactivated);
}

} // namespace sc::session
