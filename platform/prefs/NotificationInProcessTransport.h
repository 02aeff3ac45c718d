#pragma once

#include "platform/prefs/NotificationTransport.h"

#include <memory>

namespace sc::prefs {

// The session as one process: every in-process transport of the process receives what any of
// them posts, so two centers can stand for two processes (the simulator, tests). A post goes
// through the same encoding as the D-Bus transport, so user info that could not cross a process
// boundary is refused here too, and each receiver gets a copy of its own.
class NotificationInProcessTransport final : public NotificationTransport {
public:
    NotificationInProcessTransport();
    ~NotificationInProcessTransport() override;

    IOReturn post(const Notification& notification) override;
    IOReturn startReceiving(core::RunLoop& loop, Receiver receiver) override;
    const char* description() const override { return "in-process"; }

    struct Endpoint;

private:
    std::shared_ptr<Endpoint> endpoint_;
};

} // namespace sc::prefs
