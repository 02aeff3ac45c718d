// swiftcrest-simctl: plays mice for a swiftcrest-driverd --simulate, so the agent and the
// configurator can be tried on a desktop without the hardware: mice come and go, their buttons,
// wheel and motion reach the driver, and "watch" shows the settings words the driver sends.
#include "common/CommandLine.h"
#include "platform/core/Clock.h"
#include "platform/core/KernelValues.h"
#include "platform/devices/MouseReport.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/user/RegistryClient.h"
#include "platform/iokit/user/SocketTransport.h"
#include "tools/swiftcrest-simctl/SimulatedMice.h"
#include "tools/swiftcrest-simctl/SimulatedMouseRequests.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

using sc::simctl::SimulatedInput;

namespace {

// Also passed to the CommandLine that attach and watch build for their own options, so their help
// shows this same text.
constexpr const char* kUsage =
    "Usage: swiftcrest-simctl [--socket PATH] COMMAND [ARGUMENTS]\n"
    "Plays mice for a swiftcrest-driverd --simulate, so that the agent and the configurator can be\n"
    "tried on a desktop without the hardware. Mice are numbered as the daemon attaches them; their\n"
    "buttons B are 1 to 5 as swiftcrest-sim numbers them (the report's bits 0x01, 0x02, 0x04, 0x10,\n"
    "0x08). A button pressed stays held until it is released, also after this program ends.\n"
    "\n"
    "Commands:\n"
    "  attach [--version 1|2] [--firmware 0xHHHH]\n"
    "                   attach a mouse (hardware version 2, firmware 0x0201 unless told) and\n"
    "                   print its number; it stays until detach\n"
    "  detach N         take mouse N away\n"
    "  list             the attached mice: number, hardware and firmware version, buttons held\n"
    "  press N B        press button B of mouse N and hold it\n"
    "  release N B      let button B of mouse N go\n"
    "  click N B        press and release button B\n"
    "  hold N B MS      press button B, hold it MS milliseconds (up to 60000), release it\n"
    "  wheel N STEPS    turn the wheel STEPS steps (-128 to 127), the buttons held\n"
    "  move N DX DY     move by DX and DY (-32768 to 32767 each), the buttons held\n"
    "  profile-button N press and release the mouse's own profile button\n"
    "  watch [--firmware 0xHHHH]\n"
    "                   attach a mouse and print every settings word the driver sends it, until\n"
    "                   Ctrl-C detaches it\n"
    "\n"
    "Options:\n"
    "  --socket PATH    the daemon's socket (default: $SWIFTCREST_REGISTRY_SOCKET, else\n"
    "                   /run/swiftcrest/driverd.sock)\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "The exit status is 1 when the daemon could not do it, 2 for wrong arguments.\n";

// The longest hold, in milliseconds, that hold accepts; it is the upper bound handed to
// parseNumber.
constexpr long long kLongestHoldMs = 60000;

// Written only by onSignal; watch's polling loop ends once it is nonzero. It is a volatile
// sig_atomic_t because a signal handler writes it.
volatile std::sig_atomic_t gStop = 0;

void onSignal(int) { gStop = 1; }

// Ctrl-C ends a watch, and a hold after its release, instead of the program.
void catchQuitSignals()
{
    // Installed only by watch and by a hold with a nonzero time, so every other command keeps the
    // default handling and Ctrl-C simply ends it.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

// A whole word as an integer within [low, high]; "0x" words are hexadecimal.
std::optional<long long> parseNumber(const std::string& word, long long low, long long high)
{
    if (word.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    // Any "0x" in the word selects base 16, whose prefix strtoll accepts, so "0x0201" reads as
    // 513; otherwise base 10. Trailing characters, an overflow reported through errno, or a value
    // outside [low, high] give nothing.
    const long long value = std::strtoll(word.c_str(), &end, word.find("0x") != std::string::npos ? 16 : 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return std::nullopt;
    return value;
}

// The word as the driver packs it: polling code, resolution code, profile number, lights.
std::string describe(const std::vector<std::uint8_t>& word)
{
    std::string text;
    // Three characters per byte (two hex digits and a space) plus the terminating zero.
    char hex[4];
    for (std::uint8_t byte : word) {
        std::snprintf(hex, sizeof hex, "%02x ", byte);
        text += hex;
    }
    // Only a four-byte word is decoded; anything else is shown as its bytes alone.
    if (word.size() != 4) return text + "(not a settings word)";
    static constexpr const char* kPolling[] = {"?", "1000 Hz", "500 Hz", "125 Hz"};
    static constexpr const char* kResolution[] = {"?", "3500 dpi", "1800 dpi", "900 dpi", "450 dpi"};
    text += "= ";
    // Codes beyond the tables print "?", as does code 0, whose slot is "?". For example, bytes 01
    // 02 03 03 read "1000 Hz, 1800 dpi, profile 3, wheel light on, logo light on".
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

// The buttons (1 to 5) whose bits are set, "none" when none is.
std::string heldButtons(std::uint8_t bits)
{
    std::string text;
    for (std::size_t i = 0; i < std::size(sc::devices::kMouseButtonBits); ++i) {
        // Button numbers follow the order of kMouseButtonBits, so the bit at index 0 is button 1.
        if (bits & sc::devices::kMouseButtonBits[i]) text += (text.empty() ? "" : ",") + std::to_string(i + 1);
    }
    // The profile button's bit is reported by name after the numbered buttons.
    if (bits & sc::devices::kProfileButtonBit) text += text.empty() ? "profile" : ",profile";
    return text.empty() ? "none" : text;
}

// Says why the daemon did not do it; 1, the exit status.
int failed(IOReturn status, std::uint32_t mouse)
{
    // kIOReturnBadArgument is how the daemon rejects an unknown mouse number. Any other status
    // gets the message about the daemon not running with --simulate.
    if (status == kIOReturnBadArgument) {
        std::fprintf(stderr, "swiftcrest-simctl: no simulated mouse %u\n", mouse);
    } else {
        std::fprintf(stderr, "swiftcrest-simctl: the daemon did not do it (0x%08x; is it running with --simulate?)\n",
                     static_cast<unsigned>(status));
    }
    return 1;
}

int send(std::uint32_t mouse, const SimulatedInput& input)
{
    const IOReturn status = sc::simctl::sendInput(mouse, input);
    return status == kIOReturnSuccess ? 0 : failed(status, mouse);
}

// Press, wait (real time, `heldFor`), release.
int pressAndRelease(std::uint32_t mouse, std::uint8_t bit, std::chrono::milliseconds heldFor)
{
    // If the press fails, the release is not attempted.
    if (int status = send(mouse, {.press = bit})) return status;
    if (heldFor.count() > 0) {
        // Signals are caught before the wait, so a Ctrl-C during a hold does not end the program
        // with the button still held; the release below is still sent.
        catchQuitSignals();
        sc::core::sleepFor(heldFor);
    }
    return send(mouse, {.release = bit});
}

int attach(int hardwareVersion, std::uint16_t firmware)
{
    std::uint32_t mouse = 0;
    const IOReturn status = sc::simctl::attachMouse(hardwareVersion, firmware, mouse);
    // No mouse number exists yet, so 0 is passed for the message.
    if (status != kIOReturnSuccess) return failed(status, 0);
    std::printf("%u\n", mouse);
    return 0;
}

int list()
{
    std::vector<sc::simctl::SimulatedMouseInfo> mice;
    const IOReturn status = sc::simctl::listMice(mice);
    if (status != kIOReturnSuccess) return failed(status, 0);
    for (const auto& mouse : mice) {
        std::printf("%u version=%d firmware=0x%04x held=%s\n", mouse.number, mouse.hardwareVersion,
                    mouse.firmwareVersion, heldButtons(mouse.buttons).c_str());
    }
    return 0;
}

int watch(std::uint16_t firmware)
{
    std::uint32_t number = 0;
    // Watch always attaches a hardware version 2 mouse; only the firmware can be chosen.
    const IOReturn status = sc::simctl::attachMouse(2, firmware, number);
    if (status != kIOReturnSuccess) return failed(status, 0);
    // The firmware's high byte prints as the major part and its low byte as two digits, so 0x0201
    // shows as 2.01.
    std::printf("simulated mouse %u attached (firmware %d.%02d); Ctrl-C detaches it\n", number, (firmware >> 8) & 0xFF,
                firmware & 0xFF);
    // Flushed so the line appears at once even when output goes to a pipe, since the loop below
    // can run for a long time.
    std::fflush(stdout);
    catchQuitSignals();
    const auto mouse = OSNumber::int64(number);
    // Counts the words already printed. Each poll returns the whole history, oldest first, so only
    // entries from this index on are new.
    std::size_t shown = 0;
    while (!gStop) {
        bool ok = false;
        const auto words = simulatedSettingsWords(mouse, ok);
        // A failed poll ends the watch with status 1 and leaves the mouse attached.
        if (!ok) {
            std::fprintf(stderr, "swiftcrest-simctl: the daemon went away\n");
            return 1;
        }
        for (; shown < words.size(); ++shown) std::printf("settings word %s\n", describe(words[shown]).c_str());
        std::fflush(stdout);
        // Polls every 100 ms of real time until SIGINT or SIGTERM sets gStop.
        sc::core::sleepFor(std::chrono::milliseconds(100));
    }
    sc::simctl::detachMouse(number);
    std::printf("simulated mouse detached\n");
    return 0;
}

// The command and its arguments read into what to do once the daemon is reached, or the status
// to end with now (wrong arguments: 2; --help: 0).
struct Command {
    // Set only when endNow is empty; main calls it once the connection to the daemon is made.
    std::function<int()> run;
    // When set, main returns it without connecting.
    std::optional<int> endNow;
};

Command readCommand(const sc::CommandLine& top, std::span<const std::string> words)
{
    // words is never empty here, because main refuses an empty command line before calling.
    const std::string& name = words.front();
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    // Refusals name the command, as in "wheel: STEPS is -128 to 127", and go through the top-level
    // CommandLine.
    auto refuse = [&](const std::string& reason) { return Command{{}, top.refuse(name + ": " + reason)}; };

    if (name == "attach" || name == "watch") {
        // attach and watch parse their remaining words with a fresh CommandLine; only attach
        // accepts --version.
        std::vector<sc::CommandLine::Option> options{{"--firmware", "0xHHHH"}};
        if (name == "attach") options.push_back({"--version", "1|2"});
        sc::CommandLine arguments("swiftcrest-simctl", kUsage, options);
        // A status from this parse, for help or a bad option, ends the program with it.
        if (auto status = arguments.parse(rest)) return {{}, status};
        if (!arguments.words().empty()) return refuse("unexpected argument " + arguments.words().front());
        // Defaults go through the same parser as given values: firmware 0x0201 and hardware
        // version 2.
        const auto firmware = parseNumber(arguments.value("--firmware").value_or("0x0201"), 0, 0xFFFF);
        if (!firmware) return refuse("--firmware needs 0x0000 to 0xFFFF");
        const auto version = parseNumber(arguments.value("--version").value_or("2"), 1, 2);
        if (!version) return refuse("--version needs 1 or 2");
        const auto fw = static_cast<std::uint16_t>(*firmware);
        // The lambdas capture the checked values by copy, so nothing refers to words once
        // readCommand returns.
        if (name == "watch") return {[fw] { return watch(fw); }, {}};
        return {[version, fw] { return attach(static_cast<int>(*version), fw); }, {}};
    }
    if (name == "list") {
        if (!rest.empty()) return refuse("takes no arguments");
        return {list, {}};
    }

    // Every other command names a mouse first.
    struct Shape {
        const char* name;
        const char* arguments;
        std::size_t count;
    };
    // The argument count of each shape includes N, which every one of these commands takes first.
    static constexpr Shape kShapes[] = {
        {"detach", "N", 1},    {"press", "N B", 2},           {"release", "N B", 2}, {"click", "N B", 2},
        {"hold", "N B MS", 3}, {"wheel", "N STEPS", 2},       {"move", "N DX DY", 3}, {"profile-button", "N", 1},
    };
    const Shape* shape = nullptr;
    for (const Shape& s : kShapes) {
        if (name == s.name) shape = &s;
    }
    // An unknown command is refused without the command-name prefix that refuse adds.
    if (!shape) return Command{{}, top.refuse("unknown command " + name)};
    if (rest.size() != shape->count) return refuse(std::string("needs ") + shape->arguments);
    // Mouse numbers start at 1 and fit in 32 bits, so 0 is refused.
    const auto number = parseNumber(rest[0], 1, 0xFFFFFFFF);
    if (!number) return refuse("N is a mouse number, as attach printed it");
    const auto mouse = static_cast<std::uint32_t>(*number);

    if (name == "detach") {
        return {[mouse] {
                    const IOReturn status = sc::simctl::detachMouse(mouse);
                    return status == kIOReturnSuccess ? 0 : failed(status, mouse);
                },
                {}};
    }
    if (name == "profile-button") {
        return {[mouse] { return pressAndRelease(mouse, sc::devices::kProfileButtonBit, {}); }, {}};
    }
    if (name == "wheel") {
        const auto steps = parseNumber(rest[1], -128, 127);
        if (!steps) return refuse("STEPS is -128 to 127");
        // The range check above makes the narrowing cast exact.
        return {[mouse, steps] { return send(mouse, {.wheel = static_cast<std::int8_t>(*steps)}); }, {}};
    }
    if (name == "move") {
        const auto dx = parseNumber(rest[1], -32768, 32767);
        const auto dy = parseNumber(rest[2], -32768, 32767);
        if (!dx || !dy) return refuse("DX and DY are -32768 to 32767");
        return {[mouse, dx, dy] {
                    return send(mouse, {.dx = static_cast<std::int16_t>(*dx), .dy = static_cast<std::int16_t>(*dy)});
                },
                {}};
    }
    // Only press, release, click and hold remain, and each takes a button B as its second word.
    const auto button = parseNumber(rest[1], 1, 5);
    if (!button) return refuse("B is a button, 1 to 5");
    // B counts from 1 while kMouseButtonBits is indexed from 0, so B 1 takes element 0.
    const std::uint8_t bit = sc::devices::kMouseButtonBits[*button - 1];
    if (name == "press") return {[mouse, bit] { return send(mouse, {.press = bit}); }, {}};
    if (name == "release") return {[mouse, bit] { return send(mouse, {.release = bit}); }, {}};
    if (name == "click") return {[mouse, bit] { return pressAndRelease(mouse, bit, {}); }, {}};
    // hold is the one shape left. MS 0 makes it a plain click that installs no signal handlers.
    const auto ms = parseNumber(rest[2], 0, kLongestHoldMs);
    if (!ms) return refuse("MS is 0 to 60000");
    return {[mouse, bit, ms] { return pressAndRelease(mouse, bit, std::chrono::milliseconds(*ms)); }, {}};
}

} // namespace

int main(int argc, char** argv)
{
    sc::CommandLine arguments("swiftcrest-simctl", kUsage, {{"--socket", "PATH"}}, true);
    if (auto status = arguments.parse(argc, argv)) return *status;
    if (arguments.words().empty()) return arguments.refuse("needs a COMMAND");
    // The command is read completely before any connection, so wrong arguments end with status 2
    // even when no daemon runs.
    const Command command = readCommand(arguments, arguments.words());
    if (command.endNow) return *command.endNow;

    const std::string socket = arguments.value("--socket").value_or(sc::iokit::SocketTransport::defaultPath());
    auto transport = std::make_shared<sc::iokit::SocketTransport>(socket);
    if (!transport->connected()) {
        std::fprintf(stderr, "swiftcrest-simctl: %s\n", transport->error().c_str());
        return 1;
    }
    // Every RegistryClient call the command makes goes over this transport, which is cleared again
    // once the command returns.
    sc::iokit::setRegistryTransport(transport);
    const int status = command.run();
    sc::iokit::setRegistryTransport(nullptr);
    return status;
}
