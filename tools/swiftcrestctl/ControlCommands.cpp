/*
 * Carries out swiftcrestctl's commands on the stored preferences. run dispatches on the first
 * word, and each handler checks its arguments before touching anything. It then works through an
 * APrefsController or through the stored application rules. Commands that use the controller need
 * the preferences to exist and call initPrefs first. Changes go through setupProfile or
 * setResolution, then notifyPrefsChange, then performPrefsChange. Messages go to fOut and fErr,
 * and each result is kOk, kFailed from fail, or whatever the command line's refuse returns.
 */
#include "tools/swiftcrestctl/ControlCommands.h"

#include "common/ApplicationRules.h"
#include "configurator/APrefsController.h"
#include "configurator/DbusAgentWatch.h"
#include "platform/core/KernelValues.h"
#include "platform/core/PropertyList.h"

#include <algorithm>
#include <array>
#include <charconv>

using sc::core::Array;
using sc::core::Dictionary;
using sc::core::make;
using sc::core::Number;
using sc::core::Object;
using sc::core::Ref;
using sc::core::String;

namespace {

// The four resolutions, indexed by the step the preferences store, so step 2 is 1800 dpi.
constexpr std::array<int, 4> kDpi{450, 900, 1800, 3500};
constexpr const char* kNoDomain = "no preferences yet: swiftcrest-agent creates them when it first runs";

std::optional<int> integer(const std::string& text)
{
    int value = 0;
    // The whole text must be the number. from_chars takes no leading spaces or plus sign, and any
    // trailing character, as in "3x", gives nothing.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<int> profileNumber(const std::string& text)
{
    const auto n = integer(text);
    // Profiles are numbered 1 to 5; "0" or "6" give nothing, just like text that is not a number.
    return n && *n >= 1 && *n <= 5 ? n : std::nullopt;
}

// Whether this session's swiftcrest-agent runs: a connection of it on the session bus, as the
// configurator knows it (another session's or another test's agent is not this one's).
bool agentRunning()
{
    std::string error;
    const auto agents = DbusAgentWatch::connectToSessionBus(error);
    // Having no bus connection counts as the agent not running; the error text is not used.
    return agents && agents->agentRunning();
}

} // namespace

int ControlCommands::fail(const std::string& message)
{
    std::fprintf(fErr, "swiftcrestctl: %s\n", message.c_str());
    return kFailed;
}

// Wrong arguments are left to the command line, so they end the same way as its own argument
// errors.
int ControlCommands::refuse(const std::string& message) { return fCommandLine.refuse(message); }

int ControlCommands::run(const std::vector<std::string>& words)
{
    if (words.empty()) return refuse("no command given");
    const std::string& command = words[0];
    const std::vector<std::string> arguments(words.begin() + 1, words.end());
    if (command == "status") return arguments.empty() ? status() : refuse("status takes no arguments");
    if (command == "profile") return profile(arguments);
    if (command == "dpi") return dpi(arguments);
    if (command == "apps") return apps(arguments);
    if (command == "export" || command == "import") {
        if (arguments.size() != 1 || arguments[0].empty()) return refuse(command + " needs one FILE");
        return command == "export" ? exportTo(arguments[0]) : importFrom(arguments[0]);
    }
    return refuse("unknown command \"" + command + "\"");
}

int ControlCommands::status()
{
    APrefsController prefs;
    const bool running = agentRunning();
    const bool exists = prefs.prefsExist();
    const std::string firmware = prefs.firmwareVersion();
    // Without the agent, the mouse state is reported as unknown whatever the firmware string says.
    // With it, "MENU_NA" reads as no mouse attached.
    if (!running) {
        std::fprintf(fOut, "mouse: unknown (the agent is not running)\n");
    } else if (firmware == "MENU_NA") {
        std::fprintf(fOut, "mouse: not attached\n");
    } else {
        std::fprintf(fOut, "mouse: attached, firmware %s\n", firmware.c_str());
    }
    std::fprintf(fOut, "agent: %s\n", running ? "running" : "not running");
    if (!exists) {
        std::fprintf(fOut, "profile: none yet (the agent creates the preferences when it first runs)\n");
        return kOk;
    }
    prefs.initPrefs();
    const int own = prefs.currentProfile();
    std::fprintf(fOut, "profile: %d\n", own);
    // The active rule is consulted only while the agent runs. Without a rule holding both an
    // Application string and a Profile number, the user's own profile is reported as active.
    auto* rule = running ? sc::core::dynamicCast<Dictionary>(StoredDomainValue(kActiveRuleKey).get()) : nullptr;
    auto* application = rule ? rule->getAs<String>("Application") : nullptr;
    auto* held = rule ? rule->getAs<Number>("Profile") : nullptr;
    if (application && held) {
        std::fprintf(fOut, "active profile: %lld, held by the rule for \"%s\"\n", static_cast<long long>(held->int64Value()),
                     application->value().c_str());
    } else {
        std::fprintf(fOut, "active profile: %d, your own\n", own);
    }
    return kOk;
}

int ControlCommands::profile(const std::vector<std::string>& arguments)
{
    if (arguments.size() > 1) return refuse("profile takes at most one number");
    // The argument is checked before the preferences are opened, so a bad number is refused
    // without reading them.
    const auto n = arguments.empty() ? std::nullopt : profileNumber(arguments[0]);
    if (!arguments.empty() && !n) return refuse("\"" + arguments[0] + "\" is not a profile from 1 to 5");
    APrefsController prefs;
    if (!prefs.prefsExist()) return fail(kNoDomain);
    prefs.initPrefs();
    if (!n) {
        std::fprintf(fOut, "%d\n", prefs.currentProfile());
        return kOk;
    }
    // As the window's profile buttons do: the profile becomes the user's own and is told the agent.
    prefs.setupProfile(*n);
    prefs.notifyPrefsChange();
    return prefs.performPrefsChange() ? kOk : fail("the preferences could not be stored");
}

int ControlCommands::dpi(const std::vector<std::string>& arguments)
{
    if (arguments.size() > 1) return refuse("dpi takes at most one resolution");
    int step = -1;
    if (!arguments.empty()) {
        const auto value = integer(arguments[0]);
        // The argument must equal one of kDpi exactly, and its index becomes the step, so "900"
        // gives step 1. A non-number leaves value empty, which matches nothing.
        for (std::size_t i = 0; i < kDpi.size(); ++i) {
            if (value == kDpi[i]) step = static_cast<int>(i);
        }
        if (step < 0) return refuse("\"" + arguments[0] + "\" is not a resolution: 450, 900, 1800 or 3500");
    }
    APrefsController prefs;
    if (!prefs.prefsExist()) return fail(kNoDomain);
    prefs.initPrefs();
    if (step < 0) {
        const int current = prefs.resolution();
        // A stored step outside 0 to 3 has no dpi to name, so it fails instead of indexing past
        // kDpi.
        if (current < 0 || current >= static_cast<int>(kDpi.size())) return fail("the stored resolution is not one of the four");
        std::fprintf(fOut, "%d\n", kDpi[static_cast<std::size_t>(current)]);
        return kOk;
    }
    prefs.setResolution(step);
    prefs.notifyPrefsChange();
    return prefs.performPrefsChange() ? kOk : fail("the preferences could not be stored");
}

int ControlCommands::apps(const std::vector<std::string>& arguments)
{
    if (arguments.empty()) {
        std::vector<std::string> problems;
        // Malformed entries are reported on stderr and left out of the listing. Unlike the other
        // commands, apps never checks prefsExist.
        const auto rules = ReadApplicationRules(StoredDomainValue(kApplicationProfilesKey).get(), &problems);
        for (const auto& problem : problems) std::fprintf(fErr, "swiftcrestctl: %s\n", problem.c_str());
        for (const auto& rule : rules) std::fprintf(fOut, "%s\t%d\n", rule.application.c_str(), rule.profile);
        return kOk;
    }
    const std::string& verb = arguments[0];
    // "recent" lists identifiers only when it stands alone; with anything after it, the command is
    // refused below.
    if (verb == "recent" && arguments.size() == 1) {
        for (const auto& id : ReadRecentApplications(StoredDomainValue(kRecentApplicationsKey).get())) {
            std::fprintf(fOut, "%s\n", id.c_str());
        }
        return kOk;
    }
    if (verb == "add") {
        if (arguments.size() != 3 || arguments[1].empty()) return refuse("apps add needs an application id and a profile");
        const auto n = profileNumber(arguments[2]);
        if (!n) return refuse("\"" + arguments[2] + "\" is not a profile from 1 to 5");
        // The id is tried as a property-list string before anything changes, so an id that could
        // not be stored is refused with the reason.
        if (const auto fault = sc::core::checkPropertyListValue(make<String>(arguments[1]).get()); !fault.empty()) {
            return refuse("the application id cannot be stored: " + fault);
        }
        return changeRules(arguments, *n);
    }
    if (verb == "remove") {
        if (arguments.size() != 2 || arguments[1].empty()) return refuse("apps remove needs an application id");
        // Profile 0 tells changeRules to remove the rule.
        return changeRules(arguments, 0);
    }
    return refuse("apps takes add ID N, remove ID or recent");
}

// Adds (profile N) or removes (0) the rule for arguments[1], the arguments already checked.
int ControlCommands::changeRules(const std::vector<std::string>& arguments, int profile)
{
    const std::string& id = arguments[1];
    std::vector<std::string> problems;
    auto rules = ReadApplicationRules(StoredDomainValue(kApplicationProfilesKey).get(), &problems);
    // Rules are matched with SameApplication, not string equality. Removal drops every matching
    // rule; adding updates the first match in place or appends a new rule at the end.
    auto same = [&](const ApplicationRule& rule) { return SameApplication(rule.application, id); };
    if (profile == 0) {
        // Removing when nothing matches fails and stores nothing.
        if (std::erase_if(rules, same) == 0) return fail("no rule for \"" + id + "\"");
    } else if (const auto existing = std::ranges::find_if(rules, same); existing != rules.end()) {
        existing->profile = profile;
    } else {
        rules.push_back({id, profile});
    }
    // Malformed entries were left out above: storing the rules drops them, which is reported.
    for (const auto& problem : problems) std::fprintf(fErr, "swiftcrestctl: %s; it is removed\n", problem.c_str());
    // The whole list is written back, including the changed rule.
    return StoreApplicationRules(rules) ? kOk : fail("the preferences could not be stored");
}

int ControlCommands::exportTo(const std::string& path)
{
    APrefsController prefs;
    if (!prefs.prefsExist()) return fail(kNoDomain);
    prefs.initPrefs();
    std::string error;
    // The error from saveConfigFile is prefixed with the path.
    if (!prefs.saveConfigFile(path, error)) return fail(path + ": " + error);
    return kOk;
}

int ControlCommands::importFrom(const std::string& path)
{
    APrefsController prefs;
    if (!prefs.prefsExist()) return fail(kNoDomain);
    prefs.initPrefs();
    std::string error;
    if (!prefs.loadConfigFile(path, error)) return fail(error);
    // A file that loads can still leave the preferences unstored, which storeFailed reports.
    return prefs.storeFailed() ? fail("the preferences could not be stored") : kOk;
}
