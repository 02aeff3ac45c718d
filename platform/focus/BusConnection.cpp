#include "platform/focus/BusConnection.h"

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>

namespace sc::focus {

namespace {

// Bounded work per pass, so a flood of messages cannot starve the loop's other sources.
constexpr int kMessagesPerPass = 64;

} // namespace

BusConnection::~BusConnection() { close(); }

bool BusConnection::open(std::string& error)
{
    close();
    const int r = sd_bus_open_user(&fBus);
    if (r < 0) {
        fBus = nullptr;
        error = std::string("cannot connect to the D-Bus session bus: ") + std::strerror(-r);
        return false;
    }
    return true;
}

void BusConnection::attach(core::RunLoop& loop)
{
    fLoop = &loop;
    fSource = core::RunLoopSource::withFileDescriptor(sd_bus_get_fd(fBus), [this] { process(); });
    loop.addSource(fSource.get());
    // Calls made before now may have queued messages the descriptor will not show again.
    loop.post([source = fSource, this] {
        if (source->isValid()) process();
    });
}

void BusConnection::close()
{
    if (fSource) {
        fSource->invalidate();
        if (fLoop) fLoop->removeSource(fSource.get());
        fSource = nullptr;
    }
    fLoop = nullptr;
    if (fBus) sd_bus_flush_close_unref(fBus);
    fBus = nullptr;
}

bool BusConnection::nameOwner(const char* name, std::string* owner) const
{
    sd_bus_message* reply = nullptr;
    const char* unique = nullptr;
    const int r = sd_bus_call_method(fBus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "GetNameOwner", nullptr, &reply, "s", name);
    const bool owned = r >= 0 && sd_bus_message_read(reply, "s", &unique) >= 0;
    if (owned && owner) *owner = unique;
    sd_bus_message_unref(reply);
    return owned;
}

void BusConnection::process()
{
    bool more = false;
    for (int i = 0; i < kMessagesPerPass; ++i) {
        const int r = sd_bus_process(fBus, nullptr);
        if (r < 0) {
            std::fprintf(stderr, "focus: lost the session bus (%s); the application in front is no longer followed\n",
                         std::strerror(-r));
            fSource->invalidate();
            return;
        }
        if (r == 0) break;
        more = i + 1 == kMessagesPerPass;
    }
    sd_bus_flush(fBus);
    // sd-bus may hold messages already read where the descriptor no longer shows them.
    if (more) {
        fLoop->post([source = fSource, this] {
            if (source->isValid()) process();
        });
    }
}

} // namespace sc::focus
