#pragma once

// The agent as a user starts it, against a real swiftcrest-driverd --simulate, each on its own
// socket and preference folder: for the multi-process tests and the agent's benchmark. This
// process is a registry client too, to drive the simulated mice.
#include "ChildProcess.h"
#include "platform/core/KernelValues.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class AgentRig {
public:
    AgentRig();
    ~AgentRig();
    AgentRig(const AgentRig&) = delete;
    AgentRig& operator=(const AgentRig&) = delete;

    // Starts the daemon on the rig's socket and connects to it; false (with its output in
    // `error`) when it does not serve.
    bool startDaemon();
    void stopDaemon();
    // `environment`: variables set (or, empty, cleared) for the agent beside the rig's own.
    void startAgent(const std::vector<std::pair<std::string, std::string>>& environment = {});

    // A simulated mouse of the later hardware version; null when the daemon refused.
    sc::core::Ref<OSObject> attachMouse(int firmwareVersion);
    void detachMouse(const sc::core::Ref<OSObject>& mouse);
    // One input report from the mouse, through its driver; false when the daemon refused it.
    bool sendReport(const sc::core::Ref<OSObject>& mouse, const std::vector<std::uint8_t>& report);
    // Every settings word (SET_REPORT payload) the mouse received, in order.
    std::vector<std::vector<std::uint8_t>> settingsWords(const sc::core::Ref<OSObject>& mouse);

    // Where the daemon listens, for other clients (swiftcrest-simctl).
    const std::string& socket() const noexcept { return fSocket; }
    std::filesystem::path domainFile() const;
    // -1 when the domain or the key is missing.
    std::int64_t storedFirmwareVersion() const;
    // The agent stores the firmware version after its push, so this waits for the push. Waits
    // on the folder's changes, at most 30 seconds.
    bool waitForFirmwareVersion(std::int64_t expected);
    // Waits on the folder's changes until `done` holds, at most 30 seconds (a loaded machine).
    bool waitForDomain(const std::function<bool()>& done);
    // The domain as stored (null when there is none or it cannot be read).
    sc::core::Ref<OSDictionary> storedDomain() const;

    std::unique_ptr<ChildProcess> daemon;
    std::unique_ptr<ChildProcess> agent;
    std::string error;

private:
    std::filesystem::path fFolder;
    std::filesystem::path fConfig;
    std::string fSocket;
};
