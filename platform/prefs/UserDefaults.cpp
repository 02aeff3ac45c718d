/*
 * Implements UserDefaults over the shared PreferenceStore: stored values come from the
 * application's domain of the process's user on any host, and missing keys fall back to an
 * in-memory registration dictionary guarded by its own mutex. Each call opens the domain afresh
 * and holds the store's lock only for that call.
 */
#include "platform/prefs/UserDefaults.h"

#include "platform/prefs/PreferenceFile.h"
#include "platform/prefs/PreferenceStore.h"

#include <cerrno>

namespace sc::prefs {
namespace {

std::mutex& identifierMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& identifierStorage()
{
    static std::string identifier;
    return identifier;
}

} // namespace

UserDefaults& UserDefaults::standardUserDefaults()
{
    // Built once with the identifier in effect at the first call; a later setApplicationIdentifier
    // does not rename it.
    static UserDefaults defaults(applicationIdentifier());
    return defaults;
}

std::string UserDefaults::applicationIdentifier()
{
    std::lock_guard lock(identifierMutex());
    if (!identifierStorage().empty()) return identifierStorage();
    // Without a set identifier, the GNU program_invocation_short_name, declared through <cerrno>,
    // gives the program's name without its folder.
    return program_invocation_short_name;
}

void UserDefaults::setApplicationIdentifier(std::string identifier)
{
    std::lock_guard lock(identifierMutex());
    identifierStorage() = std::move(identifier);
}

UserDefaults::UserDefaults(std::string applicationDomain)
    : applicationDomain_(std::move(applicationDomain)), registration_(core::make<core::Dictionary>())
{
}

core::Ref<core::Dictionary> UserDefaults::persistentDomainForName(std::string_view name)
{
    auto domain = PreferenceStore::shared().open(name, {}, PreferenceHost::Any);
    if (!domain) return nullptr;
    // Another process may have created or changed the domain since this one last looked.
    domain->synchronize();
    auto values = domain->copyValues(nullptr);
    // An existing domain with no keys reads the same as a missing one: null.
    if (values->count() == 0) return nullptr;
    return values;
}

void UserDefaults::registerDefaults(const core::Dictionary& defaults)
{
    std::lock_guard lock(registrationMutex_);
    for (const auto& [key, value] : defaults.entries()) registration_->set(key, value);
}

core::Ref<core::Object> UserDefaults::objectForKey(std::string_view key)
{
    if (auto domain = PreferenceStore::shared().open(applicationDomain_, {}, PreferenceHost::Any)) {
        // The store's lock is released at the end of this if statement, before the registration
        // mutex is taken, so the two are never held together.
        if (auto value = domain->copyValue(key)) return value;
    }
    std::lock_guard lock(registrationMutex_);
    return core::Ref<core::Object>::retain(registration_->get(key));
}

std::int64_t UserDefaults::integerForKey(std::string_view key)
{
    auto value = objectForKey(key);
    auto* number = core::dynamicCast<core::Number>(value.get());
    // A stored string such as "5" is not a number and gives 0.
    return number ? number->int64Value() : 0;
}

void UserDefaults::setObject(const core::Object* value, std::string_view key)
{
    auto domain = PreferenceStore::shared().open(applicationDomain_, {}, PreferenceHost::Any);
    if (!domain) return;
    std::string error;
    if (!domain->setValue(key, value, error)) {
        reportPreferenceProblem(domain->file().string() + ": \"" + std::string(key) + "\" not set: " + error);
    }
}

bool UserDefaults::synchronize()
{
    auto domain = PreferenceStore::shared().open(applicationDomain_, {}, PreferenceHost::Any);
    return domain && domain->synchronize();
}

} // namespace sc::prefs
