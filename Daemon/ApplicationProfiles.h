#pragma once

// Profiles that follow the application in front: the first rule naming the application in
// front makes its profile the active one while that application stays in front; without one the
// user's own ProfileNumber is active. The agent also keeps the last ten applications it saw in
// front, newest first, in RecentApplications.
#include "common/ApplicationRules.h"
#include "platform/focus/FocusSource.h"

#include <memory>
#include <string>
#include <vector>

class Preferences;

class ApplicationProfiles {
public:
    explicit ApplicationProfiles(Preferences& prefs);
    ~ApplicationProfiles();
    ApplicationProfiles(const ApplicationProfiles&) = delete;
    ApplicationProfiles& operator=(const ApplicationProfiles&) = delete;

    // Follows `source` on the current run loop; its failure is printed and leaves the rules off.
    void Start(std::shared_ptr<sc::focus::FocusSource> source);
    void Stop();

    // The application in front changed (the source's reports; a repeat changes nothing).
    void FocusChanged(const sc::focus::FocusedApplication& application);
    // The rules were stored anew ("ApplicationsChange"): they apply at once.
    void RulesChanged();
    // While the session is inactive no rule is applied. On activation the hold is worked out
    // again for the application in front, without a push: the caller pushes the profile.
    void SessionActive(bool active);

    const sc::focus::FocusedApplication& Focused() const { return fFocused; }

private:
    // Works out the rule for the application in front and switches when the hold changes.
    void Apply(bool push);
    void RememberRecent();

    Preferences& fPrefs;
    std::shared_ptr<sc::focus::FocusSource> fSource;
    sc::focus::FocusedApplication fFocused;
    bool fSessionActive = true;
    // The problems last printed, so a domain read at every focus change prints them once.
    std::vector<std::string> fPrinted;
};
