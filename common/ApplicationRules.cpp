/*
 * Converts per-application profile rules and the recent-application list between their stored
 * preference values and plain vectors, and reads and writes them in the user's preference domain.
 * ReadApplicationRules and ApplicationRulesValue handle the same array-of-dictionaries shape in
 * opposite directions. MatchApplicationRule and WithRecentApplication compare ids through
 * SameApplication, so case never tells two entries apart. StoredDomainValue and
 * StoreApplicationRules synchronize the domain at each access, so a value another process wrote is
 * seen. Storing posts the change notification whether or not the write succeeded.
 */
#include "common/ApplicationRules.h"

#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/PreferenceFunctions.h"

#include <algorithm>
#include <cctype>

using sc::core::Array;
using sc::core::Dictionary;
using sc::core::make;
using sc::core::Number;
using sc::core::Object;
using sc::core::Ref;
using sc::core::String;

namespace {

// Inclusive bounds of a rule's profile, the same range as the user's profile entries of
// ProfileArray.
constexpr int kFirstProfile = 1;
constexpr int kLastProfile = 5;

} // namespace

std::vector<ApplicationRule> ReadApplicationRules(const Object* value, std::vector<std::string>* problems)
{
    std::vector<ApplicationRule> rules;
    // An absent key is not a problem: no rules and nothing reported.
    if (!value) return rules;
    const auto* entries = sc::core::dynamicCast<Array>(value);
    if (!entries) {
        if (problems) problems->push_back("ApplicationProfiles is not an array; no application has a profile");
        return rules;
    }
    for (std::size_t i = 0; i < entries->count(); ++i) {
        const auto* entry = sc::core::dynamicCast<Dictionary>(entries->at(i));
        const auto* application = entry ? entry->getAs<String>("Application") : nullptr;
        const auto* profile = entry ? entry->getAs<Number>("Profile") : nullptr;
        std::string fault;
        // Only the first fault of an entry is reported, and entries are numbered from 1, so the
        // third element is "entry 3". A float profile is refused even when whole: 3.0 is rejected
        // while 3 is kept.
        if (!entry) {
            fault = "is not a dictionary";
        } else if (!application || application->value().empty()) {
            fault = "has no Application text";
        } else if (!profile || profile->isFloat() || profile->int64Value() < kFirstProfile ||
                   profile->int64Value() > kLastProfile) {
            fault = "has no Profile from 1 to 5";
        }
        if (!fault.empty()) {
            if (problems) problems->push_back("ApplicationProfiles entry " + std::to_string(i + 1) + " " + fault + "; it is ignored");
            continue;
        }
        // Duplicate applications are kept in their stored order, and MatchApplicationRule then
        // lets the earlier one win.
        rules.push_back({application->value(), static_cast<int>(profile->int64Value())});
    }
    return rules;
}

Ref<Array> ApplicationRulesValue(const std::vector<ApplicationRule>& rules)
{
    // Nothing is validated here, so any rule passed in is written; ReadApplicationRules later
    // drops those it would not accept.
    auto value = make<Array>();
    for (const auto& rule : rules) {
        auto entry = make<Dictionary>();
        entry->set("Application", make<String>(rule.application));
        entry->set("Profile", Number::int32(rule.profile));
        value->append(entry);
    }
    return value;
}

bool SameApplication(std::string_view a, std::string_view b)
{
    // std::ranges::equal also compares lengths. The unsigned char cast keeps bytes above 127
    // defined for tolower, which folds case byte by byte under the current C locale.
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

const ApplicationRule* MatchApplicationRule(const std::vector<ApplicationRule>& rules,
                                            const sc::focus::FocusedApplication& application)
{
    // Rules form the outer loop, so rule order decides the match, not the order of the
    // application's ids. The returned pointer points into `rules` and is good only while that
    // vector is unchanged.
    for (const auto& rule : rules) {
        for (const auto& id : application.ids) {
            if (SameApplication(rule.application, id)) return &rule;
        }
    }
    return nullptr;
}

std::vector<std::string> WithRecentApplication(std::vector<std::string> recent, const std::string& id)
{
    // Removing every case-insensitive copy first keeps each application once, and the new spelling
    // replaces the old: {"A","b"} with "B" gives {"B","A"}.
    std::erase_if(recent, [&](const std::string& seen) { return SameApplication(seen, id); });
    recent.insert(recent.begin(), id);
    if (recent.size() > kRecentApplicationCount) recent.resize(kRecentApplicationCount);
    return recent;
}

std::vector<std::string> ReadRecentApplications(const Object* value)
{
    std::vector<std::string> recent;
    if (const auto* entries = sc::core::dynamicCast<Array>(value)) {
        for (std::size_t i = 0; i < entries->count(); ++i) {
            // Non-strings and empty strings are skipped. Duplicates, and lists longer than
            // kRecentApplicationCount, pass through as stored.
            if (const auto* id = sc::core::dynamicCast<String>(entries->at(i)); id && !id->value().empty()) {
                recent.push_back(id->value());
            }
        }
    }
    return recent;
}


namespace {

// The domain the agent and the configurator share, and the notification name they use.
constexpr const char* kDomain = "com.Kavri.SwiftcrestDuskline";
constexpr const char* kNotification = "KavriSwiftcrest";

} // namespace

Ref<Object> StoredDomainValue(const char* key)
{
    const auto domain = make<String>(kDomain);
    // Synchronizing before reading picks up what another process has written since this one last
    // read the domain.
    CFPreferencesSynchronize(domain.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    // CFPreferencesCopyValue returns an owned reference, so it is adopted rather than retained.
    return Ref<Object>::adopt(const_cast<Object*>(
        CFPreferencesCopyValue(make<String>(key).get(), domain.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost)));
}

bool StoreApplicationRules(const std::vector<ApplicationRule>& rules)
{
    const auto domain = make<String>(kDomain);
    CFPreferencesSetValue(make<String>(kApplicationProfilesKey).get(), ApplicationRulesValue(rules).get(), domain.get(),
                          kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    // CFPreferencesSetValue only queues the value. The result of the synchronize is what tells
    // whether it reached storage.
    const bool stored = CFPreferencesSynchronize(domain.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    // Told even after a failed write, as the configurator's store does: the agent reads what is there.
    sc::prefs::DistributedNotificationCenter::defaultCenter().postNotification(kNotification, kApplicationsChange, nullptr,
                                                                               true);
    return stored;
}
