// swiftcrest-driverd: hosts the registry, the HID system and a driver instance per attached
// mouse, and serves them to the agent and the configurator on a Unix socket until SIGTERM.

#include "SimulatorControl.h"
#include "Driver/KavriSwiftcrestDusklineDriver.h"
#include "common/SwiftcrestIdentifiers.h"
#include "platform/devices/LogOutput.h"
#include "platform/devices/XTestOutput.h"
#include "platform/iokit/Kernel.h"
#include "platform/iokit/RegistryServer.h"
#include "platform/iokit/SocketServer.h"
#include "platform/iokit/user/SocketTransport.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

sc::iokit::SocketServer* sServing = nullptr;

extern "C" void onQuitSignal(int) { if (sServing) sServing->stop(); }

void usage()
{
    std::fprintf(stderr, "usage: swiftcrest-driverd [--simulate] [--socket PATH] [--output log|xtest]\n"
                         "  --simulate     mice are simulated, driven through the socket's control operations\n"
                         "  --socket PATH  where to listen (default: $SWIFTCREST_REGISTRY_SOCKET, else\n"
                         "                 $XDG_RUNTIME_DIR/swiftcrest-driverd.sock)\n"
                         "  --output log   OS input as text on standard output (default)\n"
                         "  --output xtest OS input as fake input on the X display of $DISPLAY\n");
}

} // namespace

int main(int argc, char** argv)
{
    bool simulate = false;
    std::string outputName = "log";
    std::string path = sc::iokit::SocketTransport::defaultPath();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--simulate") == 0) {
            simulate = true;
        } else if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
            path = argv[++i];
        } else if (std::strcmp(argv[i], "--output") == 0 && i + 1 < argc) {
            outputName = argv[++i];
        } else {
            usage();
            return 2;
        }
    }

    // OS input goes to standard output, one line per event, or to the X display.
    std::unique_ptr<sc::devices::LogOutput> log;
    std::unique_ptr<sc::devices::XTestOutput> xtest;
    HidEventOutput* output = nullptr;
    if (outputName == "log") {
        log = std::make_unique<sc::devices::LogOutput>(stdout);
        output = log.get();
    } else if (outputName == "xtest") {
        std::string error;
        xtest = sc::devices::XTestOutput::open(nullptr, error);
        if (!xtest) {
            std::fprintf(stderr, "swiftcrest-driverd: %s\n", error.c_str());
            return 1;
        }
        output = xtest.get();
    } else {
        usage();
        return 2;
    }
    sc::iokit::Kernel kernel(IOWorkQueue::Mode::Threaded, output);
    kernel.addDriverPersonality(com_kavri_driver_KavriSwiftcrestDusklineDriver::gMetaClass.getClassName(),
                                kSwiftcrestVendorID, kSwiftcrestProductID);
    sc::iokit::RegistryServer registry(kernel);
    std::unique_ptr<SimulatorControl> simulator;
    if (simulate) {
        simulator = std::make_unique<SimulatorControl>(kernel, registry);
    } else {
        std::fprintf(stderr, "swiftcrest-driverd: no hardware mouse source in this build; serving the registry "
                             "without mice (use --simulate for simulated mice)\n");
    }

    sc::iokit::SocketServer server(registry);
    if (auto error = server.listen(path); !error.empty()) {
        std::fprintf(stderr, "swiftcrest-driverd: %s\n", error.c_str());
        return 1;
    }
    sServing = &server;
    struct sigaction quit {};
    quit.sa_handler = onQuitSignal;
    sigemptyset(&quit.sa_mask);
    sigaction(SIGTERM, &quit, nullptr);
    sigaction(SIGINT, &quit, nullptr);
    std::fprintf(stderr, "swiftcrest-driverd: serving %s%s\n", path.c_str(), simulate ? " (simulated mice)" : "");

    server.serve();
    sServing = nullptr;
    simulator.reset(); // its mice go before the kernel
    return 0;
}
