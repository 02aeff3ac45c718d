/*
 * Serves the registry to clients over a dictionary protocol. Each client has a Connection that
 * maps numeric handles to referenced entries and holds its notifications, HID connects, open USB
 * devices and the HID systems it posted to. dispatch checks the access policy, routes the request
 * by its "op", and replies with "seq" echoed and "status" set. Operations that must touch a driver
 * or device fill MouseWork instead; that work runs on the entry's queue and sends the reply from
 * there. Listeners hold the connection weakly, and disconnect or a policy change lets go of what
 * the client held on HID systems and of its USB ownership.
 */
#include "RegistryServer.h"

#include "IOHIDSystem.h"
#include "IOUSBDevice.h"
#include "ProtocolFields.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unistd.h>

namespace sc::iokit {

using core::Dictionary;
using core::make;
using core::Ref;

// One client's state. mutex guards the handle, notification and connect tables; sendMutex guards
// open and serialises sends. Deriving from enable_shared_from_this lets listeners take
// weak_from_this.
class RegistryServer::Connection : public std::enable_shared_from_this<RegistryServer::Connection> {
public:
    Connection(Sender s, uid_t uid) : sender(std::move(s)), peerUid(uid) {}

    // A new reference to `entry` held by this client; the same entry keeps the same handle.
    std::uint32_t grant(IOService* entry)
    {
        std::lock_guard lock(mutex);
        auto known = handleOf.find(entry);
        if (known != handleOf.end()) {
            // Granting an entry again only raises its count, so the client must release it as
            // often as it was granted. Two grants give count 2, and the handle stays valid until
            // the second release.
            ++handles[known->second].count;
            return known->second;
        }
        // Handles start at 0x1001 and only increase, so a released number is not handed out again;
        // an entry granted after its release gets a new number.
        const std::uint32_t handle = nextHandle++;
        handles[handle] = {Ref<IOService>::retain(entry), 1};
        handleOf[entry] = handle;
        return handle;
    }

    Ref<IOService> lookup(std::uint32_t handle)
    {
        std::lock_guard lock(mutex);
        auto it = handles.find(handle);
        // Returns a new reference, so the entry stays alive for the caller even if the client
        // releases the handle meanwhile.
        return it == handles.end() ? nullptr : it->second.entry;
    }

    void send(const Ref<Dictionary>& message)
    {
        std::lock_guard lock(sendMutex);
        // Once disconnect has cleared open, events from listeners still firing are dropped.
        // Sharing sendMutex with disconnect means a send in progress finishes before the
        // connection counts as closed.
        if (open) sender(message);
    }

    struct Held {
        Ref<IOService> entry;
        unsigned count = 0;
    };
    struct Notification {
        IORegistry::ListenerToken listener = 0;
        Ref<IOService> interestEntry;
        IOService::InterestToken interest = 0;
    };

