// A second process for the notification tests and benchmark. It echoes every notification named
// "SwiftcrestTest" as "SwiftcrestTest.echo" with the same object and user info, announces itself
// with the object "ready", and ends on the object "quit".
#include "platform/core/RunLoop.h"
#include "platform/prefs/NotificationCenter.h"

#include <cstdio>
#include <unistd.h>

int main()
{
    alarm(60); // never outlives a test that forgot it
    auto& center = sc::prefs::DistributedNotificationCenter::defaultCenter();
    auto& loop = sc::core::RunLoop::current();
    const IOReturn added = center.addObserver(nullptr, [&](const sc::prefs::Notification& n) {
        if (n.objectText() == "quit") {
            loop.stop();
            return;
        }
        center.postNotification("SwiftcrestTest.echo", n.objectText(), n.userInfo.get());
    }, "SwiftcrestTest", std::nullopt);
    if (added != kIOReturnSuccess) {
        std::fprintf(stderr, "notification peer: cannot observe (%x)\n", static_cast<unsigned>(added));
        return 1;
    }
    center.postNotification("SwiftcrestTest.echo", "ready", nullptr);
    loop.run();
    return 0;
}
