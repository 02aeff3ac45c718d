/*
 * Keeps one process-wide registry: the session source, chosen lazily, the observers keyed by id,
 * and the run loop they share. The first observer records the current thread's loop and starts the
 * source with dispatch as its handler, and removing the last one stops it and forgets the loop.
 * Replacing the source moves monitoring onto the new one on that same loop. dispatch passes each
 * event to the observers in id order.
 */
#include "platform/session/Session.h"

#include "platform/session/ProcessUserSessionSource.h"
#include "platform/session/SdLoginSessionSource.h"

#include <map>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sc::session {
namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<SessionSource> source;
    std::map<SessionObserverId, std::function<void(SessionEvent)>> observers;
    // Starts at 1 and only grows, so ids are not reused and the map's order is the order observers
    // were added.
    SessionObserverId nextId = 1;
    // Where the source monitors and the observers run; null while nobody observes.
    core::RunLoop* loop = nullptr;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

// Called with the registry locked.
SessionSource& sourceLocked(Registry& r)
{
    // Also runs after setSessionSource(nullptr), which is how a null source turns back into the
    // real choice.
    if (!r.source) r.source = chooseSessionSource(systemLoginSystem());
    return *r.source;
}

void dispatch(SessionEvent event)
{
    Registry& r = registry();
    std::vector<SessionObserverId> ids;
    {
        std::lock_guard lock(r.mutex);
        // An observer added while this event is being dispatched is missing from the snapshot and
        // first runs for the next event.
        for (const auto& entry : r.observers) ids.push_back(entry.first);
    }
    // Unlocked while an observer runs: it may add or remove observers, itself included. One
    // removed by an earlier observer of this event is not called.
    for (SessionObserverId id : ids) {
        std::function<void(SessionEvent)> observer;
        {
            std::lock_guard lock(r.mutex);
            auto it = r.observers.find(id);
            if (it == r.observers.end()) continue;
            observer = it->second;
        }
        observer(event);
    }
}

void startMonitoringLocked(Registry& r)
{
    sourceLocked(r).startMonitoring(*r.loop, dispatch);
}

} // namespace

std::unique_ptr<SessionSource> chooseSessionSource(std::shared_ptr<LoginSystem> login)
{
    std::string session;
    // Both conditions are needed: seats must exist and this pid must resolve to a session, with a
    // negative result meaning none.
    if (login->hasSeats() && login->sessionOfProcess(getpid(), session) >= 0)
        return std::make_unique<SdLoginSessionSource>(std::move(login), std::move(session));
    return std::make_unique<ProcessUserSessionSource>(std::move(login));
}

std::shared_ptr<SessionSource> sessionSource()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    sourceLocked(r);
    return r.source;
}

void setSessionSource(std::shared_ptr<SessionSource> source)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // With a loop set, the new source starts at once, and a null one is first replaced by a fresh
    // real choice.
    if (r.loop && r.source) r.source->stopMonitoring();
    r.source = std::move(source);
    if (r.loop) startMonitoringLocked(r);
}

SessionObserverId addSessionObserver(std::function<void(SessionEvent)> observer)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const SessionObserverId id = r.nextId++;
    r.observers.emplace(id, std::move(observer));
    if (!r.loop) {
        r.loop = &core::RunLoop::current();
        startMonitoringLocked(r);
    }
    return id;
}

void removeSessionObserver(SessionObserverId id)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // An unknown id, or observers still left, changes nothing. The source is kept, so the next
    // first observer restarts it on its own thread's loop.
    if (r.observers.erase(id) == 0 || !r.observers.empty()) return;
    if (r.source) r.source->stopMonitoring();
    r.loop = nullptr;
}

} // namespace sc::session
