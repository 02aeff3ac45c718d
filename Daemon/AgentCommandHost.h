#pragma once

// The agent's side of the advanced commands: resolution and profile through the preference
// object, media scripts from the agent's resources.
#include "AdvancedCommands.h"

class Preferences;

class AgentCommandHost final : public AdvancedCommandHost {
public:
    explicit AgentCommandHost(Preferences& prefs) : fPrefs(prefs) {}

    int GetDpi() override;
    void SetDpi(int resolution) override;
    int GetProfile() override;
    // Lets go of everything held for the mouse first: the new profile may map its inputs otherwise.
    void SetProfile(int profile) override;
    void RunMediaScript(const char* name) override;

private:
    Preferences& fPrefs;
};
