#pragma once

// Rules that give an application its own profile, as the domain stores them in
// ApplicationProfiles (an array of {Application, Profile}), and the applications lately in
// front (RecentApplications). The agent applies them; the configurator and swiftcrestctl edit
// them.
#include "platform/core/Values.h"
#include "platform/focus/FocusSource.h"

#include <string>
#include <string_view>
#include <vector>

struct ApplicationRule {
    std::string application;
    int profile = 0;
    bool operator==(const ApplicationRule&) const = default;
};

inline constexpr const char* kApplicationProfilesKey = "ApplicationProfiles";
inline constexpr const char* kRecentApplicationsKey = "RecentApplications";
inline constexpr std::size_t kRecentApplicationCount = 10;
// The hold in effect, for the command line's status: {Application, Profile}, absent when none.
inline constexpr const char* kActiveRuleKey = "ActiveRule";
// The notification object the configurator and swiftcrestctl post after storing the rules.
inline constexpr const char* kApplicationsChange = "ApplicationsChange";

// The rules of a stored ApplicationProfiles value, in order. Entries of another shape, without
// an application or with a profile outside 1 to 5 are left out, each with its reason in
// `problems`; a value that is not an array gives no rule and one problem.
std::vector<ApplicationRule> ReadApplicationRules(const sc::core::Object* value, std::vector<std::string>* problems = nullptr);
// The stored form of rules.
sc::core::Ref<sc::core::Array> ApplicationRulesValue(const std::vector<ApplicationRule>& rules);
// Whether an application id names the same application as a rule's (case is ignored).
bool SameApplication(std::string_view a, std::string_view b);
// The first rule naming any of the application's ids; null when none does.
const ApplicationRule* MatchApplicationRule(const std::vector<ApplicationRule>& rules,
                                            const sc::focus::FocusedApplication& application);
// `recent` with `id` in front, once, at most ten long.
std::vector<std::string> WithRecentApplication(std::vector<std::string> recent, const std::string& id);
// The stored RecentApplications read leniently: strings only.
std::vector<std::string> ReadRecentApplications(const sc::core::Object* value);

// A top-level value of the user's domain, read afresh; null when absent.
sc::core::Ref<sc::core::Object> StoredDomainValue(const char* key);
// Stores the rules in the user's domain and tells the agent ("ApplicationsChange"), as the
// configurator's dialog and swiftcrestctl do; false when the domain could not be written.
bool StoreApplicationRules(const std::vector<ApplicationRule>& rules);

