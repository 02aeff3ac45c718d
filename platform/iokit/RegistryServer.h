#pragma once

#include "AccessPolicy.h"
#include "Kernel.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sc::iokit {

// Serves the kernel side to user-space clients, one Connection each, whatever carries the
// messages (the socket, or direct calls in one process). A request is a dictionary with "op"
// and "seq"; the reply carries the same "seq" and a "status" (0 for success). Events
// ("event": "matched", "terminated", "interest") go out through the connection's sender, from
// whichever thread they happen on.
//
// Entries are named by handles that belong to one connection and are reference counted there:
// a handle another connection holds, or one already released, is refused with
// kIOReturnBadArgument. A connection that goes away loses its handles, its notifications and
// the USB devices it had open, and the keys, buttons and modifier flags its posted events still
// hold down are released.
//
// With an access policy, each request is checked against the connection's user: one who may
// not act is answered kIOReturnNotPrivileged, gets no driver messages, and loses what its
// posted events hold down and the USB devices it had open when the active user changes.
class RegistryServer {
public:
    using Sender = std::function<void(const core::Ref<core::Dictionary>& message)>;
    class Connection;

    explicit RegistryServer(Kernel& kernel);
    ~RegistryServer();
    RegistryServer(const RegistryServer&) = delete;
    RegistryServer& operator=(const RegistryServer&) = delete;

    // `sender` must be safe to call from any thread. `peerUid`: the user on the other end (the
    // socket's peer credentials); in process, this process's own.
    std::shared_ptr<Connection> connect(Sender sender, uid_t peerUid);
    std::shared_ptr<Connection> connect(Sender sender);
    void disconnect(const std::shared_ptr<Connection>& connection);

    // Answers the request through `replier`. Most requests are answered at once, on this
    // thread. The ones that wait on a mouse (a property set, which the driver may pass on to
    // the mouse, and a USB device request) are answered later from that mouse's thread, so the
    // caller, who serves other clients and mice, never waits on one that stops answering.
    // `replier` must be safe to call from any thread.
    using Replier = std::function<void(const core::Ref<core::Dictionary>& reply)>;
    void handle(Connection& connection, const core::Dictionary& request, Replier replier);
    // Answers on this thread, waiting for the mouse where the request asks it (in-process
    // clients and tests).
    core::Ref<core::Dictionary> handle(Connection& connection, const core::Dictionary& request);

    // Further operations (the daemon's simulator control). The handler returns the reply's
    // fields and status; "seq" is added here.
    using Operation = std::function<IOReturn(Connection& connection, const core::Dictionary& request,
                                             core::Dictionary& reply)>;
    void addOperation(std::string op, Operation operation);

    // The next `count` opens of USB devices are refused with kIOReturnExclusiveAccess, as when
    // another program holds the device.
    void refuseNextUsbOpens(unsigned count);

    // From now on requests are checked against `policy` (set before the first connection; it
    // must outlive the server). Without one every connection may do everything.
    void setAccessPolicy(AccessPolicy* policy);
    // What connections whose user may no longer act hold is let go: their keys, buttons and
    // modifier flags on the OS output, and the USB devices they had open.
    void releaseWhoCannotAct();

private:
    // Work of a request that waits on a mouse: `work` fills the reply and gives the status;
    // `runAsync` runs a function on the mouse's own thread, `runSync` on this one.
    struct MouseWork {
        std::function<IOReturn(core::Dictionary& reply)> work;
        std::function<void(std::function<void()>)> runAsync;
        std::function<void(const std::function<void()>&)> runSync;
    };
    void dispatch(Connection& c, const core::Dictionary& request, bool waitHere, const Replier& replier);

    IOReturn match(Connection& c, const core::Dictionary& request, core::Dictionary& reply);
    IOReturn retainOrRelease(Connection& c, const core::Dictionary& request, bool retain);
    IOReturn properties(Connection& c, const core::Dictionary& request, core::Dictionary& reply);
    IOReturn setProperties(Connection& c, const core::Dictionary& request, MouseWork& mouse);
    IOReturn addMatchingNotification(Connection& c, const core::Dictionary& request, core::Dictionary& reply);
    IOReturn addInterestNotification(Connection& c, const core::Dictionary& request, core::Dictionary& reply);
    IOReturn removeNotification(Connection& c, const core::Dictionary& request);
    IOReturn usbOpen(Connection& c, const core::Dictionary& request);
    IOReturn usbClose(Connection& c, const core::Dictionary& request);
    IOReturn usbRequest(Connection& c, const core::Dictionary& request, MouseWork& mouse);
    IOReturn hidPostEvent(Connection& c, const core::Dictionary& request);
    IOReturn hidAcceleration(Connection& c, const core::Dictionary& request, core::Dictionary& reply, bool set);

    void closeUsb(Connection& c, IOService* device);
    // The HID systems a client posted to, and the USB devices it has open.
    using PostedTo = std::map<IOHIDSystem*, core::Ref<IOHIDSystem>>;
    using OpenUsb = std::map<IOService*, core::Ref<IOService>>;
    // Releases what the client's posted events hold and closes its USB devices (both taken out
    // of the client by the caller).
    void letGo(Connection& c, const PostedTo& postedTo, const OpenUsb& openUsb);

    Kernel& kernel_;
    std::mutex mutex_; // guards the tables below
    std::map<std::string, Operation> extraOperations_;
    std::map<IOService*, Connection*> usbOwners_;
    unsigned refusedOpensLeft_ = 0;
    std::vector<std::weak_ptr<Connection>> connections_;
    AccessPolicy* policy_ = nullptr;
    AccessPolicy::HandlerId policyHandler_ = 0;
};

} // namespace sc::iokit
