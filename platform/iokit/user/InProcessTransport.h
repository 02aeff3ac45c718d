#pragma once

#include "RegistryTransport.h"
#include "platform/iokit/RegistryServer.h"

#include <memory>
#include <mutex>

namespace sc::iokit {

// The registry of this very process (simulator, unit tests): requests are direct calls on the
// server, events come on the thread that caused them.
class InProcessTransport final : public RegistryTransport {
public:
    explicit InProcessTransport(RegistryServer& server);
    ~InProcessTransport() override;

    core::Ref<core::Dictionary> call(const core::Dictionary& request) override;
    void setEventHandler(EventHandler handler) override;

private:
    RegistryServer& server_;
    std::shared_ptr<RegistryServer::Connection> connection_;
    std::mutex handlerMutex_;
    EventHandler handler_;
};

} // namespace sc::iokit
