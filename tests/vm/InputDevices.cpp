/*
 * Finds evdev nodes through sysfs, waits on kernel uevents, and reads evdev events under
 * deadlines. inputNodes lists each eventN entry of /sys/class/input with its device's name and
 * identifiers, and findInputNode keeps the first readable match in directory order, which is
 * unsorted. DeviceEvents owns a netlink uevent socket whose messages are only drained: an event
 * just makes waitUntil test its predicate again. EventReader opens a node non-blocking, and
 * nextFrame builds on next, giving every call the time left of one shared deadline.
 */
#include "InputDevices.h"

#include <linux/netlink.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string readLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// sysfs writes identifiers in hex without a prefix, so "046d" gives 0x046d; a missing or empty
// file gives 0.
std::uint16_t readHex(const std::string& path)
{
    const std::string text = readLine(path);
    return text.empty() ? 0 : static_cast<std::uint16_t>(std::stoul(text, nullptr, 16));
}

// Milliseconds left until `deadline`, for poll.
int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    // A passed deadline clamps to 0 because poll treats a negative timeout as waiting forever.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

std::vector<InputNode> inputNodes()
{
    std::vector<InputNode> nodes;
    DIR* dir = ::opendir("/sys/class/input");
    if (!dir) return nodes;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Prefix test: mouseN, jsN and inputN entries are skipped.
        if (name.rfind("event", 0) != 0) continue;
        const std::string device = "/sys/class/input/" + name + "/device";
        // When realpath fails, the node counts as not virtual.
        char* real = ::realpath(device.c_str(), nullptr);
        const bool isVirtual = real && std::string(real).find("/devices/virtual/") != std::string::npos;
        std::free(real);
        nodes.push_back({"/dev/input/" + name, readLine(device + "/name"), readHex(device + "/id/vendor"),
                         readHex(device + "/id/product"), isVirtual});
    }
    ::closedir(dir);
    return nodes;
}

std::optional<InputNode> findInputNode(const std::function<bool(const InputNode&)>& match)
{
    for (auto& node : inputNodes()) {
        // Nodes this process may not read are passed over, so a later match can win.
        if (match(node) && ::access(node.path.c_str(), R_OK) == 0) return node;
    }
    return std::nullopt;
}

DeviceEvents::DeviceEvents()
{
    fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1; // the kernel's own events
    // A failed bind leaves fd_ at -1, so waitUntil gives up as soon as `done` is false.
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

DeviceEvents::~DeviceEvents()
{
    if (fd_ >= 0) ::close(fd_);
}

bool DeviceEvents::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[8192];
    for (;;) {
        if (done()) return true;
        const int left = remainingMs(deadline);
        if (left == 0) return false;
        if (fd_ < 0) return false; // nothing would wake the wait
        pollfd fd{fd_, POLLIN, 0};
        // A timeout or an interrupted poll loops back, and the deadline check ends the wait.
        if (::poll(&fd, 1, left) <= 0) continue;
        // The socket is non-blocking, so this drains every queued uevent and stops on EAGAIN,
        // leaving the next poll to wait for a new one.
        while (::recv(fd_, buffer, sizeof buffer, 0) > 0) {
        }
    }
}

void PrintTo(const InputEvent& event, std::ostream* out)
{
    *out << "{type " << event.type << ", code " << event.code << ", value " << event.value << "}";
}

EventReader::EventReader(const std::string& path)
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int clock = CLOCK_MONOTONIC;
    // The node's event times become comparable with clock_gettime(CLOCK_MONOTONIC). A failing
    // ioctl is ignored.
    if (fd_ >= 0) ::ioctl(fd_, EVIOCSCLOCKID, &clock);
}

EventReader::~EventReader()
{
    if (fd_ >= 0) ::close(fd_);
}

std::optional<input_event> EventReader::next(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        input_event event{};
        if (::read(fd_, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) return event;
        if (errno != EAGAIN && errno != EINTR) return std::nullopt;
        pollfd fd{fd_, POLLIN, 0};
        // An early wake-up retries the read. Only a poll that returns nothing once the deadline
        // has passed gives up.
        if (::poll(&fd, 1, remainingMs(deadline)) <= 0 && remainingMs(deadline) == 0) return std::nullopt;
    }
}

std::vector<InputEvent> EventReader::nextFrame(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<InputEvent> frame;
    // With a 2 s timeout, the events and the SYN_REPORT must all arrive within those 2 s together.
    while (auto event = next(std::chrono::milliseconds(remainingMs(deadline)))) {
        if (event->type == EV_SYN && event->code == SYN_REPORT) return frame;
        if (event->type != EV_MSC) frame.push_back({event->type, event->code, event->value});
    }
    // Events gathered before the deadline ran out are dropped, so a partial frame reads as none.
    return {};
}
