/*
 * Carries notifications as broadcast signals over one sd-bus session connection of its own. `post`
 * encodes a notification, then sends and flushes one signal. `startReceiving` registers a signal
 * match and a run-loop source on the bus descriptor. All sd-bus state lives in a shared Connection
 * guarded by its mutex, and run-loop callbacks hold only a weak pointer to it. Inside
 * `sd_bus_process`, `onPostedSignal` decodes each signal into the connection's `parsed` list, and
 * `processBus` hands those to the receiver only after releasing the lock.
 */
#include "platform/prefs/DbusNotificationTransport.h"

#include "platform/prefs/NotificationCodec.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace sc::prefs {

struct DbusNotificationTransport::Connection {
    std::mutex mutex; // sd-bus objects are not thread-safe; posts may come from any thread
    sd_bus* bus = nullptr;
    // Slot of the signal match added by startReceiving; released in the destructor before the bus
    // is closed.
    sd_bus_slot* match = nullptr;
    core::Ref<core::RunLoopSource> source;
    // Non-null once startReceiving has succeeded; a later call then only replaces the receiver.
    core::RunLoop* loop = nullptr;
    NotificationTransport::Receiver receiver;
    // Notifications parsed while processing the bus, delivered once the lock is released, so a
    // receiver may post in turn.
    std::vector<Notification> parsed;
    // Set when sd_bus_process fails; from then on processBus returns at once without touching the
    // bus.
    bool broken = false;

    // The source is invalidated first so the run loop stops calling into a bus that is being
    // closed; the sd-bus unref calls accept null, so a connection that never received is torn down
    // the same way.
    ~Connection()
    {
        if (source) source->invalidate();
        sd_bus_slot_unref(match);
        sd_bus_flush_close_unref(bus);
    }
};

namespace {

using Connection = DbusNotificationTransport::Connection;

// Bounded work per run-loop pass: a flood of signals cannot starve the loop's other sources.
constexpr int kMessagesPerPass = 64;

// sd-bus reports failures as negated errno values, so the sign is flipped before strerror:
// -ECONNRESET gives the text for ECONNRESET.
std::string errnoText(int negativeErrno)
{
    return std::strerror(-negativeErrno);
}

// The span points into the message's own buffer, so it is valid only while the message lives;
// onPostedSignal decodes before returning.
bool readByteArray(sd_bus_message* message, std::span<const std::uint8_t>& bytes)
{
    const void* data = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_array(message, 'y', &data, &size) < 0) return false;
    bytes = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size);
    return true;
}

// Runs inside sd_bus_process while processBus holds the connection mutex, so it only appends to
// `parsed` and never calls the receiver; every path returns 0, a drop included.
int onPostedSignal(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* connection = static_cast<Connection*>(userdata);
    const char* sender = sd_bus_message_get_sender(message);
    const char* from = sender ? sender : "an unknown sender";
    // Two argument lists are accepted: "ssayay" carries number widths and "ssay" does not; any
    // other signature is logged with the signature it had, then dropped.
    const bool withWidths = sd_bus_message_has_signature(message, kDbusNotificationSignature) > 0;
    if (!withWidths && sd_bus_message_has_signature(message, "ssay") <= 0) {
        const char* signature = sd_bus_message_get_signature(message, 1);
        std::fprintf(stderr, "dropped a malformed notification from %s: arguments (%s) instead of (%s)\n", from,
                     signature ? signature : "", kDbusNotificationSignature);
        return 0;
    }
    const char* name = nullptr;
    const char* object = nullptr;
    std::span<const std::uint8_t> userInfo;
    std::span<const std::uint8_t> widths;
    // Name and object are read first, then the user info array, then the widths only when the
    // signature has them; any failed read drops the signal.
    if (sd_bus_message_read(message, "ss", &name, &object) < 0 || !readByteArray(message, userInfo)
        || (withWidths && !readByteArray(message, widths))) {
        std::fprintf(stderr, "dropped a malformed notification from %s: its arguments cannot be read\n", from);
        return 0;
    }
    // The three-argument form passes nullopt rather than an empty span, so the decoder skips width
    // restoration instead of expecting zero numbers.
    auto decoded = decodeNotification(name, object, userInfo,
                                      withWidths ? std::optional<std::span<const std::uint8_t>>(widths) : std::nullopt);
    if (!decoded) {
        std::fprintf(stderr, "dropped a malformed notification \"%s\" from %s: %s\n", name, from, decoded.error.c_str());
        return 0;
    }
    connection->parsed.push_back(std::move(*decoded.notification));
    return 0;
}

