/*
 * Implements MediaPlayers over the user's D-Bus session bus with sd-bus, and only ever addresses
 * names that carry the MPRIS prefix. bus() opens one connection lazily and reopens it once it is
 * closed; checked() drops it when a call fails with a lost-connection error. Activity is a rising
 * counter stored per owner, the connection's unique name, in lastActive_. It is stamped when a
 * command to a player succeeds and when a PropertiesChanged signal reports PlaybackStatus.
 * activePlayer reads pending signals, prunes owners that are gone, and picks the candidate with
 * the highest stamp.
 */
#include "platform/script/MprisMediaPlayers.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace sc::script {

namespace {

// Only MPRIS players are ever addressed, whatever a script passes on.
bool isPlayerName(const std::string& name)
{
    // The name needs at least one character after the prefix, so the bare prefix is not a player.
    return name.starts_with(kMprisNamePrefix) && name.size() > std::char_traits<char>::length(kMprisNamePrefix);
}

const char* methodName(MediaPlayers::Command command)
{
    switch (command) {
    case MediaPlayers::Command::PlayPause: return "PlayPause";
    case MediaPlayers::Command::Stop: return "Stop";
    case MediaPlayers::Command::Next: return "Next";
    case MediaPlayers::Command::Previous: return "Previous";
    }
    return "";
}

// A player's announcement that its properties changed.
constexpr const char* kStatusAnnouncements =
    "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
    "path='/org/mpris/MediaPlayer2',arg0='org.mpris.MediaPlayer2.Player'";
// Announcements handled per choice of the active player; more wait for the next one.
constexpr int kMaxAnnouncementsPerLook = 10'000;

// The errors that mean the connection itself is gone, not that one player said no.
bool isConnectionLost(int result)
{
    // sd-bus returns negative errno values; other failures, such as a player refusing or a missing
    // name, leave the connection in use.
    return result == -ECONNRESET || result == -ENOTCONN || result == -EPIPE || result == -ESHUTDOWN;
}

// Frees whatever error a failed call filled in, on every return path.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
};

} // namespace

bool isLoopStatus(const std::string& status)
{
    return status == "None" || status == "Track" || status == "Playlist";
}

// As a nested member, this C-style callback may reach the private markActive through the userdata
// pointer.
struct MprisMediaPlayers::Announcements {
    static int announced(sd_bus_message* message, void* userdata, sd_bus_error* error);
};

MprisMediaPlayers::MprisMediaPlayers(std::chrono::microseconds callTimeout) : callTimeout_(callTimeout)
{
    // A failed connection here is not fatal, because every later call retries through bus().
    bus();
}

MprisMediaPlayers::~MprisMediaPlayers()
{
    dropConnection();
}

void MprisMediaPlayers::dropConnection()
{
    // Both unref calls return null, which resets the members that bus() tests. The slot goes
    // first, since its match holds this object as userdata.
    announcements_ = sd_bus_slot_unref(announcements_);
    bus_ = sd_bus_flush_close_unref(bus_);
}

sd_bus* MprisMediaPlayers::bus()
{
    // A connection found closed is replaced on the next call instead of failing forever.
    if (bus_ && sd_bus_is_open(bus_) > 0) return bus_;
    dropConnection();
    sd_bus* opened = nullptr;
    if (sd_bus_open_user(&opened) < 0) return nullptr;
    // callTimeout_ is in microseconds, the unit sd-bus expects here.
    sd_bus_set_method_call_timeout(opened, static_cast<std::uint64_t>(callTimeout_.count()));
    bus_ = opened;
    // Without the announcements the choice still works, by this process's own commands.
    sd_bus_add_match(bus_, &announcements_, kStatusAnnouncements, Announcements::announced, this);
    return bus_;
}

bool MprisMediaPlayers::checked(int result)
{
    // Only connection loss drops the connection; a single player's refusal keeps it.
    if (result < 0 && isConnectionLost(result)) dropConnection();
    return result >= 0;
}

bool MprisMediaPlayers::commanded(const std::string& player, int result)
{
    if (!checked(result)) return false;
    // The owner is stamped when it can be found; a failed lookup still counts the command as done.
    if (auto owner = ownerOf(player)) markActive(*owner);
    return true;
}

