// swiftcrest-driverd: hosts the registry, the HID system and a driver instance per attached
// mouse, and serves them to the agent and the configurator on a Unix socket until SIGTERM.

#include "SimulatorControl.h"
#include "Driver/KavriSwiftcrestDusklineDriver.h"
#include "common/CommandLine.h"
#include "common/SwiftcrestIdentifiers.h"
#include "platform/devices/LibusbBus.h"
#include "platform/devices/LogOutput.h"
#include "platform/devices/UinputOutput.h"
#include "platform/devices/UsbMouseSource.h"
#include "platform/devices/XTestOutput.h"
#include "platform/iokit/AccessPolicy.h"
#include "platform/iokit/Kernel.h"
#include "platform/iokit/RegistryServer.h"
#include "platform/iokit/SocketServer.h"
#include "platform/iokit/SystemService.h"
#include "platform/session/LogindWatch.h"

#include <systemd/sd-daemon.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

sc::iokit::SocketServer* sServing = nullptr;

extern "C" void onQuitSignal(int) { if (sServing) sServing->stop(); }

constexpr const char* kUinputPath = "/dev/uinput";
constexpr auto kMouseVendorID = static_cast<std::uint16_t>(kSwiftcrestVendorID);
constexpr auto kMouseProductID = static_cast<std::uint16_t>(kSwiftcrestProductID);
// The seat whose active session may use the mouse.
constexpr const char* kMouseSeat = "seat0";

constexpr const char* kUsage =
    "Usage: swiftcrest-driverd [--simulate] [--socket PATH] [--system] [--output log|xtest|uinput]\n"
    "  or:  swiftcrest-driverd --release-devices\n"
    "Hosts the Swiftcrest mouse's driver: takes every Swiftcrest plugged in from the kernel's HID\n"
    "driver, rewrites its reports, sends it its settings and hands its input to the desktop, and\n"
    "serves the agent and the configurator on a Unix socket until SIGTERM.\n"
    "Without --simulate or --socket it is the machine's service: it listens on\n"
    "/run/swiftcrest/driverd.sock (or the socket systemd hands over) for every user, and only root,\n"
    "its own user and the user of the active session on seat0 may change anything.\n"
    "\n"
    "Options:\n"
    "  --simulate         mice are simulated, driven through the socket's control operations\n"
    "  --socket PATH      listen on PATH, for this user only (with --simulate the default is\n"
    "                     $SWIFTCREST_REGISTRY_SOCKET, else $XDG_RUNTIME_DIR/swiftcrest-driverd.sock)\n"
    "  --system           serve as the machine's service on the socket given\n"
    "  --output log       OS input as text on standard output (the default with --simulate, or\n"
    "                     where /dev/uinput cannot be opened)\n"
    "  --output xtest     OS input as fake input on the X display of $DISPLAY\n"
    "  --output uinput    OS input as a virtual input device (the default for real mice)\n"
    "  --release-devices  give every mouse back to the kernel's HID driver, then exit (status 1\n"
    "                     when one could not be given back)\n"
    "  --help             print this help and exit\n"
    "  --version          print the version and exit\n";

// For a daemon that ended without giving its mice back (killed, crashed).
int releaseDevices()
{
    std::string error;
    auto bus = sc::devices::LibusbBus::open(error);
    if (!bus) {
        std::fprintf(stderr, "swiftcrest-driverd: %s\n", error.c_str());
        return 1;
    }
    const auto released = sc::devices::UsbMouseSource::releaseDevices(*bus, kMouseVendorID, kMouseProductID, stderr);
    std::fprintf(stderr, "swiftcrest-driverd: %d %s given back to the kernel\n", released.given,
                 released.given == 1 ? "mouse" : "mice");
    return released.failed == 0 ? 0 : 1;
}

