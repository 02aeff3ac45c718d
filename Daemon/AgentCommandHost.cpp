#include "AgentCommandHost.h"

#include "AppleScript.h"
#include "Dispatcher.h"
#include "Preferences.h"
#include "platform/core/MainBundle.h"
#include "platform/script/ScriptRunner.h"

AgentCommandHost::AgentCommandHost(Preferences& prefs) : fPrefs(prefs)
{
    sc::script::scriptRunner();
}

int AgentCommandHost::GetDpi() { return fPrefs.GetDpi(); }

void AgentCommandHost::SetDpi(int resolution) { fPrefs.SetDpi(resolution); }

// The profile button and the profile codes step from the profile in effect, a rule's too.
int AgentCommandHost::GetProfile() { return fPrefs.ActiveProfile(); }

void AgentCommandHost::SetProfile(int profile)
{
    ReleaseEverythingHeld(LetGoReason::ProfileSwitch);
    fPrefs.SetProfile(profile);
}

void AgentCommandHost::RunMediaScript(const char* name)
{
    if (const auto path = sc::core::mainBundlePathForResource(name, "scpt")) AppleScript::executeScriptAtPath(*path);
}
