// Runs inside the test VM (tests/vm/run-vm.sh): swiftcrest-driverd as the package runs it, under
// an unprivileged user of its own that the package's udev rule alone gives the mouse's USB
// device and /dev/uinput.

#include "DaemonProcess.h"
#include "VmTestSupport.h"
#include "platform/iokit/user/SocketTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The service user's number in the guest; the password and group databases name it swiftcrest,
// as the package's sysusers file would.
constexpr int kServiceId = 4242;
constexpr const char* kUinputName = "Swiftcrest virtual input";

// The guest's /etc is the host's, read-only: the user and group are added to copies bound over
// /etc/passwd and /etc/group for the test's life.
class ServiceAccount {
public:
    ServiceAccount()
    {
        std::filesystem::create_directories(kFolder);
        bind("/etc/passwd", "swiftcrest:x:4242:4242:Swiftcrest mouse driver:/:/usr/sbin/nologin\n");
        bind("/etc/group", "swiftcrest:x:4242:\n");
    }
    ~ServiceAccount()
    {
        for (const auto& target : bound_) ::umount(target.c_str());
    }

private:
    void bind(const std::string& target, const std::string& line)
    {
        std::ifstream original(target);
        std::stringstream text;
        text << original.rdbuf();
        const std::string copy = std::string(kFolder) + "/" + std::filesystem::path(target).filename().string();
        std::ofstream(copy) << text.str() << line;
        ::chmod(copy.c_str(), 0644);
        if (::mount(copy.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0) bound_.push_back(target);
    }

    static constexpr const char* kFolder = "/run/swiftcrest-vm-account";
    std::vector<std::string> bound_;
};

// Runs a shell command; its exit status. (udevadm ignores requests in a chroot, which the
// guest's job runs in, unless told otherwise.)
int shell(const std::string& command)
{
    return std::system(("export SYSTEMD_IGNORE_CHROOT=1; " + command).c_str());
}

// udev's rules in the guest's /run, then the devices told again so the rule reaches them.
bool installUdevRule()
{
    std::filesystem::create_directories("/run/udev/rules.d");
    std::error_code error;
    std::filesystem::copy_file(SWIFTCREST_UDEV_RULE, "/run/udev/rules.d/70-swiftcrest.rules",
                               std::filesystem::copy_options::overwrite_existing, error);
    return !error && shell("udevadm control --reload-rules && udevadm trigger --subsystem-match=usb "
                           "--subsystem-match=misc && udevadm settle --timeout=20") == 0;
}

// The gadget's node under /dev/bus/usb, found by its identifiers in sysfs.
std::string usbNode()
{
    const auto identity = mouseIdentity();
    for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/usb/devices")) {
        auto read = [&](const char* name) {
            std::ifstream file(entry.path() / name);
            std::string value;
            file >> value;
            return value;
        };
        if (read("idVendor").empty()) continue;
        if (std::stoul(read("idVendor"), nullptr, 16) != identity.vendor ||
            std::stoul(read("idProduct"), nullptr, 16) != identity.product) {
            continue;
        }
        char path[32];
        std::snprintf(path, sizeof path, "/dev/bus/usb/%03lu/%03lu", std::stoul(read("busnum")),
                      std::stoul(read("devnum")));
        return path;
    }
    return {};
}

// Whether only root and the service's group may write `path`.
::testing::AssertionResult ownedByTheService(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return ::testing::AssertionFailure() << path << " is missing";
    if (info.st_gid == kServiceId && (info.st_mode & 0777) == 0660) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << ": group " << info.st_gid << ", mode " << std::oct
                                         << (info.st_mode & 0777);
}

DaemonProcess::Options asServiceUser(const char* output)
{
    DaemonProcess::Options options;
    options.arguments = {"--output", output};
    options.simulate = false;
    options.runAs = kServiceId;
    return options;
}

} // namespace

TEST(DriverdServiceUser, TakesTheMouseOnlyThroughThePackagesUdevRule)
{
    ServiceAccount account;
    DeviceEvents devices;
    std::string error;
    auto gadget = UsbGadget::create(mouseIdentity(), error);
    ASSERT_TRUE(gadget) << error;
    ASSERT_TRUE(gadget->plug(error)) << error;
    ASSERT_TRUE(devices.waitUntil([] { return kernelMouseNode().has_value(); }, 20s));
    ASSERT_EQ(shell("udevadm settle --timeout=20"), 0);
    const std::string node = usbNode();
    ASSERT_FALSE(node.empty());

    // Without the rule neither device is the service's: uinput cannot be opened, and the mouse
    // cannot be taken from the kernel.
    {
        DaemonProcess refused(SWIFTCREST_DRIVERD_PATH, asServiceUser("uinput"));
        EXPECT_FALSE(refused.running());
        EXPECT_NE(refused.diagnostics().find("/dev/uinput"), std::string::npos) << refused.diagnostics();
    }
    {
        DaemonProcess daemon(SWIFTCREST_DRIVERD_PATH, asServiceUser("log"));
        ASSERT_TRUE(daemon.running()) << daemon.diagnostics();
        EXPECT_TRUE(daemon.waitForDiagnostics("cannot take the mouse")) << daemon.diagnostics();
        EXPECT_TRUE(kernelMouseNode().has_value()) << "the mouse left the kernel's HID driver";
        EXPECT_EQ(daemon.stop(), 0);
    }

    ASSERT_TRUE(installUdevRule());
    EXPECT_TRUE(ownedByTheService(node));
    EXPECT_TRUE(ownedByTheService("/dev/uinput"));

    DaemonProcess daemon(SWIFTCREST_DRIVERD_PATH, asServiceUser("uinput"));
    ASSERT_TRUE(daemon.running()) << daemon.diagnostics();
    {
        // The daemon runs as the service user, whom clients trust.
        sc::iokit::SocketTransport transport(daemon.socketPath());
        EXPECT_TRUE(transport.connected()) << transport.error();
    }
    ASSERT_TRUE(devices.waitUntil([] { return !kernelMouseNode().has_value(); }, 20s))
        << "the daemon did not take the mouse\n" << daemon.diagnostics();
    std::optional<InputNode> uinput;
    ASSERT_TRUE(devices.waitUntil([&] { return (uinput = findInputNode([](const InputNode& n) {
                                                    return n.name == kUinputName;
                                                })).has_value(); },
                                  20s));
    EventReader reader(uinput->path);
    ASSERT_TRUE(reader.isOpen());
    // Reports read before the driver started are dropped: motion until one comes out.
    bool flowed = false;
    for (int attempt = 0; attempt < 10 && !flowed; ++attempt) {
        ASSERT_TRUE(gadget->sendReport({0, 0, 0, 0, 0x01, 0, 0, 0}, 10s));
        flowed = !reader.nextFrame(2s).empty();
    }
    EXPECT_TRUE(flowed) << daemon.diagnostics();
    EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
}
