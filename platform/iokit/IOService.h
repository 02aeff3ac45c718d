#pragma once

#include "OSMetaClass.h"
#include "platform/core/BaseTypes.h"
#include "platform/core/Status.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// A registry entry: a class chain, a property table, providers and clients in registry order,
// and the interest handlers that receive its client messages.
class IOService : public OSObject {
public:
    static const OSMetaClass gMetaClass;
    virtual const OSMetaClass* getMetaClass() const;

    IOService();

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

    // Client messages: every interest handler gets (this entry, the message type, the argument).
    using InterestHandler = std::function<void(IOService* provider, UInt32 messageType, void* argument)>;
    using InterestToken = std::uint64_t;
    InterestToken addInterestHandler(InterestHandler handler);
    void removeInterestHandler(InterestToken token);
    IOReturn messageClients(UInt32 messageType, void* argument = nullptr, IOByteCount argumentSize = 0);

protected:
    ~IOService() override;

private:
    bool isProviderChainOf(const IOService* entry) const;

    mutable std::mutex propertiesMutex_;
    sc::core::Ref<OSDictionary> properties_;
    // Topology is guarded by one registry-wide lock (see IOService.cpp).
    std::vector<sc::core::Ref<IOService>> providers_;
    std::vector<sc::core::Ref<IOService>> clients_;
    mutable std::mutex interestMutex_;
    std::vector<std::pair<InterestToken, InterestHandler>> interestHandlers_;
    InterestToken nextInterestToken_ = 1;
};
