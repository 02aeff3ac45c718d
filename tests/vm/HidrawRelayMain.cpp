// swiftcrest-vm-relay: the least a user-space hop for the mouse can do, for the latency figures.
// It grabs the event node the kernel's HID driver made for the mouse (so only the relay's node
// is seen), reads the mouse's reports from its hidraw node and writes each as one uinput write:
// the buttons that changed, the motion, the wheel and one SYN_REPORT. It runs until killed.
//   swiftcrest-vm-relay        (the mouse must be plugged in, with the kernel's driver bound)

#include "VmTestSupport.h"

#include <linux/uinput.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kRelayName = "Swiftcrest relay";
constexpr int kButtons[] = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA};

// /dev/hidrawN of the HID device under an event node: /sys/class/input/eventN/device is the
// input device, whose parent is the HID device with its hidraw folder.
std::string hidrawOf(const std::string& eventPath)
{
    const std::string event = eventPath.substr(eventPath.rfind('/') + 1);
    const std::string folder = "/sys/class/input/" + event + "/device/device/hidraw";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return {};
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, "hidraw", 6) == 0) found = std::string("/dev/") + entry->d_name;
    }
    ::closedir(dir);
    return found;
}

int createOutput()
{
    const int fd = ::open("/dev/uinput", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    bool declared = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_EVBIT, EV_REL) == 0;
    for (int code : kButtons) declared = declared && ioctl(fd, UI_SET_KEYBIT, code) == 0;
    for (int code : {REL_X, REL_Y, REL_WHEEL}) declared = declared && ioctl(fd, UI_SET_RELBIT, code) == 0;
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    std::snprintf(setup.name, sizeof setup.name, "%s", kRelayName);
    if (!declared || ioctl(fd, UI_DEV_SETUP, &setup) != 0 || ioctl(fd, UI_DEV_CREATE) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void add(std::vector<input_event>& events, int type, int code, int value)
{
    input_event event{};
    event.type = static_cast<std::uint16_t>(type);
    event.code = static_cast<std::uint16_t>(code);
    event.value = value;
    events.push_back(event);
}

} // namespace

int main()
{
    const auto node = kernelMouseNode();
    const std::string hidraw = node ? hidrawOf(node->path) : std::string();
    if (hidraw.empty()) {
        std::fprintf(stderr, "swiftcrest-vm-relay: no mouse with the kernel's HID driver\n");
        return 1;
    }
    const int grabbed = ::open(node->path.c_str(), O_RDONLY | O_CLOEXEC);
    const int input = ::open(hidraw.c_str(), O_RDONLY | O_CLOEXEC);
    const int output = createOutput();
    if (grabbed < 0 || ioctl(grabbed, EVIOCGRAB, 1) != 0 || input < 0 || output < 0) {
        std::fprintf(stderr, "swiftcrest-vm-relay: cannot take %s, %s or /dev/uinput: %s\n", node->path.c_str(),
                     hidraw.c_str(), std::strerror(errno));
        return 1;
    }
    std::uint8_t buttons = 0;
    std::vector<input_event> events;
    for (;;) {
        std::uint8_t report[64];
        const ssize_t length = ::read(input, report, sizeof report);
        if (length < 0 && errno == EINTR) continue;
        if (length < 8) break; // the mouse is gone
        events.clear();
        const std::uint8_t changed = report[0] ^ buttons;
        buttons = report[0];
        for (std::size_t i = 0; i < std::size(kButtons); ++i) {
            if (changed & (1u << i)) add(events, EV_KEY, kButtons[i], (buttons >> i) & 1);
        }
        const auto x = static_cast<std::int16_t>(report[4] | report[5] << 8);
        const auto y = static_cast<std::int16_t>(report[6] | report[7] << 8);
        if (x) add(events, EV_REL, REL_X, x);
        if (y) add(events, EV_REL, REL_Y, y);
        if (report[3]) add(events, EV_REL, REL_WHEEL, static_cast<std::int8_t>(report[3]));
        add(events, EV_SYN, SYN_REPORT, 0);
        if (::write(output, events.data(), events.size() * sizeof(input_event)) < 0) break;
    }
    std::fprintf(stderr, "swiftcrest-vm-relay: %s ended\n", hidraw.c_str());
    return 0;
}
