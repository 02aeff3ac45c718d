// swiftcrest-agent: the per-user agent. It runs in the user's login session, keeps the
// preference domain, binds to the mouse's driver in swiftcrest-driverd and pushes the current
// profile into it, until SIGTERM or SIGINT.
#include "Application.h"
#include "RegistryConnection.h"
#include "common/CommandLine.h"
#include "platform/iokit/user/SocketTransport.h"

namespace {

constexpr const char* kUsage =
    "Usage: swiftcrest-agent\n"
    "The Swiftcrest mouse's per-user agent, started in the user's graphical session while\n"
    "swiftcrest-driverd runs. It keeps the preference domain com.Kavri.SwiftcrestDuskline (five\n"
    "profiles), pushes the current profile into the mouse's driver, follows the mouse being\n"
    "attached and detached, and performs what the mouse's buttons are set to: keys, macros,\n"
    "commands, media scripts, profile and resolution switches and on-the-fly sensitivity with an\n"
    "on-screen gauge. It reaches the daemon on $SWIFTCREST_REGISTRY_SOCKET, else on the system\n"
    "service's /run/swiftcrest/driverd.sock, and ends on SIGTERM or SIGINT.\n"
    "\n"
    "Options:\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n";

} // namespace

int main(int argc, char** argv)
{
    sc::CommandLine arguments("swiftcrest-agent", kUsage);
    if (auto status = arguments.parse(argc, argv)) return *status;
    if (!arguments.words().empty()) return arguments.refuse("unexpected argument " + arguments.words().front());

    Application* app = Application::GetApp();
    RegistryConnection registry(
        sc::iokit::SocketTransport::defaultPath(), [app] { app->RegistryLost(); }, [app] { app->RegistryReturned(); });
    // When the daemon cannot be reached now, the first lookup reports it and the agent ends.
    registry.Connect();
    app->Run();
    return 0;
}
