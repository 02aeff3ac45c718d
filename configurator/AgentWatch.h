#pragma once

#include <functional>

// Whether the agent runs in this login session, where it would hear the configurator's
// notifications; told whenever that changes.
class AgentWatch {
public:
    using ChangedHandler = std::function<void(bool running)>;

    virtual ~AgentWatch() = default;
    virtual bool agentRunning() const = 0;
    virtual void setChangedHandler(ChangedHandler handler) = 0;
};