    Sender sender;
    const uid_t peerUid;
    std::mutex sendMutex;
    bool open = true; // guarded by sendMutex
    std::mutex mutex; // guards the tables below
    std::map<std::uint32_t, Held> handles;
    std::map<IOService*, std::uint32_t> handleOf;
    std::uint32_t nextHandle = 0x1001;
    std::map<std::uint32_t, Notification> notifications;
    std::uint32_t nextNotification = 1;
    std::map<std::uint32_t, Ref<IOHIDSystem>> hidConnects;
    // The HID systems this client posted to: what its events hold there is released when it goes.
    PostedTo postedTo;
    std::uint32_t nextConnect = 0x2001;
    OpenUsb openUsb;
};

namespace {

Ref<OSNumber> number(std::int64_t v) { return OSNumber::int64(v); }

} // namespace

// New references for the client, one per entry, in registry order.
static Ref<core::Array> handleArray(RegistryServer::Connection& c, const std::vector<Ref<IOService>>& entries)
{
    auto array = make<core::Array>();
    // grant is called once per entry, so each listed entry adds one reference the client must
    // release.
    for (const auto& e : entries) array->append(number(c.grant(e.get())));
    return array;
}

RegistryServer::RegistryServer(Kernel& kernel) : kernel_(kernel) {}

RegistryServer::~RegistryServer()
{
    // The change handler is removed so the policy no longer calls into this server once it is
    // gone.
    if (policy_) policy_->removeChangeHandler(policyHandler_);
}

std::shared_ptr<RegistryServer::Connection> RegistryServer::connect(Sender sender)
{
    // Without an explicit peer uid, the client is taken to be this process's effective user.
    return connect(std::move(sender), ::geteuid());
}

std::shared_ptr<RegistryServer::Connection> RegistryServer::connect(Sender sender, uid_t peerUid)
{
    auto connection = std::make_shared<Connection>(std::move(sender), peerUid);
    std::lock_guard lock(mutex_);
    // Connections are held weakly, and expired ones are pruned at each connect so the list does
    // not grow with dead clients.
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    connections_.push_back(connection);
    return connection;
}

void RegistryServer::setAccessPolicy(AccessPolicy* policy)
{
    // The old policy's handler is removed before switching. A null policy turns the checks off.
    if (policy_) policy_->removeChangeHandler(policyHandler_);
    policy_ = policy;
    if (policy_) policyHandler_ = policy_->addChangeHandler([this] { releaseWhoCannotAct(); });
}

void RegistryServer::releaseWhoCannotAct()
{
    if (!policy_) return;
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : connections_) {
            // Strong references are taken under mutex_ and used after it is released, so each
            // client's lock is taken without holding the server lock.
            if (auto c = weak.lock()) connections.push_back(std::move(c));
        }
    }
    for (const auto& c : connections) {
        PostedTo postedTo;
        OpenUsb openUsb;
        {
            // Checked under the client's lock, as its posts are: a post either comes before and
            // is released here, or after and is refused.
            std::lock_guard lock(c->mutex);
            // Clients whose user may still act keep everything.
            if (policy_->mayActNow(c->peerUid)) continue;
            postedTo.swap(c->postedTo);
            // Swapped out under the client's lock and released after it, so forgetPoster and the
            // server lock are reached without holding c->mutex. The swapped maps keep their
            // references while letGo runs.
            openUsb.swap(c->openUsb);
        }
        letGo(*c, postedTo, openUsb);
    }
}

void RegistryServer::letGo(Connection& c, const PostedTo& postedTo, const OpenUsb& openUsb)
{
    // Nothing a client posted stays held on the desktop once it may no longer act or has gone.
    for (const auto& [system, keep] : postedTo) system->forgetPoster(&c);
    std::lock_guard lock(mutex_);
    for (const auto& [device, keep] : openUsb) {
        auto owner = usbOwners_.find(device);
        // Only ownership held by this connection is dropped; a device owned by another client is
        // left alone.
        if (owner != usbOwners_.end() && owner->second == &c) usbOwners_.erase(owner);
    }
}

void RegistryServer::disconnect(const std::shared_ptr<Connection>& connection)
{
    if (!connection) return;
    {
        std::lock_guard lock(connection->sendMutex);
        // The connection is closed first, so no event goes out while its tables are torn down.
        connection->open = false;
    }
    std::map<std::uint32_t, Connection::Notification> notifications;
    OpenUsb openUsb;
    PostedTo postedTo;
    {
        std::lock_guard lock(connection->mutex);
        notifications.swap(connection->notifications);
        openUsb.swap(connection->openUsb);
        postedTo.swap(connection->postedTo);
        // Clearing handles drops the client's references to entries. Clearing hidConnects makes
        // any later hidPostEvent on this connection fail with kIOReturnBadArgument.
        connection->handles.clear();
        connection->handleOf.clear();
        connection->hidConnects.clear();
    }
    // A client that dies mid-chord must not leave its keys and modifiers held on the desktop.
    letGo(*connection, postedTo, openUsb);
    for (auto& [id, n] : notifications) {
        // Listeners and interest handlers are removed after the client's lock is released, from
        // the copies swapped out above.
        if (n.listener) kernel_.registry().removeListener(n.listener);
        if (n.interestEntry) n.interestEntry->removeInterestHandler(n.interest);
    }
}

void RegistryServer::addOperation(std::string op, Operation operation)
{
    std::lock_guard lock(mutex_);
    // An operation with the same name is replaced. Built-in names are matched first in dispatch,
    // so an extra operation with a built-in name never runs.
    extraOperations_[std::move(op)] = std::move(operation);
}

