/*
 * Keeps this program's registry objects and forwards requests to the daemon or an in-process
 * server. call adds the op to the fields and returns the reply with its status. Iterators,
 * notifications and connections live in locals_ under handles from 0x40000000 up, and
 * byNotification_ maps the registry's notification numbers to them. Events come on the transport's
 * thread through onEvent, are matched to a local and posted to its queue; events that beat their
 * registration's reply wait in early_ until insert adopts them.
 */
#include "RegistryClient.h"

#include "SocketTransport.h"
#include "platform/core/KernelValues.h"
#include "platform/iokit/ProtocolFields.h"

#include <cstdio>
#include <limits>
#include <vector>

namespace sc::iokit {

using core::Dictionary;
using core::make;
using core::Ref;

namespace {

// Registry handles of an array; a malformed element is skipped.
std::deque<io_object_t> handlesOf(const core::Array* array)
{
    std::deque<io_object_t> out;
    if (!array) return out;
    for (const auto& element : array->elements()) {
        auto* n = OSDynamicCast(OSNumber, element.get());
        // Only numbers below 0x40000000 count as registry handles, since handles from there up
        // name local objects; zero, negatives and floats are dropped too. For example, 7 is kept
        // and 0x40000001 is skipped.
        if (n && !n->isFloat() && n->int64Value() > 0 && n->int64Value() < 0x40000000) {
            out.push_back(n->unsigned32BitValue());
        }
    }
    return out;
}

} // namespace

RegistryClient& RegistryClient::shared()
{
    static RegistryClient client;
    return client;
}

void RegistryClient::setTransport(std::shared_ptr<RegistryTransport> transport)
{
    if (transport) {
        RegistryTransport* source = transport.get();
        // The handler captures the transport it was set on, so an event arriving after a later
        // setTransport is dropped rather than matched against the new transport's notification
        // numbers.
        transport->setEventHandler([this, source](const Ref<Dictionary>& event) {
            {
                std::lock_guard lock(mutex_);
                if (transport_.get() != source) return; // an event of a transport we have left
            }
            onEvent(event);
        });
    }
    // The old transport and locals are moved out and dropped after the lock is released.
    // Destroying a SocketTransport joins its reader, whose event handler takes mutex_, so that
    // must not happen under the lock.
    std::shared_ptr<RegistryTransport> old;
    std::map<io_object_t, Local> oldLocals;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(transport_, std::move(transport));
        oldLocals.swap(locals_);
        byNotification_.clear();
        early_.clear();
    }
}

std::shared_ptr<RegistryTransport> RegistryClient::transport()
{
    {
        std::lock_guard lock(mutex_);
        auto* socket = dynamic_cast<SocketTransport*>(transport_.get());
        // A socket transport is reused only while connected; an in-process one is reused always.
        if (transport_ && (!socket || socket->connected())) return transport_;
    }
    // No registry yet, or the daemon went away: try (again) to reach it.
    auto socket = std::make_shared<SocketTransport>(SocketTransport::defaultPath());
    if (!socket->connected()) {
        // Each call without a live transport retries the connection, but only the first failure in
        // the process is printed.
        static std::once_flag reported;
        std::call_once(reported, [&] { std::fprintf(stderr, "swiftcrest: %s\n", socket->error().c_str()); });
        return nullptr;
    }
    setTransport(socket);
    return socket;
}

Ref<Dictionary> RegistryClient::call(const char* op, Fields fields, IOReturn& status)
{
    auto link = transport();
    if (!link) {
        status = kIOReturnNotResponding;
        return nullptr;
    }
    auto request = make<Dictionary>();
    request->set("op", make<OSString>(op));
    for (const auto& [key, value] : fields) {
        // Null values are left out, so a caller can pass an absent optional field as null.
        if (value) request->set(key, value);
    }
    auto reply = link->call(*request);
    // A reply without a numeric status is treated like no reply at all.
    auto* code = reply ? reply->getAs<OSNumber>("status") : nullptr;
    if (!code) {
        status = kIOReturnNotResponding;
        return nullptr;
    }
    status = code->int32Value();
    return reply;
}

