#pragma once

#include "IOService.h"

#include <cstdint>
#include <functional>
#include <vector>

inline constexpr const char* kIOProviderClassKey = "IOProviderClass";

// The registry: a root entry, every registered entry in registry order, matching by class name
// and property values, and notifications when matching entries appear or are terminated.
class IORegistry {
public:
    IORegistry();
    ~IORegistry();
    IORegistry(const IORegistry&) = delete;
    IORegistry& operator=(const IORegistry&) = delete;

    IOService* root() const noexcept { return root_.get(); }

    // Publishes an attached entry: it becomes findable and first-match listeners hear of it.
    void registerService(IOService* entry);
    // Stops and detaches the entry and, first, every client that has no other provider; each
    // terminated entry leaves the registry and terminate listeners hear of it.
    void terminate(IOService* entry);

    // {"IOProviderClass": class name} plus properties the entry must hold with equal values.
    static sc::core::Ref<OSDictionary> serviceMatching(const char* className);
    static bool matches(const IOService& entry, const OSDictionary& matching);
    std::vector<sc::core::Ref<IOService>> copyMatchingServices(const OSDictionary& matching) const;
    // The registered entry with this identifier, or null.
    sc::core::Ref<IOService> findEntry(std::uint64_t entryID) const;

    enum class Notification { FirstMatch, Terminate };
    using Listener = std::function<void(IOService* entry)>;
    using ListenerToken = std::uint64_t;
    ListenerToken addListener(Notification type, sc::core::Ref<OSDictionary> matching, Listener listener);
    // A first-match listener together with the entries already matching, taken at the same moment:
    // every entry is either among them or heard of later, never both, never neither.
    ListenerToken addListener(sc::core::Ref<OSDictionary> matching, Listener listener,
                              std::vector<sc::core::Ref<IOService>>& existing);
    void removeListener(ListenerToken token);

private:
    struct ListenerEntry {
        ListenerToken token;
        Notification type;
        sc::core::Ref<OSDictionary> matching;
        Listener listener;
    };
    void notify(Notification type, IOService* entry);
    // The listeners of `type` that `entry` matches. Called under the lock.
    std::vector<Listener> listenersFor(Notification type, IOService* entry) const;
    void terminateTree(IOService* entry, std::vector<sc::core::Ref<IOService>>& gone);

    sc::core::Ref<IOService> root_;
    mutable std::recursive_mutex mutex_;
    std::vector<sc::core::Ref<IOService>> entries_;
    std::vector<ListenerEntry> listeners_;
    ListenerToken nextToken_ = 1;
};
