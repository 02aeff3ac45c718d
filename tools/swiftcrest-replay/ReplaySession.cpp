/*
 * Runs replay commands against one driver that sits on a simulated mouse and an IOHIDSystem. The
 * constructor links device, driver and HID system and hangs observers on them. The observers print
 * every device request, client message and handed-on report to out_ as it happens, so the output
 * follows the commands in the order they ran. run reads lines, runLine trims them and skips
 * comments, and execute dispatches on the first word to the do helpers. Each helper returns an
 * empty string on success, or the reason the line was refused.
 */
#include "ReplaySession.h"
#include "ReplayText.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <istream>
#include <optional>
#include <ostream>
#include <vector>

namespace sc::tools {
namespace {

using core::Ref;

// Largest input report the report command accepts.
constexpr std::size_t kMaxReportBytes = 64;

// printf-style formatting into a std::string. The attribute lets the compiler check the arguments
// against the pattern. vsnprintf cuts anything past 127 characters to fit the buffer.
__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...)
{
    char buffer[128];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, arguments);
    va_end(arguments);
    return buffer;
}

// One KEY=VALUE of a set line: the value as its text, quoted texts unquoted.
struct Assignment {
    std::string key;
    std::string value;
    // Set when the value was written in double quotes; doSet then always makes it a string, even
    // when it looks like a number.
    bool quoted = false;
};

// Splits "K=V K="a b" ..." into assignments; empty with `error` set when it cannot.
std::vector<Assignment> splitAssignments(std::string_view s, std::string& error)
{
    std::vector<Assignment> assignments;
    s = trim(s);
    while (!s.empty()) {
        const std::size_t equals = s.find('=');
        const std::size_t blank = s.find_first_of(" \t");
        // A blank before the first '=' means the first word has no '=' of its own: "A B=1" is
        // refused, naming "A".
        if (equals == std::string_view::npos || (blank != std::string_view::npos && blank < equals)) {
            error = "expected KEY=VALUE, found \"" + std::string(nextWord(s)) + "\"";
            return {};
        }
        Assignment a;
        a.key = std::string(s.substr(0, equals));
        if (a.key.empty()) {
            error = "a key is empty";
            return {};
        }
        s.remove_prefix(equals + 1);
        if (!s.empty() && s.front() == '"') {
            // Quoted text runs to the next double quote. There is no escape, so a value cannot
            // hold a double quote itself.
            const std::size_t close = s.find('"', 1);
            if (close == std::string_view::npos) {
                error = "unterminated text for " + a.key;
                return {};
            }
            a.value = std::string(s.substr(1, close - 1));
            a.quoted = true;
            s.remove_prefix(close + 1);
            // A closing quote must be followed by a blank or the end of the line: K="a"b is
            // refused.
            if (!s.empty() && s.front() != ' ' && s.front() != '\t') {
                error = "text for " + a.key + " is followed by \"" + std::string(nextWord(s)) + "\"";
                return {};
            }
        } else {
            // An unquoted value ends at the first blank, so A=1 B="x y" gives A as "1" and B as "x
            // y", quoted.
            a.value = std::string(nextWord(s));
        }
        s = trim(s);
        assignments.push_back(std::move(a));
    }
    return assignments;
}

} // namespace

// mouse_ is a plain member, so it already exists when the body hands its address to the device.
ReplaySession::ReplaySession(std::ostream& out, std::ostream& err)
    : out_(out)
    , err_(err)
    , device_(core::make<IOUSBDevice>())
    , driver_(core::make<com_kavri_driver_KavriSwiftcrestDusklineDriver>())
    , hidSystem_(core::make<IOHIDSystem>())
{
    // The order builds the stack bottom up: the mouse answers the device's requests, the driver
    // attaches to the device, the HID system attaches to the driver, and last the driver is given
    // its USB device.
    device_->setBackend(&mouse_);
    driver_->attach(device_.get());
    hidSystem_->attach(driver_.get());
    driver_->setUsbDevice(device_.get());

    // Each request the mouse receives prints as "usb TYPE REQUEST VALUE INDEX LENGTH DATA
    // ok|fail", all in hex, with "-" when the request carries no data.
    mouse_.setRequestObserver([this](const devices::ReceivedDeviceRequest& r) {
        out_ << format("usb %02x %02x %04x %04x %04x ", r.requestType, r.request, r.value, r.index, r.length)
             << (r.data.empty() ? std::string("-") : hex(r.data)) << (r.result == kIOReturnSuccess ? " ok" : " fail")
             << '\n';
    });
    // Each message the driver sends to its clients prints as one 32-bit word in hex.
    driver_->addInterestHandler(
        [this](IOService*, UInt32 word, void*) { out_ << format("msg 0x%08x", static_cast<unsigned>(word)) << '\n'; });
    // Reports the HID system hands on to the desktop print as "out" followed by their bytes in
    // hex.
    hidSystem_->setReportObserver(
        [this](IOService*, std::span<const std::uint8_t> report) { out_ << "out " << hex(report) << '\n'; });
}

// Undoes the constructor's links in reverse order, starting with the report observer, so the
// teardown adds no report lines.
ReplaySession::~ReplaySession()
{
    hidSystem_->setReportObserver(nullptr);
    driver_->setUsbDevice(nullptr);
    hidSystem_->detach(driver_.get());
    driver_->detach(device_.get());
    device_->setBackend(nullptr);
}

int ReplaySession::run(std::istream& in)
{
    bool allGood = true;
    std::string line;
    // Lines are numbered from 1, and runLine is called before allGood is read, so one bad line
    // does not stop the later lines from running.
    unsigned number = 0;
    while (std::getline(in, line)) allGood = runLine(line, ++number) && allGood;
    out_.flush();
    return allGood ? 0 : 1;
}

