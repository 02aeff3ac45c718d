// swiftcrestctl: the mouse's settings from a terminal or a script, through the preference
// domain and notifications the configurator uses.
#include "tools/swiftcrestctl/ControlCommands.h"

#include "platform/core/Clock.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
    "  --version            shows the program's version\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 bad arguments. Bad arguments change nothing.\n";

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("swiftcrestctl %s\n", SWIFTCREST_VERSION);
            return 0;
        }
        if (argv[i][0] == '-' && argv[i][1] == '-') {
            std::fprintf(stderr, "swiftcrestctl: unknown option %s\n%s", argv[i], kUsage);
            return ControlCommands::kBadArguments;
        }
        words.emplace_back(argv[i]);
    }
    return ControlCommands(stdout, stderr).run(words);
}