void RegistryServer::refuseNextUsbOpens(unsigned count)
{
    std::lock_guard lock(mutex_);
    // The count is set, not added to; a count of 0 cancels the refusals still pending.
    refusedOpensLeft_ = count;
}

Ref<Dictionary> RegistryServer::handle(Connection& c, const Dictionary& request)
{
    Ref<Dictionary> answer;
    // waitHere makes mouse work run through runSync, so answer is filled before this returns.
    dispatch(c, request, true, [&answer](const Ref<Dictionary>& reply) { answer = reply; });
    return answer;
}

void RegistryServer::handle(Connection& c, const Dictionary& request, Replier replier)
{
    dispatch(c, request, false, replier);
}

void RegistryServer::dispatch(Connection& c, const Dictionary& request, bool waitHere, const Replier& replier)
{
    auto reply = make<Dictionary>();
    // The sequence number is echoed back as an int64.
    if (auto* seq = request.getAs<OSNumber>("seq")) reply->set("seq", number(seq->int64Value()));
    auto* opString = request.getAs<OSString>("op");
    // A missing or non-string "op" becomes the empty string, which reaches only the extra
    // operations.
    const std::string op = opString ? opString->value() : std::string();
    IOReturn status = kIOReturnUnsupported;
    MouseWork mouse;
    // The policy is checked before any operation, ping included.
    if (policy_ && !policy_->allows(c.peerUid, op)) status = kIOReturnNotPrivileged;
    else if (op == "ping") status = kIOReturnSuccess;
    else if (op == "match") status = match(c, request, *reply);
    else if (op == "retain") status = retainOrRelease(c, request, true);
    else if (op == "release") status = retainOrRelease(c, request, false);
    else if (op == "properties") status = properties(c, request, *reply);
    else if (op == "setProperties") status = setProperties(c, request, mouse);
    else if (op == "addMatchingNotification") status = addMatchingNotification(c, request, *reply);
    else if (op == "addInterestNotification") status = addInterestNotification(c, request, *reply);
    else if (op == "removeNotification") status = removeNotification(c, request);
    else if (op == "usbOpen") status = usbOpen(c, request);
    else if (op == "usbClose") status = usbClose(c, request);
    else if (op == "usbRequest") status = usbRequest(c, request, mouse);
    else if (op == "serviceOpen") {
        auto entry = u32Field(request, "handle") ? c.lookup(*u32Field(request, "handle")) : nullptr;
        auto hid = core::dynamicCast<IOHIDSystem>(entry);
        if (!entry) {
            status = kIOReturnBadArgument;
        } else if (!hid || u32Field(request, "type") != 1u) {
            // The "type" must be exactly 1; an absent type also compares unequal and is refused.
            status = kIOReturnUnsupported;
        } else {
            std::lock_guard lock(c.mutex);
            // Connect ids come from their own counter, starting at 0x2001.
            const std::uint32_t id = c.nextConnect++;
            c.hidConnects[id] = hid;
            reply->set("connect", number(id));
            status = kIOReturnSuccess;
        }
    } else if (op == "serviceClose") {
        std::lock_guard lock(c.mutex);
        auto id = u32Field(request, "connect");
        // erase returns how many entries it removed; 0 means an unknown connect.
        status = id && c.hidConnects.erase(*id) ? kIOReturnSuccess : kIOReturnBadArgument;
    } else if (op == "hidPostEvent") status = hidPostEvent(c, request);
    else if (op == "hidGetAcceleration") status = hidAcceleration(c, request, *reply, false);
    else if (op == "hidSetAcceleration") status = hidAcceleration(c, request, *reply, true);
    else {
        // The operation is copied under mutex_ and called after the lock is released, so it does
        // not run under the server lock.
        Operation extra;
        {
            std::lock_guard lock(mutex_);
            auto it = extraOperations_.find(op);
            if (it != extraOperations_.end()) extra = it->second;
        }
        if (extra) status = extra(c, request, *reply);
    }
    // When an operation filled MouseWork, the reply's status is the work's result, not the status
    // set above. The reply is captured by reference-counted pointer, so it outlives dispatch.
    if (mouse.work) {
        auto finish = [reply, work = std::move(mouse.work), replier] {
            reply->set("status", number(work(*reply)));
            replier(reply);
        };
        if (waitHere) {
            // For usbRequest, runSync runs the work on the calling thread; for setProperties it
            // uses the entry's runAction.
            mouse.runSync(finish);
        } else {
            // On this path the reply is sent from wherever the queue runs the work, possibly after
            // dispatch has returned.
            mouse.runAsync(std::move(finish));
        }
        return;
    }
    reply->set("status", number(status));
    replier(reply);
}