IOReturn RegistryClient::call(const char* op, Fields fields)
{
    IOReturn status;
    call(op, fields, status);
    return status;
}

io_object_t RegistryClient::insert(Local local)
{
    // Handles count up from 0x40000000 and are never reused; the caller holds mutex_.
    const io_object_t handle = nextLocal_++;
    const std::uint32_t notification = local.notification;
    locals_.emplace(handle, std::move(local));
    if (notification) {
        byNotification_[notification] = handle;
        // Events that overtook the registration's reply.
        auto early = early_.extract(notification);
        if (!early.empty()) {
            // deliver runs with mutex_ held, as it requires; a matching notification not yet armed
            // only gains the handles, without a callback.
            for (const auto& event : early.mapped()) deliver(handle, *event);
        }
    }
    return handle;
}

io_iterator_t RegistryClient::makeIterator(const core::Array* handles)
{
    Local local;
    local.entries = handlesOf(handles);
    std::lock_guard lock(mutex_);
    return insert(std::move(local));
}

io_object_t RegistryClient::next(io_iterator_t iterator)
{
    std::lock_guard lock(mutex_);
    auto it = locals_.find(iterator);
    // Also returns IO_OBJECT_NULL for a handle that is gone or is not an iterator.
    if (it == locals_.end() || it->second.kind != Local::Kind::Iterator) return IO_OBJECT_NULL;
    auto& local = it->second;
    if (local.entries.empty()) {
        local.armed = true; // drained: the next arrival calls back
        return IO_OBJECT_NULL;
    }
    const io_object_t entry = local.entries.front();
    local.entries.pop_front();
    return entry;
}

IOReturn RegistryClient::registerNotification(const char* op, Fields fields, Local local, io_object_t& handle)
{
    {
        std::lock_guard lock(mutex_);
        // Counted before the request goes out, so onEvent holds any event that arrives before this
        // registration is inserted.
        ++registering_;
    }
    IOReturn status;
    auto reply = call(op, fields, status);
    auto id = reply ? u32Field(*reply, "notification") : std::nullopt;
    // A success reply lacking a notification number becomes an error, so no local is kept for it.
    if (status == kIOReturnSuccess && !id) status = kIOReturnError;
    if (status == kIOReturnSuccess && local.kind == Local::Kind::Iterator) {
        // The handles already matching seed the iterator. It starts unarmed, so no callback comes
        // until next has drained it.
        local.entries = handlesOf(reply->getAs<OSArray>("handles"));
    }
    std::lock_guard lock(mutex_);
    if (status == kIOReturnSuccess) {
        local.notification = *id;
        handle = insert(std::move(local));
    }
    // Reached on failure too, so a failed registration still lowers the count.
    if (--registering_ == 0) early_.clear();
    return status;
}

IOReturn RegistryClient::addMatchingNotification(const char* type, Ref<Dictionary> matching,
                                                 std::shared_ptr<NotificationQueue> queue,
                                                 IOServiceMatchingCallback callback, void* refCon,
                                                 io_iterator_t& notification)
{
    Local local;
    local.queue = std::move(queue);
    local.matchingCallback = callback;
    local.refCon = refCon;
    return registerNotification("addMatchingNotification",
                                {{"type", make<OSString>(type)}, {"matching", std::move(matching)}}, std::move(local),
                                notification);
}

IOReturn RegistryClient::addInterestNotification(io_service_t service, const char* type,
                                                 std::shared_ptr<NotificationQueue> queue,
                                                 IOServiceInterestCallback callback, void* refCon,
                                                 io_object_t& notification)
{
    Local local;
    local.kind = Local::Kind::Interest;
    local.queue = std::move(queue);
    local.interestCallback = callback;
    local.refCon = refCon;
    return registerNotification("addInterestNotification",
                                {{"handle", OSNumber::int64(service)}, {"type", make<OSString>(type)}},
                                std::move(local), notification);
}

