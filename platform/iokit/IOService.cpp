/*
 * Implements a registry entry: a property table under its own mutex, provider and client lists
 * under one process-wide recursive topology lock, and interest handlers under a third mutex.
 * attach links both sides at once and refuses loops; detach unlinks both. The base entry's start,
 * stop, setProperties, runAction, runActionAsync and message accept, refuse or run at once, for
 * subclasses to override.
 */
#include "IOService.h"

#include <algorithm>
#include <atomic>

using sc::core::Ref;

namespace {
// One lock for the registry's topology: attach and detach change two entries at once.
std::recursive_mutex& topologyMutex()
{
    // A function-local static, built on first use.
    static std::recursive_mutex mutex;
    return mutex;
}
} // namespace

const OSMetaClass IOService::gMetaClass("IOService", nullptr, []() -> OSObject* { return new IOService; });

const OSMetaClass* IOService::getMetaClass() const { return &gMetaClass; }

namespace {
// Each new entry takes the next value, so no two entries in the process share an identifier.
std::atomic<std::uint64_t> nextEntryID{0x100000001};
}

IOService::IOService() : entryID_(nextEntryID.fetch_add(1)), properties_(sc::core::make<OSDictionary>()) {}

bool IOService::start(IOService*) { return true; }

void IOService::stop(IOService*) {}

IOService::~IOService() = default;

bool IOService::isProviderChainOf(const IOService* entry) const
{
    // Walks up every provider path; attach calls it with the topology lock held, so the lists do
    // not change during the walk.
    if (entry == this) return true;
    for (const auto& provider : providers_) {
        if (provider->isProviderChainOf(entry)) return true;
    }
    return false;
}

bool IOService::attach(IOService* provider)
{
    if (!provider) return false;
    std::lock_guard lock(topologyMutex());
    // A client may not become a provider of its own provider chain.
    if (provider->isProviderChainOf(this)) return false;
    // Attaching to a current provider again succeeds without adding a second link.
    if (std::find(providers_.begin(), providers_.end(), Ref<IOService>::retain(provider)) != providers_.end()) {
        return true;
    }
    // Both sides are linked under one lock, so no reader sees one list changed without the other.
    providers_.push_back(Ref<IOService>::retain(provider));
    provider->clients_.push_back(Ref<IOService>::retain(this));
    return true;
}

void IOService::detach(IOService* provider)
{
    if (!provider) return;
    std::lock_guard lock(topologyMutex());
    // Keep both alive until both lists are consistent.
    Ref<IOService> keepProvider = Ref<IOService>::retain(provider);
    Ref<IOService> keepSelf = Ref<IOService>::retain(this);
    // Detaching from an entry that is not a provider changes nothing.
    std::erase(providers_, keepProvider);
    std::erase(provider->clients_, keepSelf);
}

IOService* IOService::getProvider() const
{
    std::lock_guard lock(topologyMutex());
    // Returns a raw pointer without taking a reference.
    return providers_.empty() ? nullptr : providers_.front().get();
}

IOService* IOService::getClient() const
{
    std::lock_guard lock(topologyMutex());
    return clients_.empty() ? nullptr : clients_.front().get();
}

std::vector<Ref<IOService>> IOService::copyClients() const
{
    std::lock_guard lock(topologyMutex());
    // Returns a copy of the list holding its own references, so the caller can walk it while links
    // change.
    return clients_;
}

std::vector<Ref<IOService>> IOService::copyProviders() const
{
    std::lock_guard lock(topologyMutex());
    return providers_;
}

OSObject* IOService::getProperty(const char* key) const
{
    std::lock_guard lock(propertiesMutex_);
    // The pointer comes from the table without a reference; copyProperty retains it before the
    // lock is released.
    return properties_->get(key);
}

Ref<OSObject> IOService::copyProperty(const char* key) const
{
    std::lock_guard lock(propertiesMutex_);
    return Ref<OSObject>::retain(properties_->get(key));
}

bool IOService::setProperty(const char* key, OSObject* value)
{
    // A null key or value is refused with false and leaves the table as it was.
    if (!key || !value) return false;
    std::lock_guard lock(propertiesMutex_);
    properties_->set(key, Ref<OSObject>::retain(value));
    return true;
}

void IOService::removeProperty(const char* key)
{
    if (!key) return;
    std::lock_guard lock(propertiesMutex_);
    properties_->remove(key);
}

Ref<OSDictionary> IOService::copyProperties() const
{
    std::lock_guard lock(propertiesMutex_);
    return properties_->copy();
}

IOReturn IOService::setProperties(OSObject*) { return kIOReturnUnsupported; }

// With no queue of its own, the base entry runs both kinds of action on the caller's thread.
void IOService::runAction(const std::function<void()>& action) { action(); }

void IOService::runActionAsync(std::function<void()> action) { action(); }

IOService::InterestToken IOService::addInterestHandler(InterestHandler handler)
{
    std::lock_guard lock(interestMutex_);
    const InterestToken token = nextInterestToken_++;
    interestHandlers_.emplace_back(token, std::move(handler));
    return token;
}

void IOService::removeInterestHandler(InterestToken token)
{
    std::lock_guard lock(interestMutex_);
    std::erase_if(interestHandlers_, [token](const auto& entry) { return entry.first == token; });
}

IOReturn IOService::messageClients(UInt32 messageType, void* argument, IOByteCount)
{
    // Handlers run outside the lock, so one may remove itself.
    std::vector<InterestHandler> handlers;
    {
        std::lock_guard lock(interestMutex_);
        // Handlers are copied under the lock: one added during the calls waits for the next
        // message, and one removed during them still runs this time.
        for (const auto& entry : interestHandlers_) handlers.push_back(entry.second);
    }
    for (const auto& handler : handlers) handler(this, messageType, argument);
    // Always reports success; the argument size is not used.
    return kIOReturnSuccess;
}

IOReturn IOService::message(UInt32, IOService*, void*)
{
    return kIOReturnUnsupported;
}
