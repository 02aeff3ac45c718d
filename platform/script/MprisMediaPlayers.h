#pragma once

#include "platform/script/MediaPlayers.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

struct sd_bus;
struct sd_bus_slot;

namespace sc::script {

inline constexpr const char* kMprisNamePrefix = "org.mpris.MediaPlayer2.";
inline constexpr const char* kMprisObjectPath = "/org/mpris/MediaPlayer2";
inline constexpr const char* kMprisPlayerInterface = "org.mpris.MediaPlayer2.Player";

// The media players of the D-Bus session bus, through MPRIS. The connection opens when this is
// made (so the players' activity is followed from then on) and again after it broke. A player is
// active when this process commands it and when it announces a change of its playback status
// (PropertiesChanged); the announcements wait on the connection until the next choice of the
// active player reads them. A call waits at most `callTimeout` for a player's answer: the agent's
// main thread waits for the script, so a hung player must not hold it long. Not thread-safe; the
// agent runs scripts on its main thread only.
class MprisMediaPlayers final : public MediaPlayers {
public:
    static constexpr std::chrono::milliseconds kDefaultCallTimeout{1000};

    explicit MprisMediaPlayers(std::chrono::microseconds callTimeout = kDefaultCallTimeout);
    ~MprisMediaPlayers() override;
    MprisMediaPlayers(const MprisMediaPlayers&) = delete;
    MprisMediaPlayers& operator=(const MprisMediaPlayers&) = delete;

    std::optional<std::string> activePlayer() override;
    bool command(const std::string& player, Command command) override;
    bool seek(const std::string& player, std::int64_t offsetMicroseconds) override;
    std::optional<std::string> loopStatus(const std::string& player) override;
    bool setLoopStatus(const std::string& player, const std::string& status) override;
    std::optional<bool> shuffle(const std::string& player) override;
    bool setShuffle(const std::string& player, bool on) override;

private:
    sd_bus* bus();
    void dropConnection();
    // Keeps the result of a call; a broken connection is dropped so the next call reconnects.
    bool checked(int result);
    // A command the player took makes it the most recently active.
    bool commanded(const std::string& player, int result);
    std::optional<std::string> stringProperty(const std::string& player, const char* name);
    // The connection that holds `player` now (its unique name), or nothing.
    std::optional<std::string> ownerOf(const std::string& player);
    void markActive(const std::string& owner);
    // Handles the announcements that have arrived.
    void readAnnouncements();
    struct Announcements; // the bus's callback

    std::chrono::microseconds callTimeout_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* announcements_ = nullptr;
    // Connection (unique name, never reused on a bus) -> when it was last active.
    std::map<std::string, std::uint64_t> lastActive_;
    std::uint64_t activity_ = 0;
};

} // namespace sc::script
