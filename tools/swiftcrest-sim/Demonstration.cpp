/*
 * Holds the built-in scenario as one raw string in the simulator's command language. # lines are
 * comments. The waits give the agent's one-second start timers, and the effects of each post,
 * virtual time to run before the next step.
 */
#include "Demonstration.h"

namespace sc::tools {

const char* const kDemonstration = R"(# A new user logs in; the agent starts and writes the default profiles.
login demo 1000
agent start
wait 2s
mouse attach mouse
wait 1s

# The road of one event. The configurator stores button 4 (input 3) as "show all windows"
# (map type 3, command 0x2B00 = 11008) and posts the profile; a press and release of the button
# become that command's keys, every key pressed also released.
prefs set 1 ButtonMappings=00,01,08,033131303038,033131303038,0a,0b
prefs post 1
wait 100ms
press mouse 4
wait 100ms
release mouse 4
wait 1s

# The road of one settings change: the profile at 900 dpi (Resolution 1), then changed to
# 1800 dpi (Resolution 2) and posted; each post is one new settings word at the mouse.
prefs set 1 Resolution=1
prefs post 1
wait 1s
prefs set 1 Resolution=2
prefs post 1
wait 1s
)";

} // namespace sc::tools
