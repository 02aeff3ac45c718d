/*
 * Reports scripted focus through closures posted to the run loop. The shared Delivery lets stop()
 * clear the handler, so closures that run after stop() report nothing; each closure carries the
 * application as it was when posted.
 */
#include "platform/focus/ScriptedFocusSource.h"

namespace sc::focus {

IOReturn ScriptedFocusSource::start(core::RunLoop& loop, Handler handler, std::string&)
{
    stop();
    fLoop = &loop;
    fDelivery = std::make_shared<Delivery>(Delivery{std::move(handler)});
    deliver();
    return kIOReturnSuccess;
}

void ScriptedFocusSource::stop()
{
    if (fDelivery) fDelivery->handler = nullptr;
    fDelivery.reset();
    fLoop = nullptr;
}

void ScriptedFocusSource::focus(FocusedApplication application)
{
    fFocused = std::move(application);
    deliver();
}

void ScriptedFocusSource::deliver()
{
    if (!fLoop || !fDelivery) return;
    fLoop->post([delivery = fDelivery, application = fFocused] {
        if (delivery->handler) delivery->handler(application);
    });
}

} // namespace sc::focus
