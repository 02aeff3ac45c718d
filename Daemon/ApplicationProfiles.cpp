#include "ApplicationProfiles.h"

#include "Dispatcher.h"
#include "Preferences.h"
#include "common/PrintMessages.h"
#include "platform/core/KernelValues.h"
#include "platform/core/RunLoop.h"

#include <cstdio>

using sc::core::make;
using sc::core::Ref;

ApplicationProfiles::ApplicationProfiles(Preferences& prefs) : fPrefs(prefs) {}

ApplicationProfiles::~ApplicationProfiles() { Stop(); }

void ApplicationProfiles::Start(std::shared_ptr<sc::focus::FocusSource> source)
{
    Stop();
    if (!source) return;
    std::string error;
    const IOReturn status = source->start(
        sc::core::RunLoop::current(), [this](const sc::focus::FocusedApplication& application) { FocusChanged(application); },
        error);
    if (status != kIOReturnSuccess) {
        std::printf("focus: %s: %s; per-application profiles are off\n", source->description(), error.c_str());
        std::fflush(stdout);
        return;
    }
    fSource = std::move(source);
}

void ApplicationProfiles::Stop()
{
    if (fSource) fSource->stop();
    fSource = nullptr;
}

void ApplicationProfiles::FocusChanged(const sc::focus::FocusedApplication& application)
{
    if (application == fFocused) return;
    fFocused = application;
    if (!fSessionActive) return;
    Apply(true);
    RememberRecent();
}

void ApplicationProfiles::RulesChanged()
{
    if (fSessionActive) Apply(true);
}

void ApplicationProfiles::SessionActive(bool active)
{
    fSessionActive = active;
    if (active) Apply(false);
}

void ApplicationProfiles::Apply(bool push)
{
    std::vector<std::string> problems;
    const auto rules = ReadApplicationRules(fPrefs.CopyDomainValue(kApplicationProfilesKey).get(), &problems);
    if (problems != fPrinted) {
        for (const auto& problem : problems) PrintMsg(("Swiftcrest: " + problem).c_str());
        fPrinted = problems;
    }
    const ApplicationRule* rule = MatchApplicationRule(rules, fFocused);
    const int profile = rule ? rule->profile : 0;
    // The holder as the rule names it: other windows of the application may spell it otherwise.
    const std::string holder = rule ? rule->application : std::string();
    if (profile == fPrefs.HeldProfile() && holder == fPrefs.HeldBy()) return;
    if (push) {
        // The new profile may map a held input otherwise: what it holds is let go first.
        ReleaseEverythingHeld(LetGoReason::ProfileSwitch);
        fPrefs.HoldProfile(profile, holder);
    } else {
        fPrefs.SetHold(profile, holder);
        // The caller's push carries the profile; an open window is told of the change here.
        fPrefs.PostProfileChangeNotification(fPrefs.ActiveProfile());
    }
}

void ApplicationProfiles::RememberRecent()
{
    if (fFocused.none()) return;
    auto stored = fPrefs.CopyDomainValue(kRecentApplicationsKey);
    const auto before = ReadRecentApplications(stored.get());
    const auto after = WithRecentApplication(before, fFocused.ids.front());
    // Only a change is written: the newest application in front again (after none) writes nothing.
    if (after == before && stored) return;
    auto value = make<OSArray>();
    for (const auto& id : after) value->append(make<OSString>(id));
    fPrefs.StoreDomainValue(kRecentApplicationsKey, value.get());
}
