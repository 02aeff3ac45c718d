#include "platform/script/MprisMediaPlayers.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace sc::script {

namespace {

// Only MPRIS players are ever addressed, whatever a script passes on.
bool isPlayerName(const std::string& name)
{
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

// The errors that mean the connection itself is gone, not that one player said no.
bool isConnectionLost(int result)
{
    return result == -ECONNRESET || result == -ENOTCONN || result == -EPIPE || result == -ESHUTDOWN;
}

struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
};

} // namespace

bool isLoopStatus(const std::string& status)
{
    return status == "None" || status == "Track" || status == "Playlist";
}

MprisMediaPlayers::MprisMediaPlayers(std::chrono::microseconds callTimeout) : callTimeout_(callTimeout) {}

MprisMediaPlayers::~MprisMediaPlayers()
{
    sd_bus_flush_close_unref(bus_);
}

sd_bus* MprisMediaPlayers::bus()
{
    if (bus_ && sd_bus_is_open(bus_) > 0) return bus_;
    bus_ = sd_bus_flush_close_unref(bus_);
    sd_bus* opened = nullptr;
    if (sd_bus_open_user(&opened) < 0) return nullptr;
    sd_bus_set_method_call_timeout(opened, static_cast<std::uint64_t>(callTimeout_.count()));
    bus_ = opened;
    return bus_;
}

bool MprisMediaPlayers::checked(int result)
{
    if (result < 0 && isConnectionLost(result)) bus_ = sd_bus_flush_close_unref(bus_);
    return result >= 0;
}

std::optional<std::string> MprisMediaPlayers::activePlayer()
{
    sd_bus* connection = bus();
    if (!connection) return std::nullopt;
    char** names = nullptr;
    if (!checked(sd_bus_list_names(connection, &names, nullptr))) return std::nullopt;
    std::vector<std::string> players;
    for (char** name = names; name && *name; ++name) {
        if (isPlayerName(*name)) players.emplace_back(*name);
        std::free(*name);
    }
    std::free(names);
    // The bus lists names in no promised order; name order makes "the first" the same every time.
    std::sort(players.begin(), players.end());
    for (const auto& player : players) {
        if (stringProperty(player, "PlaybackStatus") == "Playing") return player;
    }
    if (players.empty()) return std::nullopt;
    return players.front();
}

bool MprisMediaPlayers::command(const std::string& player, Command command)
{
    sd_bus* connection = isPlayerName(player) ? bus() : nullptr;
    if (!connection) return false;
    BusError error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(connection, player.c_str(), kMprisObjectPath, kMprisPlayerInterface,
                                     methodName(command), &error.error, &reply, "");
    sd_bus_message_unref(reply);
    return checked(r);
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
    return checked(r);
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
    std::string result(value ? value : "");
    std::free(value);
    return result;
}

std::optional<std::string> MprisMediaPlayers::loopStatus(const std::string& player)
{
    auto status = stringProperty(player, "LoopStatus");
    if (!status || !isLoopStatus(*status)) return std::nullopt;
    return status;
}

bool MprisMediaPlayers::setLoopStatus(const std::string& player, const std::string& status)
{
    sd_bus* connection = isPlayerName(player) && isLoopStatus(status) ? bus() : nullptr;
    if (!connection) return false;
    BusError error;
    return checked(sd_bus_set_property(connection, player.c_str(), kMprisObjectPath, kMprisPlayerInterface,
                                       "LoopStatus", &error.error, "s", status.c_str()));
}

std::optional<bool> MprisMediaPlayers::shuffle(const std::string& player)
{
    sd_bus* connection = isPlayerName(player) ? bus() : nullptr;
    if (!connection) return std::nullopt;
    BusError error;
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
    return checked(sd_bus_set_property(connection, player.c_str(), kMprisObjectPath, kMprisPlayerInterface, "Shuffle",
                                       &error.error, "b", on ? 1 : 0));
}

} // namespace sc::script
