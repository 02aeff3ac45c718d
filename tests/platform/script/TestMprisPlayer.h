#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;
struct sd_bus_slot;

namespace sc::script::test {

// A media player of the tests' own on the session bus, serving the MPRIS player interface from
// a thread of its own and recording what it was asked: "PlayPause", "Seek -30000000",
// "LoopStatus=Track", "Shuffle=true", ... PlayPause and Stop change its playback status, and it
// announces every change of it (PropertiesChanged), as players do.
class TestMprisPlayer {
public:
    // Owns "org.mpris.MediaPlayer2.<suffix>".
    explicit TestMprisPlayer(const std::string& suffix, std::string playbackStatus = "Stopped");
    ~TestMprisPlayer();
    TestMprisPlayer(const TestMprisPlayer&) = delete;
    TestMprisPlayer& operator=(const TestMprisPlayer&) = delete;

    // False with `error()` set when it could not take its name.
    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    const std::string& busName() const { return busName_; }

    std::vector<std::string> calls() const;
    std::string loopStatus() const;
    bool shuffle() const;
    // A refusing player answers every method and property change with an error.
    void setRefusing(bool refusing);
    std::string playbackStatus() const;
    // As the user would in the player's own window: the status changes and is announced. Returns
    // once the announcement is sent (false when that did not happen within a few seconds).
    bool setPlaybackStatus(const std::string& status);

    // For the bus callbacks.
    struct Callbacks;

private:
    void serve();
    // On the serving thread: the new status, announced.
    int changeStatus(const std::string& status);

    std::string busName_;
    std::string error_;
    bool ready_ = false;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::condition_variable announced_;
    std::string playbackStatus_;
    std::optional<std::string> statusToAnnounce_; // set by another thread, announced by the server
    std::string loopStatus_ = "None";
    bool shuffle_ = false;
    bool refusing_ = false;
};

} // namespace sc::script::test
