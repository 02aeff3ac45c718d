#pragma once

#include "IOKitLib.h"
#include "NotificationPort.h"
#include "RegistryTransport.h"

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <utility>

namespace sc::iokit {

// This program's side of the registry: the transport, and the objects that live only here
// (iterators, notifications, service connections) named by handles of their own range, so that
// a handle says by itself whether the registry or this program holds the object.
class RegistryClient {
public:
    static RegistryClient& shared();

    void setTransport(std::shared_ptr<RegistryTransport> transport);

    using Fields = std::initializer_list<std::pair<const char*, core::Ref<core::Object>>>;
    // The reply, or null when the registry cannot be reached; `status` is the reply's status.
    core::Ref<core::Dictionary> call(const char* op, Fields fields, IOReturn& status);
    IOReturn call(const char* op, Fields fields);

    static bool isLocal(io_object_t object) noexcept { return object >= kFirstLocalHandle; }

    // Iterators.
    io_iterator_t makeIterator(const core::Array* handles);
    io_object_t next(io_iterator_t iterator);

    // Notifications, registered with the registry and kept here under a local handle
    // (`notification`, set on success).
    IOReturn addMatchingNotification(const char* type, core::Ref<core::Dictionary> matching,
                                     std::shared_ptr<NotificationQueue> queue, IOServiceMatchingCallback callback,
                                     void* refCon, io_iterator_t& notification);
    IOReturn addInterestNotification(io_service_t service, const char* type, std::shared_ptr<NotificationQueue> queue,
                                     IOServiceInterestCallback callback, void* refCon, io_object_t& notification);

    // Connections to services: the registry's connection identifier behind a local handle.
    io_connect_t addConnect(std::uint32_t connect);
    std::optional<std::uint32_t> connectOf(io_connect_t connect);
    // When a local object's last reference goes, the registry forgets what it held.
    IOReturn retainLocal(io_object_t object);
    IOReturn releaseLocal(io_object_t object);

private:
    static constexpr io_object_t kFirstLocalHandle = 0x40000000;

    struct Local {
        enum class Kind { Iterator, Interest, Connect } kind = Kind::Iterator;
        unsigned refs = 1;
        std::deque<io_object_t> entries;  // Iterator: registry handles not yet taken
        std::uint32_t notification = 0;   // Iterator (of a notification), Interest
        std::uint32_t connect = 0;        // Connect
        std::shared_ptr<NotificationQueue> queue;
        IOServiceMatchingCallback matchingCallback = nullptr;
        IOServiceInterestCallback interestCallback = nullptr;
        void* refCon = nullptr;
        bool armed = false;
    };

    std::shared_ptr<RegistryTransport> transport();
    io_object_t insert(Local local); // with mutex_ held
    IOReturn registerNotification(const char* op, Fields fields, Local local, io_object_t& handle);
    void onEvent(const core::Ref<core::Dictionary>& event);
    void deliver(io_object_t handle, const core::Dictionary& event); // with mutex_ held

    std::mutex mutex_; // guards everything below
    std::shared_ptr<RegistryTransport> transport_;
    std::map<io_object_t, Local> locals_;
    std::map<std::uint32_t, io_object_t> byNotification_;
    // Events of notifications not known here. While a registration waits for its reply, any of
    // them may be its own, whatever their numbers; once none waits, what is left belonged to
    // notifications ended meanwhile.
    std::map<std::uint32_t, std::vector<core::Ref<core::Dictionary>>> early_;
    unsigned registering_ = 0;
    io_object_t nextLocal_ = kFirstLocalHandle;
};

} // namespace sc::iokit
