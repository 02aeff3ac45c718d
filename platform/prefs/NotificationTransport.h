#pragma once

#include "platform/core/RunLoop.h"
#include "platform/core/Status.h"
#include "platform/prefs/Notification.h"

#include <functional>

namespace sc::prefs {

// Carries notifications between the processes of a login session. A post reaches every
// receiver of the session, the posting process's own included, exactly once.
class NotificationTransport {
public:
    using Receiver = std::function<void(Notification)>;

    virtual ~NotificationTransport() = default;

    // Sends the notification; user info that is not a property list is refused with
    // kIOReturnBadArgument and a message on standard error.
    virtual IOReturn post(const Notification& notification) = 0;

    // Starts receiving: `receiver` runs on `loop`'s thread for every notification of the session.
    // Called once, before the first observer is served.
    virtual IOReturn startReceiving(core::RunLoop& loop, Receiver receiver) = 0;

    // What the transport is, for messages ("D-Bus session bus", "in-process").
    virtual const char* description() const = 0;
};

} // namespace sc::prefs
