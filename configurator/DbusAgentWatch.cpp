#include "DbusAgentWatch.h"

#include "platform/core/RunLoop.h"
#include "platform/core/RunLoopSource.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";
// Bounded work per run-loop pass, as the notifications' own bus connection does.
constexpr int kMessagesPerPass = 64;

bool isConnectionName(const char* name) { return name && name[0] == ':'; }

// The program a process runs: its first argument's last path component, else its short name.
bool runsProgram(std::uint32_t pid, std::string_view program)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
    std::string argument;
    if (std::getline(cmdline, argument, '\0') && !argument.empty()) {
        const auto slash = argument.rfind('/');
        return std::string_view(argument).substr(slash == std::string::npos ? 0 : slash + 1) == program;
    }
    // The kernel keeps only the first 15 characters of the name.
    std::ifstream comm(proc + "/comm");
    std::string name;
    return std::getline(comm, name) && !name.empty() && program.substr(0, 15) == name;
}

struct ProcessQuery {
    DbusAgentWatch* watch;
    std::string name;
};

} // namespace

struct DbusAgentWatch::Callbacks {
    static int onNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*);
    static int onProcessId(sd_bus_message* reply, void* userdata, sd_bus_error*);
};

std::unique_ptr<DbusAgentWatch> DbusAgentWatch::connectToSessionBus(std::string& error)
{
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_user(&bus); r < 0) {
        error = std::string("cannot connect to the D-Bus session bus: ") + std::strerror(-r);
        return nullptr;
    }
    std::unique_ptr<DbusAgentWatch> watch(new DbusAgentWatch(bus));
    if (!watch->start(error)) return nullptr;
    return watch;
}

DbusAgentWatch::DbusAgentWatch(sd_bus* bus) : fBus(bus) {}

DbusAgentWatch::~DbusAgentWatch()
{
    *fAlive = false;
    if (fSource) {
        fLoop->removeSource(fSource.get());
        fSource->invalidate();
    }
    sd_bus_slot_unref(fMatch);
    // Unanswered questions go with the bus (their slots float on it).
    sd_bus_flush_close_unref(fBus);
}

bool DbusAgentWatch::start(std::string& error)
{
    // Watched before the names are listed, so a connection that comes meanwhile is not missed.
    int r = sd_bus_match_signal(fBus, &fMatch, kBusService, kBusPath, kBusInterface, "NameOwnerChanged",
                                &Callbacks::onNameOwnerChanged, this);
    sd_bus_message* reply = nullptr;
    if (r >= 0) r = sd_bus_call_method(fBus, kBusService, kBusPath, kBusInterface, "ListNames", nullptr, &reply, "");
    char** names = nullptr;
    if (r >= 0) r = sd_bus_message_read_strv(reply, &names);
    sd_bus_message_unref(reply);
    if (r < 0) {
        error = std::string("cannot follow the session bus's connections: ") + std::strerror(-r);
        return false;
    }
    // Asked at once, so that whether the agent runs is known as soon as the watch is there.
    for (char** name = names; name && *name; ++name) {
        if (isConnectionName(*name)) {
            std::uint32_t pid = 0;
            sd_bus_message* answer = nullptr;
            if (sd_bus_call_method(fBus, kBusService, kBusPath, kBusInterface, "GetConnectionUnixProcessID", nullptr, &answer,
                                   "s", *name) >= 0
                && sd_bus_message_read(answer, "u", &pid) >= 0 && runsProgram(pid, kAgentProgram)) {
                fAgents.insert(*name);
            }
            sd_bus_message_unref(answer);
        }
        std::free(*name);
    }
    std::free(names);

    fLoop = &sc::core::RunLoop::current();
    fSource = sc::core::RunLoopSource::withFileDescriptor(sd_bus_get_fd(fBus), [this] { process(); });
    fLoop->addSource(fSource.get());
    // The calls above may have read messages that the descriptor no longer shows.
    fLoop->post([this, alive = fAlive] {
        if (*alive) process();
    });
    return true;
}

void DbusAgentWatch::process()
{
    for (int i = 0; i < kMessagesPerPass; ++i) {
        const int r = sd_bus_process(fBus, nullptr);
        if (r < 0) {
            // The bus is gone (the session ends): its descriptor would stay readable for ever.
            fLoop->removeSource(fSource.get());
            fSource->invalidate();
            fSource = nullptr;
            return;
        }
        if (r == 0) return;
    }
    // sd-bus may hold read messages in its queue where the descriptor no longer shows them.
    fLoop->post([this, alive = fAlive] {
        if (*alive) process();
    });
}

void DbusAgentWatch::check(const std::string& name)
{
    sd_bus_slot* slot = nullptr;
    auto* query = new ProcessQuery{this, name};
    const int r = sd_bus_call_method_async(fBus, &slot, kBusService, kBusPath, kBusInterface, "GetConnectionUnixProcessID",
                                           &Callbacks::onProcessId, query, "s", name.c_str());
    if (r < 0) {
        delete query;
        return;
    }
    sd_bus_slot_set_destroy_callback(slot, [](void* userdata) { delete static_cast<ProcessQuery*>(userdata); });
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
    fPending.insert(name);
}

int DbusAgentWatch::Callbacks::onProcessId(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    const auto* query = static_cast<ProcessQuery*>(userdata);
    DbusAgentWatch& watch = *query->watch;
    // Gone before the answer came: nothing to note.
    if (watch.fPending.erase(query->name) == 0) return 0;
    std::uint32_t pid = 0;
    if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "u", &pid) < 0) return 0;
    watch.setAgent(query->name, runsProgram(pid, kAgentProgram));
    return 0;
}

int DbusAgentWatch::Callbacks::onNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto& watch = *static_cast<DbusAgentWatch*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 || !isConnectionName(name)) return 0;
    if (newOwner && *newOwner) {
        watch.check(name);
    } else {
        watch.fPending.erase(name);
        watch.setAgent(name, false);
    }
    return 0;
}

void DbusAgentWatch::setAgent(const std::string& name, bool isAgent)
{
    const bool wasRunning = agentRunning();
    if (isAgent) fAgents.insert(name);
    else fAgents.erase(name);
    if (agentRunning() != wasRunning && fChanged) fChanged(agentRunning());
}
