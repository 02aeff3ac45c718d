#pragma once

#include "platform/focus/FocusSource.h"

#include <memory>

namespace sc::focus {

// A desktop that does what it is told, for tests and the simulator: focus() reports an
// application on the loop the source was started on, in that loop's next pass.
class ScriptedFocusSource final : public FocusSource {
public:
    IOReturn start(core::RunLoop& loop, Handler handler, std::string& error) override;
    void stop() override;
    const char* description() const override { return "scripted"; }

    // The application now in front (none: an empty list). Reported every time, whether it
    // changed or not; before start() it is only remembered, and reported at the start.
    void focus(FocusedApplication application);
    const FocusedApplication& focused() const { return fFocused; }
    bool started() const { return fLoop != nullptr; }

private:
    // Shared with reports posted to the loop, which may run after stop().
    struct Delivery {
        Handler handler;
    };
    void deliver();

    FocusedApplication fFocused;
    core::RunLoop* fLoop = nullptr;
    std::shared_ptr<Delivery> fDelivery;
};

} // namespace sc::focus