bool ReplaySession::runLine(std::string_view line, unsigned lineNumber)
{
    line = trim(line);
    // Blank and # lines still count toward the line numbers used in error messages.
    if (line.empty() || line.front() == '#') return true;
    const std::string error = execute(line);
    if (error.empty()) return true;
    // out_ is flushed before the error is written, so on a shared terminal the error appears after
    // the output of the lines before it.
    out_.flush();
    err_ << "error " << lineNumber << ": " << error << '\n';
    return false;
}

std::string ReplaySession::execute(std::string_view line)
{
    const std::string_view command = nextWord(line);
    if (command == "set") return doSet(line);
    if (command == "set-number") {
        auto value = parseInteger(line);
        if (!value) return "set-number needs one 32-bit integer";
        // Unlike set, this hands setProperties a bare number rather than a dictionary.
        driver_->setProperties(OSNumber::int32(*value).get());
        return {};
    }
    if (command == "report") return doReport(line);
    if (command == "usb") return doUsb(line);
    if (command == "buttonmode") return doButtonMode(line);
    if (command == "state") {
        // state refuses any trailing words.
        if (!line.empty()) return "state takes no arguments";
        printState();
        return {};
    }
    return "unknown command \"" + std::string(command) + "\"";
}

std::string ReplaySession::doSet(std::string_view arguments)
{
    std::string error;
    const auto assignments = splitAssignments(arguments, error);
    if (!error.empty()) return error;
    auto dictionary = core::make<OSDictionary>();
    for (const auto& a : assignments) {
        // A repeated key, as in "set A=1 A=2", is refused before anything is sent.
        if (dictionary->contains(a.key)) return "key " + a.key + " appears twice";
        Ref<OSObject> value;
        if (a.quoted) {
            value = core::make<OSString>(a.value);
        } else if (a.key == "ButtonMappings") {
            // An unquoted ButtonMappings value becomes an array of data, one item per
            // comma-separated hex string.
            value = parseMappings(a.value, error);
        } else if (auto number = parseInteger(a.value)) {
            value = OSNumber::int32(*number);
        } else {
            error = "value of " + a.key + " is not a 32-bit integer: \"" + a.value + "\"";
        }
        // Returning on the first bad value means a line with any bad value sends nothing at all.
        if (!value) return error;
        dictionary->set(a.key, std::move(value));
    }
    // All keys of one line reach the driver in a single setProperties call.
    driver_->setProperties(dictionary.get());
    return {};
}

std::string ReplaySession::doUsb(std::string_view arguments)
{
    const std::string_view action = nextWord(arguments);
    if (action == "fail") {
        unsigned count = 0;
        // from_chars into an unsigned value rejects a sign and any trailing text. "usb fail 3"
        // makes the mouse fail its next three requests.
        auto [end, ec] = std::from_chars(arguments.data(), arguments.data() + arguments.size(), count);
        if (arguments.empty() || ec != std::errc{} || end != arguments.data() + arguments.size()) {
            return "usb fail needs a count";
        }
        mouse_.failNextRequests(count);
        return {};
    }
    // detach and attach take no arguments after the action.
    if (!arguments.empty()) return "usb " + std::string(action) + " takes no further arguments";
    if (action == "detach") {
        // Detaching gives the driver a null USB device; attach gives it back the same device_.
        driver_->setUsbDevice(nullptr);
        return {};
    }
    if (action == "attach") {
        driver_->setUsbDevice(device_.get());
        return {};
    }
    return "usb needs fail N, detach or attach";
}

std::string ReplaySession::doButtonMode(std::string_view arguments)
{
    if (arguments == "none") {
        // none removes the button mode by passing a null value.
        hidSystem_->setParameter(kIOHIDPointerButtonModeKey, nullptr);
        return {};
    }
    auto value = parseInteger(arguments);
    if (!value) return "buttonmode needs a 32-bit integer or none";
    hidSystem_->setParameter(kIOHIDPointerButtonModeKey, OSNumber::int32(*value).get());
    return {};
}

std::string ReplaySession::doReport(std::string_view arguments)
{
    auto bytes = parseHexBytes(arguments);
    // The empty check is needed because parseHexBytes turns empty text into an empty vector rather
    // than a failure.
    if (!bytes || bytes->empty() || bytes->size() > kMaxReportBytes) {
        return "report needs 1 to 64 bytes in hexadecimal";
    }
    IOMemoryDescriptor report(*bytes);
    // The bytes go to the driver as an input report, the way the mouse's own reports would.
    driver_->handleReport(&report, kIOHIDReportTypeInput, 0);
    return {};
}

void ReplaySession::printState()
{
    // Prints one "state" line of the driver's fields, with the map types joined by commas and
    // flags as 0 or 1.
    const auto f = driver_->fields();
    out_ << "state maptypes=";
    for (std::size_t i = 0; i < f.mapTypes.size(); ++i) out_ << (i ? "," : "") << f.mapTypes[i];
    out_ << " secondary=" << f.secondaryMapType
         << format(" lastbuttons=0x%02x otfs=%d lefthanded=%d heldotfs=0x%02x heldkey=0x%02x", f.lastButtons,
                   f.otfsEnabled ? 1 : 0, f.leftHanded ? 1 : 0, f.heldOtfsButton, f.heldKeyButton)
         << format(" sensx=0x%x sensy=0x%x master=%d", static_cast<unsigned>(f.sensitivityX),
                   static_cast<unsigned>(f.sensitivityY), f.masterSensitivityOn ? 1 : 0)
         << format(" wheel=0x%x lastword=0x%08x", static_cast<unsigned>(f.scrollWheelSpeed),
                   static_cast<unsigned>(f.lastSettingsWord))
         << '\n';
}

} // namespace sc::tools
