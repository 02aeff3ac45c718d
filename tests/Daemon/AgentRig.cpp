/*
 * Runs the daemon and the agent as child processes inside one temporary folder, which holds the
 * daemon's socket and the agent's config folder. The test process is itself a registry client of
 * that daemon, and through it attaches simulated mice, sends their reports and reads back their
 * settings words. startDaemon must succeed before any mouse call, because those calls go through
 * the process-wide registry transport it installs; stopDaemon clears that transport before
 * stopping the daemon. The wait helpers watch the config folder with inotify and re-check the
 * stored domain after each batch of changes, so the agent's progress is read from what it writes
 * to disk.
 */
#include "AgentRig.h"

#include "platform/core/PropertyList.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/RegistryClient.h"
#include "platform/iokit/user/SocketTransport.h"
#include "tools/swiftcrest-simctl/SimulatedMouseRequests.h"

#include <chrono>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

using sc::core::Ref;
using sc::iokit::RegistryClient;

AgentRig::AgentRig()
{
    // mkdtemp fills in the X's in place; if it fails, fFolder stays empty and the config folder
    // and socket become paths relative to the working directory.
    char name[] = "/tmp/swiftcrest-agent-rig-XXXXXX";
    if (::mkdtemp(name)) fFolder = name;
    fConfig = fFolder / "config";
    std::filesystem::create_directories(fConfig);
    fSocket = (fFolder / "registry.sock").string();
}

AgentRig::~AgentRig()
{
    // Clears the process-wide transport this rig installed, then ends the agent before the daemon;
    // the error_code overload of remove_all keeps a failed cleanup from throwing out of the
    // destructor.
    sc::iokit::setRegistryTransport(nullptr);
    agent.reset();
    daemon.reset();
    std::error_code ignored;
    std::filesystem::remove_all(fFolder, ignored);
}

bool AgentRig::startDaemon()
{
    daemon = std::make_unique<ChildProcess>(
        std::vector<std::string>{SWIFTCREST_DRIVERD_PATH, "--simulate", "--socket", fSocket},
        std::vector<std::pair<std::string, std::string>>{});
    // Connecting only after the daemon prints "serving" means the socket exists by then; otherwise
    // the daemon's output so far becomes `error`.
    if (!daemon->waitForOutput("serving")) {
        error = daemon->output();
        return false;
    }
    auto transport = std::make_shared<sc::iokit::SocketTransport>(fSocket);
    if (!transport->connected()) {
        error = transport->error();
        return false;
    }
    // Each start installs a new transport, so after a restart the rig's own calls reach the new
    // daemon.
    sc::iokit::setRegistryTransport(transport);
    return true;
}

void AgentRig::stopDaemon()
{
    // The transport goes first so this process stops using a connection to a daemon that is
    // exiting; the daemon object is kept, so its output stays readable until the next startDaemon
    // replaces it.
    sc::iokit::setRegistryTransport(nullptr);
    if (daemon) daemon->stop();
}

void AgentRig::startAgent(const std::vector<std::pair<std::string, std::string>>& environment)
{
    // The rig's socket and config folder come first, and the caller's variables are appended after
    // them.
    std::vector<std::pair<std::string, std::string>> variables{{"SWIFTCREST_REGISTRY_SOCKET", fSocket},
                                                               {"XDG_CONFIG_HOME", fConfig.string()}};
    variables.insert(variables.end(), environment.begin(), environment.end());
    agent = std::make_unique<ChildProcess>(std::vector<std::string>{SWIFTCREST_AGENT_PATH}, variables);
}

Ref<OSObject> AgentRig::attachMouse(int firmwareVersion)
{
    IOReturn status;
    auto reply = RegistryClient::shared().call(
        "simAttach", {{"hardwareVersion", OSNumber::int64(2)}, {"firmwareVersion", OSNumber::int64(firmwareVersion)}},
        status);
    // Null when the daemon gave no reply or refused; otherwise the "mouse" handle is retained so
    // it outlives the reply dictionary.
    return reply && status == kIOReturnSuccess ? Ref<OSObject>::retain(reply->get("mouse")) : nullptr;
}

void AgentRig::detachMouse(const Ref<OSObject>& mouse) { RegistryClient::shared().call("simDetach", {{"mouse", mouse}}); }

bool AgentRig::sendReport(const Ref<OSObject>& mouse, const std::vector<std::uint8_t>& report)
{
    // Preset to an error so that a call which never sets the status counts as a refused report.
    IOReturn status = kIOReturnError;
    RegistryClient::shared().call("simReport", {{"mouse", mouse}, {"report", sc::core::make<OSData>(report)}}, status);
    return status == kIOReturnSuccess;
}

std::vector<std::vector<std::uint8_t>> AgentRig::settingsWords(const Ref<OSObject>& mouse)
{
    bool answered = false;
    return simulatedSettingsWords(mouse, answered);
}

std::filesystem::path AgentRig::domainFile() const { return fConfig / "com.Kavri.SwiftcrestDuskline.plist"; }

std::int64_t AgentRig::storedFirmwareVersion() const
{
    // Gives -1 when there is no file, when the root is not a dictionary, or when FirmwareVersion
    // is missing or not a number; waitForFirmwareVersion(0) therefore needs an explicit 0.
    auto read = sc::core::readPropertyListFileAs<OSDictionary>(domainFile());
    auto* domain = OSDynamicCast(OSDictionary, read.value.get());
    auto* version = domain ? domain->getAs<OSNumber>("FirmwareVersion") : nullptr;
    return version ? version->int64Value() : -1;
}

bool AgentRig::waitForFirmwareVersion(std::int64_t expected)
{
    return waitForDomain([&] { return storedFirmwareVersion() == expected; });
}

sc::core::Ref<OSDictionary> AgentRig::storedDomain() const
{
    auto read = sc::core::readPropertyListFileAs<OSDictionary>(domainFile());
    return Ref<OSDictionary>::retain(OSDynamicCast(OSDictionary, read.value.get()));
}

bool AgentRig::waitForDomain(const std::function<bool()>& done)
{
    // The watch is set up before the first check, so a write that lands between a check and the
    // poll still wakes the loop. IN_MOVED_TO catches a file renamed into place and IN_CLOSE_WRITE
    // catches a direct write; the non-blocking descriptor lets the drain loop stop once it is
    // empty.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return false;
    ::inotify_add_watch(watch, fConfig.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool found = false;
    while (!(found = done())) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // done() runs at the top of every pass, so it is checked once more after a poll that ran
        // out the deadline.
        if (left.count() <= 0) break;
        pollfd fd{watch, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) > 0) {
            char events[4096];
            while (::read(watch, events, sizeof(events)) > 0) {
            }
        }
    }
    ::close(watch);
    return found;
}
