/*
 * Holds a session dictionary that tests set outright or schedule for later clock times. Each read
 * first applies every change that has come due, then hands out a copy and counts itself. activate
 * and deactivate rewrite only the on-console entry and, while monitoring, post the event to the
 * loop through a shared Monitoring record. fMutex guards the dictionary, the schedule, the count,
 * the loop and the record, and the record's own mutex guards its handler.
 */
#include "platform/session/ScriptedSessionSource.h"

#include "platform/session/LoginSystem.h"
#include "platform/session/ProcessUserSessionSource.h"

#include <algorithm>
#include <utility>

namespace sc::session {

ScriptedSessionSource::ScriptedSessionSource() : ScriptedSessionSource(processUserSessionState(*systemLoginSystem()))
{
}

ScriptedSessionSource::ScriptedSessionSource(const SessionState& state) : fDictionary(makeSessionDictionary(state)) {}

core::Ref<core::Dictionary> ScriptedSessionSource::copyCurrentDictionary()
{
    std::lock_guard lock(fMutex);
    ++fReadCount;
    const core::Duration now = core::currentClock().now();
    // Kept in time order, so the due ones are at the front and the last of them wins.
    auto due = fScheduled.begin();
    // With changes at 1s, 2s and 5s and now at 3s, the 1s and then the 2s dictionary are assigned,
    // the loop stops at 5s, and the first two entries are erased.
    for (; due != fScheduled.end() && due->time <= now; ++due) fDictionary = due->dictionary;
    fScheduled.erase(fScheduled.begin(), due);
    return fDictionary ? fDictionary->copy() : nullptr;
}

IOReturn ScriptedSessionSource::startMonitoring(core::RunLoop& loop, EventHandler handler)
{
    // Clears the handler of any earlier record first, so a second start leaves only the new
    // handler able to receive events.
    stopMonitoring();
    auto monitoring = std::make_shared<Monitoring>();
    monitoring->handler = std::move(handler);
    std::lock_guard lock(fMutex);
    fLoop = &loop;
    fMonitoring = std::move(monitoring);
    return kIOReturnSuccess;
}

void ScriptedSessionSource::stopMonitoring()
{
    std::shared_ptr<Monitoring> monitoring;
    {
        std::lock_guard lock(fMutex);
        // A delivery already posted keeps the record alive; clearing its handler under the
        // record's mutex means that delivery either copied the handler before this point or finds
        // null.
        monitoring = std::exchange(fMonitoring, nullptr);
        fLoop = nullptr;
    }
    if (!monitoring) return;
    std::lock_guard lock(monitoring->mutex);
    monitoring->handler = nullptr;
}

void ScriptedSessionSource::setDictionary(core::Ref<core::Dictionary> dictionary)
{
    std::lock_guard lock(fMutex);
    fDictionary = std::move(dictionary);
}

void ScriptedSessionSource::setDictionaryAt(core::Duration time, core::Ref<core::Dictionary> dictionary)
{
    std::lock_guard lock(fMutex);
    // upper_bound places a new entry after any with the same time, so equal times apply in the
    // order they were set and the last one wins.
    const auto later = std::upper_bound(fScheduled.begin(), fScheduled.end(), time,
                                        [](core::Duration t, const Scheduled& s) { return t < s.time; });
    fScheduled.insert(later, Scheduled{time, std::move(dictionary)});
}

void ScriptedSessionSource::activate()
{
    changeOnConsole(true, SessionEvent::Activated);
}

void ScriptedSessionSource::deactivate()
{
    changeOnConsole(false, SessionEvent::Deactivated);
}

int ScriptedSessionSource::readCount() const
{
    std::lock_guard lock(fMutex);
    return fReadCount;
}

void ScriptedSessionSource::changeOnConsole(bool onConsole, SessionEvent event)
{
    std::lock_guard lock(fMutex);
    // A copy: a dictionary already handed out, or held by whoever set it, stays as it was.
    auto changed = fDictionary ? fDictionary->copy() : core::make<core::Dictionary>();
    changed->set(kSessionOnConsoleKey, core::Ref<core::Object>::retain(core::Boolean::withValue(onConsole)));
    fDictionary = std::move(changed);
    if (!fLoop || !fMonitoring) return;
    // Delivered by the loop, as a real switch would be: never inside the caller.
    fLoop->post([monitoring = fMonitoring, event] {
        EventHandler handler;
        {
            std::lock_guard handlerLock(monitoring->mutex);
            // Copied under the lock and called outside it, so a handler that stops monitoring does
            // not wait on this same mutex.
            handler = monitoring->handler;
        }
        if (handler) handler(event);
    });
}

} // namespace sc::session
