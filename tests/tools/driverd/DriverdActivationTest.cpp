/*
 * Checks socket activation: the test binds and listens on a Unix socket itself, hands that
 * descriptor to the daemon through DaemonProcess, pings it through the path, stops the daemon and
 * checks that the socket file is still there. The listening descriptor is closed and the file
 * removed only after the daemon has stopped.
 */
#include "DaemonProcess.h"
#include "RawClient.h"
#include "platform/core/KernelValues.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Started by its socket unit, the daemon serves the socket systemd made instead of making one:
// the path holds a live socket, which the daemon would otherwise refuse to replace.
TEST(DriverdActivation, ServesTheSocketHandedOverAndLeavesItsFile)
{
    char folder[] = "/tmp/swiftcrest-activation-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/swiftcrest-driverd.sock";
    // SOCK_CLOEXEC keeps this descriptor out of the daemon except as the descriptor 3 that
    // DaemonProcess's child sets up before exec.
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 16), 0);

    {
        DaemonProcess::Options options;
        // With a socket path given, DaemonProcess makes no folder of its own, so its destructor
        // removes neither this file nor the folder.
        options.socket = path;
        options.activationSocket = listening;
        DaemonProcess daemon(SWIFTCREST_DRIVERD_PATH, options);
        ASSERT_TRUE(daemon.running()) << daemon.diagnostics();
        EXPECT_NE(daemon.diagnostics().find("handed over by systemd"), std::string::npos) << daemon.diagnostics();

        RawClient client(path);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(requestFrame("ping", 1)));
        auto reply = client.receive(10000);
        ASSERT_NE(reply, nullptr);
        auto* status = reply->getAs<OSNumber>("status");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->int32Value(), 0);
        client.close();
        // Stopping inside the block lets the stat below see only what the daemon's own exit left
        // at the path.
        EXPECT_EQ(daemon.stop(), 0) << daemon.diagnostics();
    }
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << "the daemon removed the socket systemd owns";
    ::close(listening);
    ::unlink(path.c_str());
    ::rmdir(folder);
}