IOReturn RegistryServer::match(Connection& c, const Dictionary& request, Dictionary& reply)
{
    auto* matching = request.getAs<Dictionary>("matching");
    if (!matching) return kIOReturnBadArgument;
    // Each matched entry gives the client one new reference.
    reply.set("handles", handleArray(c, kernel_.registry().copyMatchingServices(*matching)));
    return kIOReturnSuccess;
}

IOReturn RegistryServer::retainOrRelease(Connection& c, const Dictionary& request, bool retain)
{
    auto handle = u32Field(request, "handle");
    if (!handle) return kIOReturnBadArgument;
    std::lock_guard lock(c.mutex);
    auto it = c.handles.find(*handle);
    if (it == c.handles.end()) return kIOReturnBadArgument;
    if (retain) {
        ++it->second.count;
    } else if (--it->second.count == 0) {
        // When the last reference is released, both maps forget the entry, which drops the Ref the
        // client held.
        c.handleOf.erase(it->second.entry.get());
        c.handles.erase(it);
    }
    return kIOReturnSuccess;
}

IOReturn RegistryServer::properties(Connection& c, const Dictionary& request, Dictionary& reply)
{
    auto entry = u32Field(request, "handle") ? c.lookup(*u32Field(request, "handle")) : nullptr;
    if (!entry) return kIOReturnBadArgument;
    reply.set("properties", entry->copyProperties());
    return kIOReturnSuccess;
}

IOReturn RegistryServer::setProperties(Connection& c, const Dictionary& request, MouseWork& mouse)
{
    auto entry = u32Field(request, "handle") ? c.lookup(*u32Field(request, "handle")) : nullptr;
    if (!entry) return kIOReturnBadArgument;
    // The properties are retained so they outlive the request dictionary when the work runs later
    // on the entry's queue.
    Ref<OSObject> properties = Ref<OSObject>::retain(request.get("properties"));
    // Serialised with the driver's report handling; done before the reply is sent.
    mouse.work = [entry, properties](Dictionary&) { return entry->setProperties(properties.get()); };
    mouse.runAsync = [entry](std::function<void()> action) { entry->runActionAsync(std::move(action)); };
    // For an IOUSBHIDDriver, runAction and runActionAsync go through its serial work queue, so the
    // property set never overlaps its report handling.
    mouse.runSync = [entry](const std::function<void()>& action) { entry->runAction(action); };
    return kIOReturnSuccess;
}

IOReturn RegistryServer::addMatchingNotification(Connection& c, const Dictionary& request, Dictionary& reply)
{
    auto* type = request.getAs<OSString>("type");
    auto* matching = request.getAs<Dictionary>("matching");
    if (!type || !matching) return kIOReturnBadArgument;
    IORegistry::Notification kind;
    const char* eventName;
    if (type->value() == "IOServiceFirstMatch") {
        kind = IORegistry::Notification::FirstMatch;
        eventName = "matched";
    } else if (type->value() == "IOServiceTerminate") {
        kind = IORegistry::Notification::Terminate;
        eventName = "terminated";
    } else {
        return kIOReturnUnsupported;
    }

    std::uint32_t id;
    {
        std::lock_guard lock(c.mutex);
        // Matching and interest notifications share one counter, starting at 1.
        id = c.nextNotification++;
    }
    // Events may come from any thread, also after the client has gone: they hold the
    // connection weakly.
    std::weak_ptr<Connection> weak = c.weak_from_this();
    // Each event grants the entry, so every event adds a reference the client must release.
    IORegistry::Listener send = [weak, id, eventName](IOService* entry) {
        auto connection = weak.lock();
        if (!connection) return;
        auto event = make<Dictionary>();
        event->set("event", make<OSString>(eventName));
        event->set("notification", number(id));
        auto handles = make<core::Array>();
        handles->append(number(connection->grant(entry)));
        event->set("handles", handles);
        connection->send(event);
    };
    // A first-match notification starts with the entries already there, taken as it is armed:
    // an entry appearing meanwhile is in the reply or in an event, not both and not neither.
    std::vector<Ref<IOService>> existing;
    // Only the first-match form reports existing entries. For terminate notifications existing
    // stays empty, and the reply carries an empty handle array.
    auto listener = kind == IORegistry::Notification::FirstMatch
                        ? kernel_.registry().addListener(Ref<Dictionary>::retain(matching), std::move(send), existing)
                        : kernel_.registry().addListener(kind, Ref<Dictionary>::retain(matching), std::move(send));
    {
        std::lock_guard lock(c.mutex);
        c.notifications[id].listener = listener;
    }
    reply.set("notification", number(id));
    reply.set("handles", handleArray(c, existing));
    return kIOReturnSuccess;
}

