/*
 * Ties this program to a registry server in the same process; requests run directly on the server
 * over one connection.
 */
#include "InProcessTransport.h"

namespace sc::iokit {

InProcessTransport::InProcessTransport(RegistryServer& server) : server_(server)
{
    connection_ = server_.connect([this](const core::Ref<core::Dictionary>& event) {
        EventHandler handler;
        {
            std::lock_guard lock(handlerMutex_);
            // Copied under the lock and run outside it, so a handler set meanwhile never races
            // this call.
            handler = handler_;
        }
        if (handler) handler(event);
    });
}

InProcessTransport::~InProcessTransport() { server_.disconnect(connection_); }

core::Ref<core::Dictionary> InProcessTransport::call(const core::Dictionary& request)
{
    return server_.handle(*connection_, request);
}

void InProcessTransport::setEventHandler(EventHandler handler)
{
    std::lock_guard lock(handlerMutex_);
    handler_ = std::move(handler);
}

} // namespace sc::iokit
