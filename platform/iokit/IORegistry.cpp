/*
 * Keeps a flat list of registered entries and of notification listeners under one recursive mutex,
 * while provider and client links live in the entries themselves. registerService lists an entry
 * and runs the first-match listeners; terminate walks the client tree, stops and detaches each
 * entry, unlists them and runs the terminate listeners. Listeners are picked under the lock and
 * called after it is released.
 */
#include "IORegistry.h"

#include <algorithm>

using sc::core::Ref;

IORegistry::IORegistry() : root_(sc::core::make<IOService>()) {}

IORegistry::~IORegistry()
{
    // Break the provider/client references so every entry is freed.
    std::vector<Ref<IOService>> entries;
    {
        std::lock_guard lock(mutex_);
        // Entries and listeners are taken out under the lock; the detaching runs after it is
        // released.
        entries.swap(entries_);
        listeners_.clear();
    }
    for (const auto& entry : entries) {
        for (const auto& provider : entry->copyProviders()) entry->detach(provider.get());
    }
}

void IORegistry::registerService(IOService* entry)
{
    if (!entry) return;
    std::vector<Listener> due;
    {
        // Listed and its listeners chosen at one moment: a listener added with the entries
        // already there either finds this one among them or hears of it, not both.
        std::lock_guard lock(mutex_);
        auto ref = Ref<IOService>::retain(entry);
        // Registering an entry that is already listed does nothing: no second listing and no
        // notification.
        if (std::find(entries_.begin(), entries_.end(), ref) != entries_.end()) return;
        entries_.push_back(std::move(ref));
        due = listenersFor(Notification::FirstMatch, entry);
    }
    for (const auto& listener : due) listener(entry);
}

void IORegistry::terminateTree(IOService* entry, std::vector<Ref<IOService>>& gone)
{
    // Clients whose only provider is this entry are terminated first, depth first, so `gone` lists
    // clients before their providers; a client with another provider only loses its link to this
    // entry.
    for (const auto& client : entry->copyClients()) {
        if (client->copyProviders().size() == 1) terminateTree(client.get(), gone);
    }
    // stop runs once per provider, before any link is cut.
    for (const auto& provider : entry->copyProviders()) entry->stop(provider.get());
    for (const auto& client : entry->copyClients()) client->detach(entry);
    for (const auto& provider : entry->copyProviders()) entry->detach(provider.get());
    gone.push_back(Ref<IOService>::retain(entry));
}

void IORegistry::terminate(IOService* entry)
{
    // Null and the root are ignored.
    if (!entry || entry == root_.get()) return;
    // Stopping may wait for a driver's queued work, which may itself look things up here: the
    // registry lock is taken only to unlist the entries.
    std::vector<Ref<IOService>> gone;
    terminateTree(entry, gone);
    {
        std::lock_guard lock(mutex_);
        // The entries are unlisted in one locked pass; terminate listeners then hear of each in
        // the order terminateTree collected them, clients first.
        for (const auto& g : gone) std::erase(entries_, g);
    }
    for (const auto& g : gone) notify(Notification::Terminate, g.get());
}

Ref<OSDictionary> IORegistry::serviceMatching(const char* className)
{
    auto matching = sc::core::make<OSDictionary>();
    // A null class name is stored as an empty string.
    matching->set(kIOProviderClassKey, sc::core::make<OSString>(className ? className : ""));
    return matching;
}

bool IORegistry::matches(const IOService& entry, const OSDictionary& matching)
{
    // Every key must match: IOProviderClass through the class chain, any other key through an
    // equal property value; an empty dictionary matches every entry.
    for (const auto& [key, wanted] : matching.entries()) {
        if (key == kIOProviderClassKey) {
            auto* className = OSDynamicCast(OSString, wanted.get());
            if (!className || !entry.isKindOf(className->value())) return false;
        } else if (!sc::core::isEqual(entry.copyProperty(key.c_str()).get(), wanted.get())) {
            return false;
        }
    }
    return true;
}

std::vector<Ref<IOService>> IORegistry::copyMatchingServices(const OSDictionary& matching) const
{
    std::lock_guard lock(mutex_);
    std::vector<Ref<IOService>> found;
    for (const auto& entry : entries_) {
        if (matches(*entry, matching)) found.push_back(entry);
    }
    return found;
}

Ref<IOService> IORegistry::findEntry(std::uint64_t entryID) const
{
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
        if (entry->getRegistryEntryID() == entryID) return entry;
    }
    return nullptr;
}

IORegistry::ListenerToken IORegistry::addListener(Notification type, Ref<OSDictionary> matching, Listener listener)
{
    std::lock_guard lock(mutex_);
    // Tokens start at 1 and only grow, so no two listeners share one.
    const ListenerToken token = nextToken_++;
    listeners_.push_back({token, type, std::move(matching), std::move(listener)});
    return token;
}

IORegistry::ListenerToken IORegistry::addListener(Ref<OSDictionary> matching, Listener listener,
                                                 std::vector<Ref<IOService>>& existing)
{
    std::lock_guard lock(mutex_);
    // The recursive mutex lets this hold the lock across copyMatchingServices and the inner
    // addListener, which lock it again; registerService takes the same lock, so no entry is
    // registered between the snapshot and the new listener.
    existing = copyMatchingServices(*matching);
    return addListener(Notification::FirstMatch, std::move(matching), std::move(listener));
}

void IORegistry::removeListener(ListenerToken token)
{
    std::lock_guard lock(mutex_);
    // An unknown token removes nothing.
    std::erase_if(listeners_, [token](const ListenerEntry& l) { return l.token == token; });
}

void IORegistry::notify(Notification type, IOService* entry)
{
    // Listeners run outside the lock: one may register entries or remove itself.
    std::vector<Listener> due;
    {
        std::lock_guard lock(mutex_);
        due = listenersFor(type, entry);
    }
    for (const auto& listener : due) listener(entry);
}

std::vector<IORegistry::Listener> IORegistry::listenersFor(Notification type, IOService* entry) const
{
    std::vector<Listener> due;
    for (const auto& l : listeners_) {
        // A listener with null matching hears every entry of its type.
        if (l.type == type && (!l.matching || matches(*entry, *l.matching))) due.push_back(l.listener);
    }
    return due;
}
