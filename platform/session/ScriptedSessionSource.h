#pragma once

#include "platform/core/Clock.h"
#include "platform/session/SessionDictionary.h"
#include "platform/session/SessionSource.h"

#include <memory>
#include <mutex>
#include <vector>

namespace sc::session {

// A session that does what it is told, for tests and the simulator. Unless given a state of its
// own it is logged in on the console as the process's real user. Changes can be scheduled on
// the current clock, so a login that completes while the agent polls once a second works on the
// virtual clock too.
class ScriptedSessionSource final : public SessionSource {
public:
    ScriptedSessionSource();
    explicit ScriptedSessionSource(const SessionState& state);

    core::Ref<core::Dictionary> copyCurrentDictionary() override;
    IOReturn startMonitoring(core::RunLoop& loop, EventHandler handler) override;
    void stopMonitoring() override;
    const char* description() const override { return "scripted"; }

    // The dictionary every later read copies; null makes reads find no session.
    void setDictionary(core::Ref<core::Dictionary> dictionary);
    void setState(const SessionState& state) { setDictionary(makeSessionDictionary(state)); }
    // The same, from the first read at or after `time` on the current clock.
    void setDictionaryAt(core::Duration time, core::Ref<core::Dictionary> dictionary);

    // Sets "on console" and delivers the event on the monitoring loop's thread in its next pass,
    // every time it is called (a real source reports changes only). Without monitoring only the
    // dictionary changes.
    void activate();
    void deactivate();

    // How many times the dictionary was read.
    int readCount() const;

private:
    struct Scheduled {
        core::Duration time;
        core::Ref<core::Dictionary> dictionary;
    };
    // Shared with deliveries posted to the loop, which may run after monitoring stopped or
    // the source is gone.
    struct Monitoring {
        std::mutex mutex;
        EventHandler handler;
    };
    void changeOnConsole(bool onConsole, SessionEvent event);

    mutable std::mutex fMutex;
    core::Ref<core::Dictionary> fDictionary;
    std::vector<Scheduled> fScheduled;
    int fReadCount = 0;
    core::RunLoop* fLoop = nullptr;
    std::shared_ptr<Monitoring> fMonitoring;
};

} // namespace sc::session