void MprisMediaPlayers::markActive(const std::string& owner)
{
    // Pre-increment makes the first stamp 1, above the 0 that activePlayer gives owners never
    // seen.
    lastActive_[owner] = ++activity_;
}

// Maps a well-known player name to its unique connection name, the same key that signal senders
// carry, so commands and signals stamp one entry.
std::optional<std::string> MprisMediaPlayers::ownerOf(const std::string& player)
{
    sd_bus* connection = bus();
    if (!connection) return std::nullopt;
    BusError error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetNameOwner", &error.error, &reply, "s", player.c_str());
    const char* owner = nullptr;
    std::optional<std::string> result;
    // owner points into reply, so it is copied before reply is released.
    if (checked(r) && sd_bus_message_read(reply, "s", &owner) >= 0 && owner) result = owner;
    sd_bus_message_unref(reply);
    return result;
}

int MprisMediaPlayers::Announcements::announced(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto& self = *static_cast<MprisMediaPlayers*>(userdata);
    const char* sender = sd_bus_message_get_sender(message);
    // PropertiesChanged (interface, changed properties, invalidated ones): only the playback
    // status tells that someone used the player.
    const char* interface = nullptr;
    // The handler returns 0 whatever the content, so a malformed signal is just ignored.
    if (!sender || sd_bus_message_read(message, "s", &interface) < 0 ||
        sd_bus_message_enter_container(message, 'a', "{sv}") < 0) {
        return 0;
    }
    bool statusChanged = false;
    // Each dictionary entry is read as its name, then the variant is skipped and the entry left,
    // so the next enter lands on the next entry. The loop stops at the first PlaybackStatus.
    while (!statusChanged && sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0) break;
        statusChanged = name && std::string_view(name) == "PlaybackStatus";
        if (sd_bus_message_skip(message, "v") < 0 || sd_bus_message_exit_container(message) < 0) break;
    }
    // The bus sets the sender to the unique connection name, which matches the keys that ownerOf
    // yields.
    if (statusChanged) self.markActive(sender);
    return 0;
}

void MprisMediaPlayers::readAnnouncements()
{
    // sd_bus_process returns a positive value when it handled a message and 0 when the queue is
    // empty. A lost connection nulls bus_, and the loop stops as well.
    for (int handled = 0; bus_ && handled < kMaxAnnouncementsPerLook; ++handled) {
        const int r = sd_bus_process(bus_, nullptr);
        if (!checked(r) || r == 0) return;
    }
}

std::optional<std::string> MprisMediaPlayers::activePlayer()
{
    sd_bus* connection = bus();
    if (!connection) return std::nullopt;
    char** names = nullptr;
    // With a null second list, only names currently held on the bus are returned.
    if (!checked(sd_bus_list_names(connection, &names, nullptr))) return std::nullopt;
    std::vector<std::string> players;
    for (char** name = names; name && *name; ++name) {
        if (isPlayerName(*name)) players.emplace_back(*name);
        // The caller owns each string and the array, so both are freed.
        std::free(*name);
    }
    std::free(names);
    // The bus lists names in no promised order; name order makes "the first" the same every time.
    std::sort(players.begin(), players.end());

    struct Candidate {
        const std::string* name;
        bool playing;
        std::optional<std::string> owner;
    };
    std::vector<Candidate> candidates;
    for (const auto& player : players) {
        // A player whose status cannot be read counts as not playing, and one with no owner found
        // gets activity 0.
        candidates.push_back({&player, stringProperty(player, "PlaybackStatus") == "Playing", ownerOf(player)});
    }
    // Each player's answer came after what it announced before it: all of that has arrived now.
    readAnnouncements();
    // Connections that are gone never come back: their activity goes with them.
    std::erase_if(lastActive_, [&](const auto& entry) {
        // An owner that matches no listed player is erased, so its stamp cannot favour a later
        // owner.
        return std::none_of(candidates.begin(), candidates.end(),
                            [&](const Candidate& c) { return c.owner == entry.first; });
    });

    const Candidate* chosen = nullptr;
    std::uint64_t chosenActivity = 0;
    // Example: "a" is paused with stamp 5 and "b" is playing with stamp 0, so the first pass picks
    // "b". If nothing plays, the second pass takes the highest stamp. The strict ">" keeps the
    // earlier candidate on ties, so among players never stamped the first by name wins.
    for (bool playingOnly : {true, false}) {
        for (const Candidate& candidate : candidates) {
            if (playingOnly && !candidate.playing) continue;
            const auto found = candidate.owner ? lastActive_.find(*candidate.owner) : lastActive_.end();
            const std::uint64_t activity = found == lastActive_.end() ? 0 : found->second;
            if (!chosen || activity > chosenActivity) {
                chosen = &candidate;
                chosenActivity = activity;
            }
        }
        if (chosen) break;
    }
    if (!chosen) return std::nullopt;
    return *chosen->name;
}

