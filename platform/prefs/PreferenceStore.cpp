#include "platform/prefs/PreferenceStore.h"

#include "platform/prefs/PreferenceFile.h"

namespace sc::prefs {

PreferenceStore& PreferenceStore::shared()
{
    static PreferenceStore store;
    return store;
}

PreferenceStore::Access PreferenceStore::open(std::string_view domainName, std::string_view userName,
                                              PreferenceHost host)
{
    Access access;
    std::string error;
    // Located on every call: the folder follows XDG_CONFIG_HOME as it is now.
    auto file = domainFilePath(domainName, userName, host, error);
    if (!file) {
        reportPreferenceProblem(error);
        return access;
    }
    access.lock_ = std::unique_lock(mutex_);
    auto& domain = domains_[*file];
    if (!domain) domain = std::make_unique<PreferenceDomain>(*file, watch_.get());
    access.domain_ = domain.get();
    return access;
}

void PreferenceStore::forgetAllDomains()
{
    std::lock_guard lock(mutex_);
    domains_.clear();
    // And the watches of their folders.
    watch_ = std::make_unique<PreferenceFileWatch>();
}

} // namespace sc::prefs