IOReturn RegistryServer::addInterestNotification(Connection& c, const Dictionary& request, Dictionary& reply)
{
    auto handle = u32Field(request, "handle");
    auto entry = handle ? c.lookup(*handle) : nullptr;
    if (!entry) return kIOReturnBadArgument;
    auto* type = request.getAs<OSString>("type");
    // Only general-interest notifications are served; any other type is kIOReturnUnsupported.
    if (!type || type->value() != "IOGeneralInterest") return kIOReturnUnsupported;

    std::uint32_t id;
    {
        std::lock_guard lock(c.mutex);
        id = c.nextNotification++;
    }
    std::weak_ptr<Connection> weak = c.weak_from_this();
    const std::uint32_t serviceHandle = *handle;
    // The driver's messages tell what the mouse's user presses: only for those who may act.
    const AccessPolicy* policy = policy_;
    auto token = entry->addInterestHandler([weak, id, serviceHandle, policy](IOService*, UInt32 message, void*) {
        auto connection = weak.lock();
        // The policy is checked at each message, so a client whose user loses the right stops
        // hearing messages without removing the notification.
        if (!connection || (policy && !policy->mayActNow(connection->peerUid))) return;
        auto event = make<Dictionary>();
        event->set("event", make<OSString>("interest"));
        event->set("notification", number(id));
        event->set("handle", number(serviceHandle));
        event->set("message", number(message));
        connection->send(event);
    });
    {
        std::lock_guard lock(c.mutex);
        auto& n = c.notifications[id];
        n.interestEntry = entry;
        n.interest = token;
    }
    reply.set("notification", number(id));
    return kIOReturnSuccess;
}

IOReturn RegistryServer::removeNotification(Connection& c, const Dictionary& request)
{
    auto id = u32Field(request, "notification");
    if (!id) return kIOReturnBadArgument;
    Connection::Notification n;
    {
        std::lock_guard lock(c.mutex);
        auto it = c.notifications.find(*id);
        if (it == c.notifications.end()) return kIOReturnBadArgument;
        // The notification is copied out and erased under the client's lock, and its listener is
        // removed after the lock is released.
        n = it->second;
        c.notifications.erase(it);
    }
    if (n.listener) kernel_.registry().removeListener(n.listener);
    if (n.interestEntry) n.interestEntry->removeInterestHandler(n.interest);
    return kIOReturnSuccess;
}

IOReturn RegistryServer::usbOpen(Connection& c, const Dictionary& request)
{
    auto entry = u32Field(request, "handle") ? c.lookup(*u32Field(request, "handle")) : nullptr;
    if (!entry) return kIOReturnBadArgument;
    if (!OSDynamicCast(IOUSBDevice, entry.get())) return kIOReturnUnsupported;
    {
        std::lock_guard lock(mutex_);
        // Each pending refusal is spent by one open that gets this far, even an open by the
        // device's current owner.
        if (refusedOpensLeft_ > 0) {
            --refusedOpensLeft_;
            return kIOReturnExclusiveAccess;
        }
        auto owner = usbOwners_.find(entry.get());
        // Opening again by the owner succeeds; an open by any other client is
        // kIOReturnExclusiveAccess.
        if (owner != usbOwners_.end()) return owner->second == &c ? kIOReturnSuccess : kIOReturnExclusiveAccess;
        usbOwners_[entry.get()] = &c;
    }
    std::lock_guard lock(c.mutex);
    // openUsb keeps a reference to the device until close, disconnect or a policy release.
    c.openUsb[entry.get()] = entry;
    return kIOReturnSuccess;
}

