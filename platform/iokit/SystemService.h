#pragma once

// Where the machine's swiftcrest-driverd serves, and the user it runs as. The package's systemd
// units, sysusers file and udev rule name the same socket, user and group.
namespace sc::iokit {

// The system service's socket: under /run, which only root may write, so nobody can put a
// socket of their own there first.
inline constexpr const char* kSystemSocketPath = "/run/swiftcrest/driverd.sock";
// The unprivileged system user (and group) the service runs as.
inline constexpr const char* kServiceUserName = "swiftcrest";

} // namespace sc::iokit
