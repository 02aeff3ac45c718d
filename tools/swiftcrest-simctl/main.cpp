// swiftcrest-simctl: plays a mouse for a swiftcrest-driverd --simulate, so the agent and the
// configurator can be tried on a desktop without the hardware. "watch" attaches a simulated
// mouse and prints every settings word the driver sends it until Ctrl-C; "profile-button"
// presses the profile button of a mouse being watched.
#include "platform/core/Clock.h"
#include "platform/core/KernelValues.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/RegistryClient.h"
#include "platform/iokit/user/SocketTransport.h"
#include "tools/swiftcrest-simctl/SimulatedMouseRequests.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using sc::iokit::RegistryClient;

namespace {

volatile std::sig_atomic_t gStop = 0;

void onSignal(int) { gStop = 1; }

int usage()
{
    std::fprintf(stderr, "usage: swiftcrest-simctl [--socket PATH] watch [--firmware 0xHHHH]\n"
                         "       swiftcrest-simctl [--socket PATH] profile-button MOUSE\n");
    return 2;
}

// The word as the driver packs it: polling code, resolution code, profile number, lights.
std::string describe(const std::vector<std::uint8_t>& word)
{
    std::string text;
    char hex[4];
    for (std::uint8_t byte : word) {
        std::snprintf(hex, sizeof hex, "%02x ", byte);
        text += hex;
    }
    if (word.size() != 4) return text + "(not a settings word)";
    static constexpr const char* kPolling[] = {"?", "1000 Hz", "500 Hz", "125 Hz"};
    static constexpr const char* kResolution[] = {"?", "3500 dpi", "1800 dpi", "900 dpi", "450 dpi"};
    text += "= ";
    text += word[0] < 4 ? kPolling[word[0]] : "?";
    text += ", ";
    text += word[1] < 5 ? kResolution[word[1]] : "?";
    text += ", profile " + std::to_string(word[2]);
    text += ", wheel light ";
    text += (word[3] & 2) ? "on" : "off";
    text += ", logo light ";
    text += (word[3] & 1) ? "on" : "off";
    return text;
}

int watch(long firmware)
{
    IOReturn status = kIOReturnError;
    auto reply = RegistryClient::shared().call(
        "simAttach", {{"hardwareVersion", OSNumber::int64(2)}, {"firmwareVersion", OSNumber::int64(firmware)}}, status);
    auto mouse = reply && status == kIOReturnSuccess ? sc::core::Ref<OSObject>::retain(reply->get("mouse")) : nullptr;
    auto* id = OSDynamicCast(OSNumber, mouse.get());
    if (!id) {
        std::fprintf(stderr, "swiftcrest-simctl: the daemon attached no mouse (is it running with --simulate?)\n");
        return 1;
    }
    std::printf("simulated mouse %lld attached (firmware %ld.%02ld); Ctrl-C detaches it\n",
                static_cast<long long>(id->int64Value()), (firmware >> 8) & 0xFF, firmware & 0xFF);
    std::fflush(stdout);
    std::size_t shown = 0;
    while (!gStop) {
        bool ok = false;
        const auto words = simulatedSettingsWords(mouse, ok);
        if (!ok) {
            std::fprintf(stderr, "swiftcrest-simctl: the daemon went away\n");
            return 1;
        }
        for (; shown < words.size(); ++shown) std::printf("settings word %s\n", describe(words[shown]).c_str());
        std::fflush(stdout);
        sc::core::sleepFor(std::chrono::milliseconds(100));
    }
    RegistryClient::shared().call("simDetach", {{"mouse", mouse}});
    std::printf("simulated mouse detached\n");
    return 0;
}

int profileButton(long long mouseId)
{
    auto mouse = OSNumber::int64(mouseId);
    for (std::uint8_t buttons : {std::uint8_t{0x80}, std::uint8_t{0x00}}) {
        IOReturn status = kIOReturnError;
        const std::vector<std::uint8_t> report{buttons, 0, 0, 0, 0, 0, 0, 0};
        RegistryClient::shared().call("simReport", {{"mouse", mouse}, {"report", sc::core::make<OSData>(report)}}, status);
        if (status != kIOReturnSuccess) {
            std::fprintf(stderr, "swiftcrest-simctl: no simulated mouse %lld\n", mouseId);
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string socket = sc::iokit::SocketTransport::defaultPath();
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--socket") == 0) {
        socket = argv[arg + 1];
        arg += 2;
    }
    if (arg >= argc) return usage();
    const std::string command = argv[arg++];
    auto transport = std::make_shared<sc::iokit::SocketTransport>(socket);
    if (!transport->connected()) {
        std::fprintf(stderr, "swiftcrest-simctl: %s\n", transport->error().c_str());
        return 1;
    }
    sc::iokit::setRegistryTransport(transport);
    int status = 2;
    if (command == "watch") {
        long firmware = 0x0201;
        if (arg + 1 < argc && std::strcmp(argv[arg], "--firmware") == 0) {
            char* end = nullptr;
            firmware = std::strtol(argv[arg + 1], &end, 0);
            if (!end || *end || firmware <= 0 || firmware > 0xFFFF) return usage();
            arg += 2;
        }
        if (arg != argc) return usage();
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        status = watch(firmware);
    } else if (command == "profile-button" && arg + 1 == argc) {
        char* end = nullptr;
        const long long id = std::strtoll(argv[arg], &end, 10);
        if (!end || *end) return usage();
        status = profileButton(id);
    } else {
        return usage();
    }
    sc::iokit::setRegistryTransport(nullptr);
    return status;
}