void RegistryServer::closeUsb(Connection& c, IOService* device)
{
    {
        std::lock_guard lock(mutex_);
        auto owner = usbOwners_.find(device);
        if (owner != usbOwners_.end() && owner->second == &c) usbOwners_.erase(owner);
    }
    std::lock_guard lock(c.mutex);
    c.openUsb.erase(device);
}

IOReturn RegistryServer::usbClose(Connection& c, const Dictionary& request)
{
    auto entry = u32Field(request, "handle") ? c.lookup(*u32Field(request, "handle")) : nullptr;
    if (!entry) return kIOReturnBadArgument;
    {
        std::lock_guard lock(mutex_);
        auto owner = usbOwners_.find(entry.get());
        // Closing a device this client did not open is kIOReturnNotOpen.
        if (owner == usbOwners_.end() || owner->second != &c) return kIOReturnNotOpen;
    }
    closeUsb(c, entry.get());
    return kIOReturnSuccess;
}

IOReturn RegistryServer::usbRequest(Connection& c, const Dictionary& request, MouseWork& mouse)
{
    auto entry = u32Field(request, "handle") ? c.lookup(*u32Field(request, "handle")) : nullptr;
    auto* device = OSDynamicCast(IOUSBDevice, entry.get());
    if (!device) return kIOReturnBadArgument;
    {
        std::lock_guard lock(mutex_);
        auto owner = usbOwners_.find(device);
        // Only the connection that opened the device may send it requests.
        if (owner == usbOwners_.end() || owner->second != &c) return kIOReturnNotOpen;
    }
    auto requestType = u32Field(request, "requestType");
    auto requestCode = u32Field(request, "request");
    auto value = u32Field(request, "value");
    auto index = u32Field(request, "index");
    auto length = u32Field(request, "length");
    // The bounds follow the USB setup packet: bmRequestType and bRequest are one byte each, and
    // wValue, wIndex and wLength are two bytes each. A length of 70000 is refused.
    if (!requestType || !requestCode || !value || !index || !length || *requestType > 0xFF || *requestCode > 0xFF ||
        *value > 0xFFFF || *index > 0xFFFF || *length > 0xFFFF) {
        return kIOReturnBadArgument;
    }
    std::vector<std::uint8_t> buffer(*length);
    // Bit 7 of bmRequestType gives the direction. 0x21 has it clear and sends "data" to the
    // device; 0xA1 has it set and reads into the buffer.
    const bool hostToDevice = (*requestType & 0x80) == 0;
    if (hostToDevice) {
        auto* data = request.getAs<OSData>("data");
        // A host-to-device request needs exactly length bytes of data. For device-to-host requests
        // "data" is ignored and the buffer starts zero-filled.
        if (!data || data->size() != *length) return kIOReturnBadArgument;
        std::copy(data->bytes().begin(), data->bytes().end(), buffer.begin());
    }
    IOUSBDevRequest block;
    block.bmRequestType = static_cast<UInt8>(*requestType);
    block.bRequest = static_cast<UInt8>(*requestCode);
    block.wValue = static_cast<UInt16>(*value);
    block.wIndex = static_cast<UInt16>(*index);
    block.wLength = static_cast<UInt16>(*length);
    // The device's request queue holds no reference to it (it stops the queue before it goes);
    // the synchronous path keeps `entry` for the call.
    mouse.work = [device, block, buffer = std::move(buffer), hostToDevice](Dictionary& reply) mutable {
        // A zero-length request passes a null pData.
        block.pData = buffer.empty() ? nullptr : buffer.data();
        const IOReturn status = device->DeviceRequest(&block, 5000, 0, nullptr);
        // The data is cut to the bytes actually returned. With length 18 and wLenDone 8, the reply
        // carries 8 bytes; min keeps a larger wLenDone from growing the buffer.
        if (!hostToDevice) buffer.resize(std::min<std::size_t>(block.wLenDone, buffer.size()));
        reply.set("lengthDone", number(block.wLenDone));
        if (!hostToDevice) reply.set("data", make<OSData>(std::move(buffer)));
        return status;
    };
    // The asynchronous path runs on the device's request queue, so the caller does not wait on a
    // slow device.
    mouse.runAsync = [device](std::function<void()> work) { device->runRequestAsync(std::move(work)); };
    // The synchronous path runs on the caller's thread, and capturing entry keeps the device
    // referenced for the call.
    mouse.runSync = [entry](const std::function<void()>& work) { work(); };
    return kIOReturnSuccess;
}

