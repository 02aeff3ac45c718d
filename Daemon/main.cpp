// swiftcrest-agent: the per-user agent. It runs in the user's login session, keeps the
// preference domain, binds to the mouse's driver in swiftcrest-driverd and pushes the current
// profile into it, until SIGTERM or SIGINT.
#include "Application.h"
#include "RegistryConnection.h"
#include "platform/iokit/user/SocketTransport.h"

int main()
{
    Application* app = Application::GetApp();
    RegistryConnection registry(
        sc::iokit::SocketTransport::defaultPath(), [app] { app->RegistryLost(); }, [app] { app->RegistryReturned(); });
    // When the daemon cannot be reached now, the first lookup reports it and the agent ends.
    registry.Connect();
    app->Run();
    return 0;
}