// Reads what the bus has for us and hands the notifications to the receiver.
void processBus(const std::weak_ptr<Connection>& weak)
{
    // Fails once the transport and its Connection are gone, which turns queued passes and source
    // callbacks into no-ops.
    auto connection = weak.lock();
    if (!connection) return;
    std::vector<Notification> ready;
    bool more = false;
    NotificationTransport::Receiver receiver;
    {
        std::lock_guard lock(connection->mutex);
        if (connection->broken) return;
        // At most kMessagesPerPass calls: sd_bus_process returns a positive value when it did
        // work, 0 when nothing is left, a negative errno on failure.
        for (int i = 0; i < kMessagesPerPass; ++i) {
            const int r = sd_bus_process(connection->bus, nullptr);
            if (r < 0) {
                std::fprintf(stderr, "notifications: lost the session bus (%s); no more notifications arrive\n",
                             errnoText(r).c_str());
                connection->broken = true;
                if (connection->source) connection->source->invalidate();
                break;
            }
            if (r == 0) break;
            // True only when the last allowed call still did work; with exactly 64 queued signals
            // it is set even though the queue is now empty, costing one extra pass.
            more = i + 1 == kMessagesPerPass;
        }
        // Swapping moves everything collected out under the lock and leaves `parsed` empty for the
        // next pass.
        ready.swap(connection->parsed);
        // A copy, so delivery can run without the lock; if the destructor has already cleared the
        // receiver, this pass's notifications are discarded.
        receiver = connection->receiver;
    }
    // sd-bus may hold read messages in its queue where the descriptor no longer shows them.
    if (more && connection->loop) connection->loop->post([weak] { processBus(weak); });
    // Delivery happens outside the lock so a receiver can call post, which takes the same mutex,
    // without deadlocking.
    for (auto& notification : ready) {
        if (receiver) receiver(std::move(notification));
    }
}

int appendByteArray(sd_bus_message* message, const std::vector<std::uint8_t>& bytes)
{
    return sd_bus_message_append_array(message, 'y', bytes.data(), bytes.size());
}

} // namespace

std::unique_ptr<DbusNotificationTransport> DbusNotificationTransport::connectToSessionBus(std::string& error)
{
    sd_bus* bus = nullptr;
    const int r = sd_bus_open_user(&bus);
    if (r < 0) {
        error = "cannot connect to the D-Bus session bus: " + errnoText(r);
        return nullptr;
    }
    // Shared ownership lets the weak pointers in run-loop callbacks detect when the transport is
    // gone.
    auto connection = std::make_shared<Connection>();
    connection->bus = bus;
    return std::unique_ptr<DbusNotificationTransport>(new DbusNotificationTransport(std::move(connection)));
}

DbusNotificationTransport::DbusNotificationTransport(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection))
{
}

// Under the lock, so a processBus pass that has not yet copied the receiver delivers nothing; the
// bus itself closes when the last shared reference drops.
DbusNotificationTransport::~DbusNotificationTransport()
{
    std::lock_guard lock(connection_->mutex);
    connection_->receiver = nullptr;
    if (connection_->source) connection_->source->invalidate();
}

IOReturn DbusNotificationTransport::post(const Notification& notification)
{
    // Encoding happens before the lock is taken; an encoding failure is reported as a bad
    // argument.
    auto encoded = encodeNotification(notification);
    if (!encoded.ok()) {
        std::fprintf(stderr, "notification \"%s\" not posted: %s\n", encoded.wire.name.c_str(), encoded.error.c_str());
        return kIOReturnBadArgument;
    }
    const auto& wire = encoded.wire;
    std::lock_guard lock(connection_->mutex);
    sd_bus_message* message = nullptr;
    // Each step runs only if the previous one succeeded, so the first failure's code reaches the
    // end; the message is unreferenced on every path.
    int r = sd_bus_message_new_signal(connection_->bus, &message, kDbusNotificationPath, kDbusNotificationInterface,
                                      kDbusNotificationMember);
    if (r >= 0) r = sd_bus_message_append(message, "ss", wire.name.c_str(), wire.object.c_str());
    if (r >= 0) r = appendByteArray(message, wire.userInfo);
    // The widths are always appended, so every signal sent has the "ssayay" signature, with both
    // arrays empty when there is no user info.
    if (r >= 0) r = appendByteArray(message, wire.numberWidths);
    if (r >= 0) r = sd_bus_send(connection_->bus, message, nullptr);
    // Out now, not when the loop next runs: the poster may exit or block right after.
    if (r >= 0) r = sd_bus_flush(connection_->bus);
    sd_bus_message_unref(message);
    if (r < 0) {
        std::fprintf(stderr, "notification \"%s\" not posted on the session bus: %s\n", wire.name.c_str(), errnoText(r).c_str());
        // EINVAL maps to a bad argument; any other failure maps to not responding.
        return r == -EINVAL ? kIOReturnBadArgument : kIOReturnNotResponding;
    }
    return kIOReturnSuccess;
}

IOReturn DbusNotificationTransport::startReceiving(core::RunLoop& loop, Receiver receiver)
{
    std::weak_ptr<Connection> weak = connection_;
    {
        std::lock_guard lock(connection_->mutex);
        // The receiver is replaced on every call, even when receiving has already started.
        connection_->receiver = std::move(receiver);
        if (connection_->loop) return kIOReturnSuccess;
        // The Connection itself is the match's userdata so onPostedSignal can fill `parsed`.
        const int r = sd_bus_match_signal(connection_->bus, &connection_->match, nullptr, kDbusNotificationPath,
                                          kDbusNotificationInterface, kDbusNotificationMember, onPostedSignal,
                                          connection_.get());
        // The loop stays null on failure, so a later call tries the match again.
        if (r < 0) {
            std::fprintf(stderr, "notifications: cannot listen on the session bus: %s\n", errnoText(r).c_str());
            return kIOReturnNotResponding;
        }
        connection_->loop = &loop;
        // The source captures only the weak pointer, never the Connection itself.
        connection_->source = core::RunLoopSource::withFileDescriptor(sd_bus_get_fd(connection_->bus), [weak] { processBus(weak); });
    }
    loop.addSource(connection_->source.get());
    // The synchronous match call may have queued messages that the descriptor will not show.
    loop.post([weak] { processBus(weak); });
    return kIOReturnSuccess;
}

} // namespace sc::prefs
