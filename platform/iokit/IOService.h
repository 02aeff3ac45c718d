#pragma once

#include "OSMetaClass.h"
#include "platform/core/BaseTypes.h"
#include "platform/core/Status.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// The system has woken from sleep: devices may have lost what they were told.
inline constexpr UInt32 kIOMessageSystemHasPoweredOn = 0xE0000300;

// A registry entry: a class chain, a property table, providers and clients in registry order,
// and the interest handlers that receive its client messages.
class IOService : public OSObject {
public:
    static const OSMetaClass gMetaClass;
    virtual const OSMetaClass* getMetaClass() const;

    IOService();

    // Unique for the life of the process; how user space names an entry.
    std::uint64_t getRegistryEntryID() const noexcept { return entryID_; }
    // True for this entry's class name and every super class's.
    bool isKindOf(std::string_view className) const { return getMetaClass()->isKindOf(className); }

    // Called when the entry's provider starts it; false refuses the provider.
    virtual bool start(IOService* provider);
    // Called when the entry is terminated, before it is detached.
    virtual void stop(IOService* provider);

    // Makes this entry a client of `provider`; refused when it would close a loop.
    bool attach(IOService* provider);
    void detach(IOService* provider);
    // The first provider or client in registry order, or null.
    IOService* getProvider() const;
    IOService* getClient() const;
    std::vector<sc::core::Ref<IOService>> copyClients() const;
    std::vector<sc::core::Ref<IOService>> copyProviders() const;

    // Property table. getProperty's result is only safe while nobody replaces the property;
    // copyProperty's reference stays valid.
    OSObject* getProperty(const char* key) const;
    sc::core::Ref<OSObject> copyProperty(const char* key) const;
    bool setProperty(const char* key, OSObject* value);
    void removeProperty(const char* key);
    // A shallow copy of the whole table.
    sc::core::Ref<OSDictionary> copyProperties() const;

    // A client's property set. The base entry accepts none.
    virtual IOReturn setProperties(OSObject* properties);

    // Runs `action` serialised with the entry's own work (a driver's report handling) and
    // returns when it has run. The base entry has no work of its own and runs it at once.
    virtual void runAction(const std::function<void()>& action);
    // Runs `action` like runAction but does not wait for it: a driver's action runs on its own
    // queue, so a caller that serves others (the daemon's poll thread) never waits on a mouse.
    // The base entry runs it at once.
    virtual void runActionAsync(std::function<void()> action);

    // Client messages: every interest handler gets (this entry, the message type, the argument).
    using InterestHandler = std::function<void(IOService* provider, UInt32 messageType, void* argument)>;
    using InterestToken = std::uint64_t;
    InterestToken addInterestHandler(InterestHandler handler);
    void removeInterestHandler(InterestToken token);
    IOReturn messageClients(UInt32 messageType, void* argument = nullptr, IOByteCount argumentSize = 0);

    // A message to this entry from the system or its provider (kIOMessageSystemHasPoweredOn).
    // The base entry takes none: kIOReturnUnsupported.
    virtual IOReturn message(UInt32 type, IOService* provider, void* argument = nullptr);

protected:
    ~IOService() override;

private:
    bool isProviderChainOf(const IOService* entry) const;

    const std::uint64_t entryID_;
    mutable std::mutex propertiesMutex_;
    sc::core::Ref<OSDictionary> properties_;
    // Topology is guarded by one registry-wide lock (see IOService.cpp).
    std::vector<sc::core::Ref<IOService>> providers_;
    std::vector<sc::core::Ref<IOService>> clients_;
    mutable std::mutex interestMutex_;
    std::vector<std::pair<InterestToken, InterestHandler>> interestHandlers_;
    InterestToken nextInterestToken_ = 1;
};