// The HID system behind the request's "connect", if this client opened it.
static Ref<IOHIDSystem> hidConnectOf(RegistryServer::Connection& c, const Dictionary& request)
{
    std::lock_guard lock(c.mutex);
    auto id = u32Field(request, "connect");
    auto it = id ? c.hidConnects.find(*id) : c.hidConnects.end();
    return it == c.hidConnects.end() ? nullptr : it->second;
}

IOReturn RegistryServer::hidPostEvent(Connection& c, const Dictionary& request)
{
    auto kind = u32Field(request, "kind");
    // Kinds are accepted numerically from 0 up to SystemDefined; any higher value is refused.
    if (!kind || *kind > static_cast<std::uint32_t>(HidEvent::Kind::SystemDefined)) return kIOReturnBadArgument;
    HidEvent event;
    event.kind = static_cast<HidEvent::Kind>(*kind);
    // Optional fields default to 0 and are masked: keyCode to 8 bits and subType to 16, so keyCode
    // 0x1FF becomes 0xFF.
    event.keyCode = static_cast<int>(u32Field(request, "keyCode").value_or(0) & 0xFF);
    event.repeat = u32Field(request, "repeat").value_or(0) != 0;
    event.flags = u32Field(request, "flags").value_or(0);
    event.subType = static_cast<int>(u32Field(request, "subType").value_or(0) & 0xFFFF);
    event.data = u32Field(request, "data").value_or(0);
    // Posted under the client's lock, so that a disconnect on another thread comes wholly before
    // (the connect is gone) or after (it releases what this event holds).
    std::lock_guard lock(c.mutex);
    // Again under the lock: the active user may have changed since the request was let in.
    if (policy_ && !policy_->mayActNow(c.peerUid)) return kIOReturnNotPrivileged;
    auto id = u32Field(request, "connect");
    auto it = id ? c.hidConnects.find(*id) : c.hidConnects.end();
    if (it == c.hidConnects.end()) return kIOReturnBadArgument;
    IOHIDSystem* hid = it->second.get();
    // The HID system is recorded with a reference, so letGo can later call forgetPoster on it.
    if (!c.postedTo.contains(hid)) c.postedTo.emplace(hid, it->second);
    hid->postEvent(event, &c);
    return kIOReturnSuccess;
}

IOReturn RegistryServer::hidAcceleration(Connection& c, const Dictionary& request, Dictionary& reply, bool set)
{
    auto hid = hidConnectOf(c, request);
    if (!hid) return kIOReturnBadArgument;
    auto* key = request.getAs<OSString>("key");
    // Only the mouse acceleration key is served.
    if (!key || key->value() != kIOHIDMouseAccelerationKey) return kIOReturnBadArgument;
    if (set) {
        auto* value = request.getAs<OSNumber>("value");
        if (!value) return kIOReturnBadArgument;
        // The value is stored as a float64, whatever kind of number the client sent.
        hid->setParameter(kIOHIDMouseAccelerationKey, OSNumber::float64(value->doubleValue()).get());
        return kIOReturnSuccess;
    }
    auto parameters = hid->copyProperty(kIOHIDParametersKey);
    auto* dictionary = OSDynamicCast(OSDictionary, parameters.get());
    auto* value = dictionary ? dictionary->getAs<OSNumber>(kIOHIDMouseAccelerationKey) : nullptr;
    // A missing parameters dictionary or a missing key yields 0.0 with success.
    reply.set("value", OSNumber::float64(value ? value->doubleValue() : 0.0));
    return kIOReturnSuccess;
}

} // namespace sc::iokit