bool MprisMediaPlayers::command(const std::string& player, Command command)
{
    // Names without the MPRIS prefix never reach the bus, whatever a script passes.
    sd_bus* connection = isPlayerName(player) ? bus() : nullptr;
    if (!connection) return false;
    BusError error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(connection, player.c_str(), kMprisObjectPath, kMprisPlayerInterface,
                                     methodName(command), &error.error, &reply, "");
    // The reply carries nothing needed and is released whether or not the call succeeded.
    sd_bus_message_unref(reply);
    return commanded(player, r);
}

bool MprisMediaPlayers::seek(const std::string& player, std::int64_t offsetMicroseconds)
{
    sd_bus* connection = isPlayerName(player) ? bus() : nullptr;
    if (!connection) return false;
    BusError error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(connection, player.c_str(), kMprisObjectPath, kMprisPlayerInterface, "Seek",
                                     &error.error, &reply, "x", offsetMicroseconds);
    sd_bus_message_unref(reply);
    return commanded(player, r);
}

std::optional<std::string> MprisMediaPlayers::stringProperty(const std::string& player, const char* name)
{
    sd_bus* connection = isPlayerName(player) ? bus() : nullptr;
    if (!connection) return std::nullopt;
    BusError error;
    char* value = nullptr;
    const int r = sd_bus_get_property_string(connection, player.c_str(), kMprisObjectPath, kMprisPlayerInterface, name,
                                             &error.error, &value);
    if (!checked(r)) return std::nullopt;
    // A null value becomes an empty string rather than no answer.
    std::string result(value ? value : "");
    std::free(value);
    return result;
}

std::optional<std::string> MprisMediaPlayers::loopStatus(const std::string& player)
{
    auto status = stringProperty(player, "LoopStatus");
    // A value other than the three known statuses is reported as unknown.
    if (!status || !isLoopStatus(*status)) return std::nullopt;
    return status;
}

bool MprisMediaPlayers::setLoopStatus(const std::string& player, const std::string& status)
{
    // A status outside the three is refused before any bus call is made.
    sd_bus* connection = isPlayerName(player) && isLoopStatus(status) ? bus() : nullptr;
    if (!connection) return false;
    BusError error;
    return commanded(player, sd_bus_set_property(connection, player.c_str(), kMprisObjectPath,
                                                 kMprisPlayerInterface, "LoopStatus", &error.error, "s",
                                                 status.c_str()));
}

std::optional<bool> MprisMediaPlayers::shuffle(const std::string& player)
{
    sd_bus* connection = isPlayerName(player) ? bus() : nullptr;
    if (!connection) return std::nullopt;
    BusError error;
    // sd-bus reads a 'b' property into an int.
    int value = 0;
    if (!checked(sd_bus_get_property_trivial(connection, player.c_str(), kMprisObjectPath, kMprisPlayerInterface,
                                             "Shuffle", &error.error, 'b', &value))) {
        return std::nullopt;
    }
    return value != 0;
}

bool MprisMediaPlayers::setShuffle(const std::string& player, bool on)
{
    sd_bus* connection = isPlayerName(player) ? bus() : nullptr;
    if (!connection) return false;
    BusError error;
    // The "b" argument is passed as an int, so the bool is mapped to 1 or 0.
    return commanded(player, sd_bus_set_property(connection, player.c_str(), kMprisObjectPath,
                                                 kMprisPlayerInterface, "Shuffle", &error.error, "b", on ? 1 : 0));
}

} // namespace sc::script
