// swiftcrestctl: the mouse's settings from a terminal or a script, through the preference
// domain and notifications the configurator uses.
#include "tools/swiftcrestctl/ControlCommands.h"

#include "common/CommandLine.h"

#include <cstdio>

namespace {

constexpr const char* kUsage =
    "Usage: swiftcrestctl COMMAND [ARGUMENTS]\n"
    "Shows and changes the Swiftcrest mouse's settings, as the configurator does.\n"
    "\n"
    "Commands:\n"
    "  status               the mouse, the agent, your profile and the profile in effect\n"
    "  profile [N]          shows your profile, or makes profile N (1 to 5) yours\n"
    "  dpi [450|900|1800|3500]\n"
    "                       shows your profile's resolution, or sets it\n"
    "  apps                 lists the rules: an application id and its profile per line\n"
    "  apps add ID N        the application ID (its WM_CLASS or app_id, any case) gets profile N\n"
    "  apps remove ID       removes the rule for ID\n"
    "  apps recent          the applications lately in front, newest first\n"
    "  export FILE          saves every profile as a configuration file\n"
    "  import FILE          loads a configuration file, as the configurator's Load does\n"
    "\n"
    "Options:\n"
    "  --help               shows this text\n"
    "  --version            shows the program's name and version\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 bad arguments. Bad arguments change nothing.\n";

} // namespace

int main(int argc, char** argv)
{
    // The command's words follow the command: "apps add ID N" takes no options of ours.
    sc::CommandLine commandLine("swiftcrestctl", kUsage, {}, true);
    if (const auto status = commandLine.parse(argc, argv)) return *status;
    return ControlCommands(commandLine, stdout, stderr).run(commandLine.words());
}
