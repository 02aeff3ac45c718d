#pragma once

#include "platform/core/RunLoop.h"
#include "platform/core/RunLoopSource.h"

#include <string>

struct sd_bus;

namespace sc::focus {

// A connection of our own to the session bus whose incoming messages are handled on a run
// loop: the desktops that tell the focus over D-Bus (KWin's script, GNOME Shell's extension).
class BusConnection {
public:
    BusConnection() = default;
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    // False with the reason in `error` when there is no session bus.
    bool open(std::string& error);
    // Messages are processed on `loop` from now on.
    void attach(core::RunLoop& loop);
    void close();

    sd_bus* get() const { return fBus; }
    bool isOpen() const { return fBus != nullptr; }
    // Whether `name` has an owner on the bus now; its unique name in `owner` when it has.
    bool nameOwner(const char* name, std::string* owner = nullptr) const;

private:
    void process();

    sd_bus* fBus = nullptr;
    core::RunLoop* fLoop = nullptr;
    core::Ref<core::RunLoopSource> fSource;
};

} // namespace sc::focus
