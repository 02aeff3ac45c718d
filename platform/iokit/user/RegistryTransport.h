#pragma once

#include "platform/core/Values.h"

#include <functional>

namespace sc::iokit {

// How a user-space program reaches the registry: a request dictionary in, its reply out, and
// events ("matched", "terminated", "interest") whenever the kernel side has them. The socket to
// swiftcrest-driverd and the in-process server are the two kinds.
class RegistryTransport {
public:
    using EventHandler = std::function<void(const core::Ref<core::Dictionary>& event)>;

    virtual ~RegistryTransport() = default;

    // Blocks until the reply; null when the registry cannot be reached (the caller reports
    // kIOReturnNotResponding). Safe to call from any thread.
    virtual core::Ref<core::Dictionary> call(const core::Dictionary& request) = 0;

    // Events arrive on whichever thread the transport has them; the handler must be thread-safe.
    // Set once, before the first call.
    virtual void setEventHandler(EventHandler handler) = 0;
};

} // namespace sc::iokit
