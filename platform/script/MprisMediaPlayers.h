#pragma once

#include "platform/script/MediaPlayers.h"

#include <chrono>

struct sd_bus;

namespace sc::script {

inline constexpr const char* kMprisNamePrefix = "org.mpris.MediaPlayer2.";
inline constexpr const char* kMprisObjectPath = "/org/mpris/MediaPlayer2";
inline constexpr const char* kMprisPlayerInterface = "org.mpris.MediaPlayer2.Player";

// The media players of the D-Bus session bus, through MPRIS. The connection opens on first use
// and again after it broke. A call waits at most `callTimeout` for a player's answer: the agent's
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
    // Keeps the result of a call; a broken connection is dropped so the next call reconnects.
    bool checked(int result);
    std::optional<std::string> stringProperty(const std::string& player, const char* name);

    std::chrono::microseconds callTimeout_;
    sd_bus* bus_ = nullptr;
};

} // namespace sc::script