// A socket of the user's own: never at a fixed path in a world-writable folder, where another
// user could put one first. Empty, with `error`, when there is nowhere to put it.
std::string userSocketPath(std::string& error)
{
    if (const char* given = std::getenv("SWIFTCREST_REGISTRY_SOCKET"); given && *given) return given;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::string(runtime) + "/swiftcrest-driverd.sock";
    error = "XDG_RUNTIME_DIR is not set, so this user has no folder of its own for the socket; give --socket PATH "
            "in a folder only you can write, or use the system service";
    return {};
}

// Follows logind for the access policy and for sleep; without it only root and this user act.
std::unique_ptr<sc::session::LogindWatch> followLogind(sc::iokit::AccessPolicy& policy, sc::iokit::Kernel& kernel)
{
    sc::session::LogindWatch::Handlers handlers;
    handlers.activeUserChanged = [&policy](std::optional<uid_t> user) { policy.setActiveUser(user); };
    handlers.prepareForSleep = [&kernel](bool sleeping) {
        if (sleeping) return;
        std::fprintf(stderr, "swiftcrest-driverd: the system woke up; every mouse gets its settings again\n");
        kernel.systemHasPoweredOn();
    };
    std::string error;
    auto watch = sc::session::LogindWatch::open(kMouseSeat, std::move(handlers), error);
    if (!watch) {
        std::fprintf(stderr, "swiftcrest-driverd: %s; only root and uid %u may change anything\n", error.c_str(),
                     static_cast<unsigned>(::geteuid()));
    }
    return watch;
}

} // namespace