io_connect_t RegistryClient::addConnect(std::uint32_t connect)
{
    Local local;
    local.kind = Local::Kind::Connect;
    local.connect = connect;
    std::lock_guard lock(mutex_);
    return insert(std::move(local));
}

std::optional<std::uint32_t> RegistryClient::connectOf(io_connect_t connect)
{
    std::lock_guard lock(mutex_);
    auto it = locals_.find(connect);
    if (it == locals_.end() || it->second.kind != Local::Kind::Connect) return std::nullopt;
    return it->second.connect;
}

IOReturn RegistryClient::retainLocal(io_object_t object)
{
    std::lock_guard lock(mutex_);
    auto it = locals_.find(object);
    if (it == locals_.end()) return kIOReturnBadArgument;
    ++it->second.refs;
    return kIOReturnSuccess;
}

IOReturn RegistryClient::releaseLocal(io_object_t object)
{
    Local gone;
    {
        std::lock_guard lock(mutex_);
        auto it = locals_.find(object);
        if (it == locals_.end()) return kIOReturnBadArgument;
        // Each retainLocal needs its own releaseLocal; only the last one removes the object.
        if (--it->second.refs > 0) return kIOReturnSuccess;
        gone = std::move(it->second);
        locals_.erase(it);
        if (gone.notification) byNotification_.erase(gone.notification);
    }
    // The registry forgets what only this object held.
    if (gone.notification) call("removeNotification", {{"notification", OSNumber::int64(gone.notification)}});
    // These registry calls run after the lock is released because call blocks for the reply.
    // Registry handles never taken from an iterator are released one by one.
    if (gone.kind == Local::Kind::Connect) call("serviceClose", {{"connect", OSNumber::int64(gone.connect)}});
    for (io_object_t entry : gone.entries) call("release", {{"handle", OSNumber::int64(entry)}});
    return kIOReturnSuccess;
}

void RegistryClient::onEvent(const Ref<Dictionary>& event)
{
    // Events without a notification number are ignored.
    auto notification = u32Field(*event, "notification");
    if (!notification) return;
    std::lock_guard lock(mutex_);
    auto found = byNotification_.find(*notification);
    if (found != byNotification_.end()) {
        deliver(found->second, *event);
    } else if (registering_ > 0) {
        early_[*notification].push_back(event); // perhaps a registration's reply is still on the way
    }
    // Otherwise it was ended meanwhile; its handles go with the connection.
}

void RegistryClient::deliver(io_object_t handle, const Dictionary& event)
{
    // at() rather than find(): releaseLocal erases a local and its byNotification_ entry under one
    // lock.
    auto& local = locals_.at(handle);
    auto* kind = event.getAs<OSString>("event");
    // An iterator made by makeIterator has no queue, so it never gets callbacks.
    if (!local.queue || !kind) return;
    if (kind->value() == "interest" && local.interestCallback) {
        auto service = u32Field(event, "handle");
        auto message = u32Field(event, "message");
        if (!service || !message) return;
        local.queue->post([callback = local.interestCallback, refCon = local.refCon, service = *service,
                           message = *message] { callback(refCon, service, message, nullptr); });
    } else if ((kind->value() == "matched" || kind->value() == "terminated") && local.matchingCallback) {
        // New handles are appended whether or not a callback is due, so next returns them in
        // arrival order.
        for (io_object_t entry : handlesOf(event.getAs<OSArray>("handles"))) local.entries.push_back(entry);
        // One callback per drain: two matched events before the program calls next give one
        // callback and both handles, and next arms it again once it finds the iterator empty.
        if (!local.armed) return;
        local.armed = false;
        local.queue->post([callback = local.matchingCallback, refCon = local.refCon, iterator = handle] {
            callback(refCon, iterator);
        });
    }
}

} // namespace sc::iokit
