/*
 * Implements the preference calls of the header on the shared PreferenceStore. Each call turns its
 * application ID, user and host into a domain address, opens that domain and acts on it while the
 * returned Access holds the store's lock, so every key of one call goes in under one lock. A null
 * or unrecognised argument is reported through reportPreferenceProblem, and the call then does
 * nothing or returns null. The App variants pass the current user and any host to the general
 * calls.
 */
#include "platform/prefs/PreferenceFunctions.h"

#include "platform/prefs/PreferenceFile.h"
#include "platform/prefs/PreferenceStore.h"

#include <optional>
#include <string>

using sc::prefs::PreferenceHost;
using sc::prefs::PreferenceStore;

namespace {

// The constants live as long as the process, as the platform's do; their text only serves
// messages and callers that compare by value.
CFStringRef makeConstant(const char* text)
{
    // Never released, so the three constants below stay valid for the whole process and isConstant
    // may dereference them.
    return new sc::core::String(text);
}

bool isConstant(CFStringRef given, CFStringRef constant)
{
    // Matches by identity first, then by text, so a caller's own string with the text
    // kCFPreferencesAnyHost counts as that constant. A null `given` matches nothing, so a null
    // host name is rejected by addressOf.
    return given == constant || (given && given->value() == constant->value());
}

struct DomainAddress {
    std::string domain;
    std::string user; // empty: the process's user
    PreferenceHost host = PreferenceHost::Any;
};

std::optional<DomainAddress> addressOf(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName)
{
    if (!applicationID) {
        sc::prefs::reportPreferenceProblem("a preference call named no domain");
        return std::nullopt;
    }
    DomainAddress address;
    address.domain = applicationID->value();
    if (!userName) {
        sc::prefs::reportPreferenceProblem("a preference call for " + address.domain + " named no user");
        return std::nullopt;
    }
    // The current user becomes an empty name, which the store reads as the process's user; any
    // other string is taken as a login name.
    if (!isConstant(userName, kCFPreferencesCurrentUser)) address.user = userName->value();
    if (isConstant(hostName, kCFPreferencesAnyHost)) {
        address.host = PreferenceHost::Any;
    } else if (isConstant(hostName, kCFPreferencesCurrentHost)) {
        address.host = PreferenceHost::Current;
    } else {
        sc::prefs::reportPreferenceProblem("a preference call for " + address.domain +
                                           " named a host other than any host or the current host");
        return std::nullopt;
    }
    return address;
}

// An empty Access when the address is rejected; the store reports a domain it cannot locate, so
// each failure path reports once.
PreferenceStore::Access openDomain(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName)
{
    auto address = addressOf(applicationID, userName, hostName);
    if (!address) return {};
    return PreferenceStore::shared().open(address->domain, address->user, address->host);
}

void setOne(PreferenceStore::Access& domain, CFStringRef key, CFPropertyListRef value)
{
    if (!key) {
        sc::prefs::reportPreferenceProblem("a preference was set without a key");
        return;
    }
    std::string error;
    // A null value removes the key; a failed set is reported with the domain's file and the
    // domain's error text.
    if (!domain->setValue(key->value(), value, error)) {
        sc::prefs::reportPreferenceProblem(domain->file().string() + ": \"" + key->value() + "\" not set: " + error);
    }
}

} // namespace

const CFStringRef kCFPreferencesCurrentUser = makeConstant("kCFPreferencesCurrentUser");
const CFStringRef kCFPreferencesAnyHost = makeConstant("kCFPreferencesAnyHost");
const CFStringRef kCFPreferencesCurrentHost = makeConstant("kCFPreferencesCurrentHost");

CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID, CFStringRef userName,
                                         CFStringRef hostName)
{
    // A null key returns null without opening the domain and without any report.
    if (!key) return nullptr;
    auto domain = openDomain(applicationID, userName, hostName);
    if (!domain) return nullptr;
    // detach hands the copied value's reference to the caller, who releases it.
    return domain->copyValue(key->value()).detach();
}

CFDictionaryRef CFPreferencesCopyMultiple(CFArrayRef keysToFetch, CFStringRef applicationID, CFStringRef userName,
                                          CFStringRef hostName)
{
    auto domain = openDomain(applicationID, userName, hostName);
    if (!domain) return nullptr;
    return domain->copyValues(keysToFetch).detach();
}

void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID, CFStringRef userName,
                           CFStringRef hostName)
{
    auto domain = openDomain(applicationID, userName, hostName);
    if (domain) setOne(domain, key, value);
}

void CFPreferencesSetMultiple(CFDictionaryRef keysToSet, CFArrayRef keysToRemove, CFStringRef applicationID,
                              CFStringRef userName, CFStringRef hostName)
{
    auto domain = openDomain(applicationID, userName, hostName);
    if (!domain) return;
    if (keysToSet) {
        std::string error;
        // Sets go in before removals, so a key both set here and named in keysToRemove ends up
        // removed.
        for (const auto& [key, value] : keysToSet->entries()) {
            if (!domain->setValue(key, value.get(), error)) {
                sc::prefs::reportPreferenceProblem(domain->file().string() + ": \"" + key + "\" not set: " + error);
            }
        }
    }
    if (keysToRemove) {
        for (const auto& element : keysToRemove->elements()) {
            // An element that is not a string casts to null and is reported by setOne as a set
            // without a key; the other removals go on.
            setOne(domain, sc::core::dynamicCast<sc::core::String>(element.get()), nullptr);
        }
    }
}

Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName)
{
    auto domain = openDomain(applicationID, userName, hostName);
    // Zero both when the domain cannot be located and when its synchronize fails.
    return domain && domain->synchronize() ? 1 : 0;
}

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID)
{
    return CFPreferencesCopyValue(key, applicationID, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
}

void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID)
{
    CFPreferencesSetValue(key, value, applicationID, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
}

Boolean CFPreferencesAppSynchronize(CFStringRef applicationID)
{
    return CFPreferencesSynchronize(applicationID, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
}
