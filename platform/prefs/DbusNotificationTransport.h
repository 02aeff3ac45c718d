#pragma once

#include "platform/prefs/NotificationTransport.h"

#include <memory>
#include <string>

namespace sc::prefs {

// The wire of distributed notifications on the D-Bus session bus: one broadcast signal.
inline constexpr const char* kDbusNotificationPath = "/org/swiftcrest/Notifications";
inline constexpr const char* kDbusNotificationInterface = "org.swiftcrest.Notifications";
inline constexpr const char* kDbusNotificationMember = "Posted";
// name, object ("" for none), user info (binary property list, empty for none), number widths.
// Signals of the signature without widths ("ssay") are accepted too.
inline constexpr const char* kDbusNotificationSignature = "ssayay";

// Notifications as signals on the session bus, through one sd-bus connection of its own. The
// bus delivers a signal to its sender's matching connection as well, which is how a process's
// own posts reach its own observers, once. A signal that is not a well-formed notification is
// dropped with a message on standard error.
class DbusNotificationTransport final : public NotificationTransport {
public:
    // Connects to the session bus named by DBUS_SESSION_BUS_ADDRESS; null with `error` set when
    // it cannot.
    static std::unique_ptr<DbusNotificationTransport> connectToSessionBus(std::string& error);
    ~DbusNotificationTransport() override;

    IOReturn post(const Notification& notification) override;
    IOReturn startReceiving(core::RunLoop& loop, Receiver receiver) override;
    const char* description() const override { return "D-Bus session bus"; }

    struct Connection;

private:
    explicit DbusNotificationTransport(std::shared_ptr<Connection> connection);
    std::shared_ptr<Connection> connection_;
};

} // namespace sc::prefs