int main(int argc, char** argv)
{
    sc::CommandLine arguments("swiftcrest-driverd", kUsage,
                              {{"--simulate", ""}, {"--socket", "PATH"}, {"--system", ""},
                               {"--output", "log|xtest|uinput"}, {"--release-devices", ""}});
    if (auto status = arguments.parse(argc, argv)) return *status;
    if (!arguments.words().empty()) return arguments.refuse("unexpected argument " + arguments.words().front());
    if (arguments.given("--release-devices")) {
        if (argc != 2) return arguments.refuse("--release-devices takes no other option");
        return releaseDevices();
    }
    const bool simulate = arguments.given("--simulate");
    bool system = arguments.given("--system");
    std::string outputName = arguments.value("--output").value_or("");
    if (!outputName.empty() && outputName != "log" && outputName != "xtest" && outputName != "uinput") {
        return arguments.refuse("unknown output " + outputName);
    }
    std::string path = arguments.value("--socket").value_or("");
    // Without --simulate or --socket the daemon is the machine's service.
    system = system || (!simulate && path.empty());
    if (path.empty()) {
        std::string error;
        path = system ? sc::iokit::kSystemSocketPath : userSocketPath(error);
        if (path.empty()) {
            std::fprintf(stderr, "swiftcrest-driverd: %s\n", error.c_str());
            return 1;
        }
    }

    // OS input goes to standard output, one line per event, to the X display or to uinput. By
    // default real mice reach the session through uinput where it can be opened; simulated
    // reports reach the log, never a real session unless asked to.
    std::unique_ptr<sc::devices::LogOutput> log;
    std::unique_ptr<sc::devices::XTestOutput> xtest;
    std::unique_ptr<sc::devices::UinputOutput> uinput;
    const bool uinputByDefault = outputName.empty() && !simulate;
    if (outputName.empty()) outputName = simulate ? "log" : "uinput";
    HidEventOutput* output = nullptr;
    std::string error;
    if (outputName == "uinput") {
        uinput = sc::devices::UinputOutput::open(kUinputPath, error);
        output = uinput.get();
        if (!uinput && !uinputByDefault) {
            std::fprintf(stderr, "swiftcrest-driverd: %s\n", error.c_str());
            return 1;
        }
        if (!uinput) std::fprintf(stderr, "swiftcrest-driverd: %s; OS input goes to standard output\n", error.c_str());
    } else if (outputName == "xtest") {
        xtest = sc::devices::XTestOutput::open(nullptr, error);
        if (!xtest) {
            std::fprintf(stderr, "swiftcrest-driverd: %s\n", error.c_str());
            return 1;
        }
        output = xtest.get();
    }
    if (!output) {
        log = std::make_unique<sc::devices::LogOutput>(stdout);
        output = log.get();
    }
    sc::iokit::Kernel kernel(IOWorkQueue::Mode::Threaded, output);
    kernel.addDriverPersonality(com_kavri_driver_KavriSwiftcrestDusklineDriver::gMetaClass.getClassName(),
                                kSwiftcrestVendorID, kSwiftcrestProductID);
    // The service checks every client against logind; a socket of the user's own admits only
    // that user (and root), who may do everything. (Both outlive the registry, which holds
    // the policy.)
    std::unique_ptr<sc::session::LogindWatch> logind;
    std::optional<sc::iokit::AccessPolicy> policy;
    sc::iokit::RegistryServer registry(kernel);
    if (system) {
        policy.emplace(::geteuid(), [&logind]() -> std::optional<uid_t> {
            return logind ? logind->activeUser() : std::nullopt;
        });
        policy->addChangeHandler([&policy] {
            const auto user = policy->activeUser();
            if (user) {
                std::fprintf(stderr, "swiftcrest-driverd: uid %u has the active session on %s\n",
                             static_cast<unsigned>(*user), kMouseSeat);
            } else {
                std::fprintf(stderr, "swiftcrest-driverd: no session is active on %s\n", kMouseSeat);
            }
        });
        registry.setAccessPolicy(&*policy);
    }
    std::unique_ptr<SimulatorControl> simulator;
    std::unique_ptr<sc::devices::LibusbBus> bus;
    std::unique_ptr<sc::devices::UsbMouseSource> mice;
    if (simulate) {
        simulator = std::make_unique<SimulatorControl>(kernel, registry);
    } else {
        bus = sc::devices::LibusbBus::open(error);
        if (bus) {
            mice = std::make_unique<sc::devices::UsbMouseSource>(*bus, kernel, kMouseVendorID, kMouseProductID,
                                                                 IOWorkQueue::Mode::Threaded);
        }
        if (!mice || !mice->start(error)) {
            std::fprintf(stderr, "swiftcrest-driverd: %s\n", error.c_str());
            return 1;
        }
    }

    // Started by its socket unit, the daemon serves the socket systemd listens on.
    sc::iokit::SocketServer server(registry);
    const int handedOver = sd_listen_fds(1);
    if (handedOver > 1) {
        std::fprintf(stderr, "swiftcrest-driverd: %d sockets handed over; expected one\n", handedOver);
        return 1;
    }
    if (handedOver == 1) path = "the socket handed over by systemd";
    // The service's socket is for every user (the access policy decides what each may do); its
    // folder is made as systemd would make it.
    if (system && handedOver == 0 && path == sc::iokit::kSystemSocketPath) {
        ::mkdir(std::filesystem::path(path).parent_path().c_str(), 0755);
    }
    const std::string refused = handedOver == 1 ? server.adopt(SD_LISTEN_FDS_START)
                                                : server.listen(path, system ? 0666 : 0600);
    if (!refused.empty()) {
        std::fprintf(stderr, "swiftcrest-driverd: %s\n", refused.c_str());
        return 1;
    }
    sServing = &server;
    struct sigaction quit {};
    quit.sa_handler = onQuitSignal;
    sigemptyset(&quit.sa_mask);
    sigaction(SIGTERM, &quit, nullptr);
    sigaction(SIGINT, &quit, nullptr);
    if (policy) {
        logind = followLogind(*policy, kernel);
        if (logind) policy->setActiveUser(logind->activeUser());
    }
    std::fprintf(stderr, "swiftcrest-driverd: serving %s%s\n", path.c_str(), simulate ? " (simulated mice)" : "");

    server.serve();
    sServing = nullptr;
    logind.reset(); // its thread reaches the kernel and the policy
    // The mice go before the kernel; real ones go back to the kernel's HID driver.
    simulator.reset();
    mice.reset();
    return 0;
}
