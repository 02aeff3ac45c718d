#pragma once

#include "AgentWatch.h"
#include "platform/core/RunLoopSource.h"

#include <memory>
#include <set>
#include <string>

struct sd_bus;
struct sd_bus_slot;

namespace sc::core {
class RunLoop;
}

// Knows the agent from the session bus, where it listens for the configurator's notifications:
// every connection of the bus whose process is swiftcrest-agent. Connections that come and go are
// announced by the bus itself (NameOwnerChanged), so nothing is polled. Runs on the run loop that
// is current when it connects.
class DbusAgentWatch final : public AgentWatch {
public:
    // Null, and `error` says why, when the session bus cannot be reached.
    static std::unique_ptr<DbusAgentWatch> connectToSessionBus(std::string& error);
    ~DbusAgentWatch() override;
    DbusAgentWatch(const DbusAgentWatch&) = delete;
    DbusAgentWatch& operator=(const DbusAgentWatch&) = delete;

    bool agentRunning() const override { return !fAgents.empty(); }
    void setChangedHandler(ChangedHandler handler) override { fChanged = std::move(handler); }

    // The program name a connection's process must have.
    static constexpr const char* kAgentProgram = "swiftcrest-agent";

private:
    explicit DbusAgentWatch(sd_bus* bus);
    bool start(std::string& error);
    void process();
    // Asks the bus which process owns the connection `name`, and notes it when that is the agent.
    void check(const std::string& name);
    void setAgent(const std::string& name, bool isAgent);

    // The bus's callbacks, which reach the members above.
    struct Callbacks;
    friend struct Callbacks;

    sd_bus* fBus;
    sd_bus_slot* fMatch = nullptr;
    sc::core::RunLoop* fLoop = nullptr;
    sc::core::Ref<sc::core::RunLoopSource> fSource;
    // Work posted on the run loop finds out whether the watch is still there.
    std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
    std::set<std::string> fAgents; // the agents' unique connection names
    ChangedHandler fChanged;
    // Asked and not yet answered, so a connection gone meanwhile is not taken for an agent.
    std::set<std::string> fPending;
};
