#pragma once

// The agent's side of the advanced commands: resolution and profile through the preference
// object, media scripts from the agent's resources.
#include "AdvancedCommands.h"

class Preferences;

class AgentCommandHost final : public AdvancedCommandHost {
public:
    // Makes the process's script runner now, so the media players' activity is followed from the
    // start and the first media command already knows which player was used last.
    explicit AgentCommandHost(Preferences& prefs);

    int GetDpi() override;
    void SetDpi(int resolution) override;
    int GetProfile() override;
    // Lets go of everything held for the mouse first: the new profile may map its inputs otherwise.
    void SetProfile(int profile) override;
    void RunMediaScript(const char* name) override;

private:
    Preferences& fPrefs;
};
