// A second process for the notification tests and benchmark: `notification_peer NAME` echoes
// every notification named NAME as "NAME.echo" with the same object and user info, announces
// itself with the object "ready", and ends on the object "quit". Each test passes a name of its
// own, so tests running at the same time on one bus do not hear each other.
#include "platform/core/RunLoop.h"
#include "platform/prefs/NotificationCenter.h"

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: notification_peer NAME\n");
        return 2;
    }
    const std::string name = argv[1];
    const std::string echo = name + ".echo";
    alarm(60); // never outlives a test that forgot it
    auto& center = sc::prefs::DistributedNotificationCenter::defaultCenter();
    auto& loop = sc::core::RunLoop::current();
    const IOReturn added = center.addObserver(nullptr, [&](const sc::prefs::Notification& n) {
        if (n.objectText() == "quit") {
            loop.stop();
            return;
        }
        center.postNotification(echo, n.objectText(), n.userInfo.get());
    }, name, std::nullopt);
    if (added != kIOReturnSuccess) {
        std::fprintf(stderr, "notification peer: cannot observe (%x)\n", static_cast<unsigned>(added));
        return 1;
    }
    center.postNotification(echo, "ready", nullptr);
    loop.run();
    return 0;
}
