#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sc::script {

// What a media script may ask of the session's media players. A player is named by its bus
// name; every call answers false or nothing when the player is gone or refuses.
class MediaPlayers {
public:
    enum class Command { PlayPause, Stop, Next, Previous };

    virtual ~MediaPlayers() = default;

    // The player to command: of the players playing, else of all, the one most recently active
    // (commanded by this process, or seen changing its playback status); among players never seen
    // active, the first in name order.
    virtual std::optional<std::string> activePlayer() = 0;
    virtual bool command(const std::string& player, Command command) = 0;
    // Moves the position by `offsetMicroseconds` (negative: back).
    virtual bool seek(const std::string& player, std::int64_t offsetMicroseconds) = 0;
    // "None", "Track" or "Playlist".
    virtual std::optional<std::string> loopStatus(const std::string& player) = 0;
    virtual bool setLoopStatus(const std::string& player, const std::string& status) = 0;
    virtual std::optional<bool> shuffle(const std::string& player) = 0;
    virtual bool setShuffle(const std::string& player, bool on) = 0;
};

bool isLoopStatus(const std::string& status);

} // namespace sc::script
