/*
 * Serves the MPRIS Player interface on the session bus from a thread of its own. The constructor
 * connects to the user bus, registers the vtable at /org/mpris/MediaPlayer2 with this as userdata,
 * claims the name and starts serve(). sd_bus_process runs the Callbacks on that thread; they
 * record calls and update state under mutex_. The test thread never touches the bus:
 * setPlaybackStatus leaves the new status in statusToAnnounce_ and waits on announced_ until
 * serve() has emitted and flushed it.
 */
#include "TestMprisPlayer.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstring>

namespace sc::script::test {

namespace {

// The error name sent back for every refused method call or property write.
constexpr const char* kRefusedError = "org.mpris.MediaPlayer2.Error.Refused";
// The serving thread looks for its end this often, and serves two minutes at most.
constexpr std::uint64_t kWaitMicroseconds = 10'000;
// Bounds serving, so a player whose owner never stops it does not keep its thread alive for good.
constexpr auto kServeAtMost = std::chrono::minutes(2);

} // namespace

struct TestMprisPlayer::Callbacks {
    // userdata is the this pointer registered with the vtable in the constructor.
    static TestMprisPlayer& player(void* userdata) { return *static_cast<TestMprisPlayer*>(userdata); }

    // Records the call; false when the player refuses it.
    static bool record(TestMprisPlayer& player, std::string call)
    {
        std::lock_guard lock(player.mutex_);
        // Refusal is checked before recording, so a refused call leaves calls_ as it was.
        if (player.refusing_) return false;
        player.calls_.push_back(std::move(call));
        return true;
    }

    static int method(sd_bus_message* message, void* userdata, sd_bus_error* error)
    {
        // The member name, e.g. "Next"; Seek also gets its int64 argument appended, giving "Seek
        // -30000000".
        std::string call = sd_bus_message_get_member(message);
        if (call == "Seek") {
            std::int64_t offset = 0;
            const int r = sd_bus_message_read(message, "x", &offset);
            if (r < 0) return r;
            call += ' ';
            call += std::to_string(offset);
        }
        auto& p = player(userdata);
        if (!record(p, call)) return sd_bus_error_set(error, kRefusedError, "refused");
        // Play and Pause are only recorded. PlayPause goes from Playing to Paused and from any
        // other status to Playing; Stop always gives Stopped. Each change is announced through
        // changeStatus.
        if (call == "PlayPause" || call == "Stop") {
            const int r = p.changeStatus(call == "Stop" ? "Stopped" : p.playbackStatus() == "Playing" ? "Paused" : "Playing");
            if (r < 0) return r;
        }
        return sd_bus_reply_method_return(message, "");
    }

    static int getString(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                         void* userdata, sd_bus_error*)
    {
        auto& p = player(userdata);
        std::lock_guard lock(p.mutex_);
        // One getter serves both string properties: any property but LoopStatus reads the playback
        // status.
        const std::string& value = std::strcmp(property, "LoopStatus") == 0 ? p.loopStatus_ : p.playbackStatus_;
        return sd_bus_message_append(reply, "s", value.c_str());
    }

    static int getShuffle(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                          sd_bus_error*)
    {
        auto& p = player(userdata);
        std::lock_guard lock(p.mutex_);
        // The D-Bus "b" type is appended from an int, 1 or 0.
        return sd_bus_message_append(reply, "b", p.shuffle_ ? 1 : 0);
    }

    static int setLoopStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* userdata,
                             sd_bus_error* error)
    {
        const char* status = nullptr;
        const int r = sd_bus_message_read(value, "s", &status);
        if (r < 0) return r;
        auto& p = player(userdata);
        std::string call = "LoopStatus=";
        call += status;
        if (!record(p, std::move(call))) return sd_bus_error_set(error, kRefusedError, "refused");
        // record has released mutex_ by now; the lock is taken again for the update, since holding
        // it across record would deadlock on the non-recursive mutex.
        std::lock_guard lock(p.mutex_);
        p.loopStatus_ = status;
        return 0;
    }

    static int setShuffle(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* userdata,
                          sd_bus_error* error)
    {
        int on = 0;
        const int r = sd_bus_message_read(value, "b", &on);
        if (r < 0) return r;
        auto& p = player(userdata);
        if (!record(p, on ? "Shuffle=true" : "Shuffle=false")) return sd_bus_error_set(error, kRefusedError, "refused");
        std::lock_guard lock(p.mutex_);
        p.shuffle_ = on != 0;
        return 0;
    }
};

namespace {

using C = TestMprisPlayer::Callbacks;

const sd_bus_vtable kPlayerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("PlayPause", "", "", C::method, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Play", "", "", C::method, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Pause", "", "", C::method, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Stop", "", "", C::method, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Next", "", "", C::method, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Previous", "", "", C::method, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Seek", "x", "", C::method, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("PlaybackStatus", "s", C::getString, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_WRITABLE_PROPERTY("LoopStatus", "s", C::getString, C::setLoopStatus, 0, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_WRITABLE_PROPERTY("Shuffle", "b", C::getShuffle, C::setShuffle, 0, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

} // namespace

TestMprisPlayer::TestMprisPlayer(const std::string& suffix, std::string playbackStatus)
    : busName_(std::string("org.mpris.MediaPlayer2.").append(suffix)), playbackStatus_(std::move(playbackStatus))
{
    int r = sd_bus_open_user(&bus_);
    if (r >= 0) {
        r = sd_bus_add_object_vtable(bus_, &slot_, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player",
                                     kPlayerVtable, this);
    }
    // Flags 0: no queueing or replacement, so the request fails if another connection already owns
    // the name.
    if (r >= 0) r = sd_bus_request_name(bus_, busName_.c_str(), 0);
    if (r < 0) {
        error_ = std::string("test player ").append(busName_).append(": ").append(std::strerror(-r));
        return;
    }
    // The thread starts only on success, so on failure thread_ is not joinable and the destructor
    // skips the join.
    ready_ = true;
    thread_ = std::thread([this] { serve(); });
}

TestMprisPlayer::~TestMprisPlayer()
{
    // serve() checks the flag on every pass and waits at most 10 ms per pass, so the join returns
    // promptly.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    // Released only after the join, when no callback can still be running on the serving thread.
    sd_bus_slot_unref(slot_);
    sd_bus_flush_close_unref(bus_);
}

void TestMprisPlayer::serve()
{
    const auto end = std::chrono::steady_clock::now() + kServeAtMost;
    while (!stop_ && std::chrono::steady_clock::now() < end) {
        std::optional<std::string> status;
        {
            std::lock_guard lock(mutex_);
            // Copied under the lock and announced after it is released, because changeStatus takes
            // mutex_ itself.
            status = statusToAnnounce_;
        }
        if (status) {
            changeStatus(*status);
            // Flushing sends the signal before the waiting test is released.
            sd_bus_flush(bus_);
            {
                std::lock_guard lock(mutex_);
                statusToAnnounce_.reset(); // announced: the waiting test may go on
            }
            announced_.notify_all();
        }
        // A positive result means a message was handled and the loop goes round at once; 0 means
        // idle, so wait up to 10 ms; a negative result, such as a lost connection, ends serving.
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) return;
        if (r == 0) sd_bus_wait(bus_, kWaitMicroseconds);
    }
}

int TestMprisPlayer::changeStatus(const std::string& status)
{
    {
        std::lock_guard lock(mutex_);
        playbackStatus_ = status;
    }
    // The list of changed property names ends with nullptr.
    return sd_bus_emit_properties_changed(bus_, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player",
                                          "PlaybackStatus", nullptr);
}

std::string TestMprisPlayer::playbackStatus() const
{
    std::lock_guard lock(mutex_);
    return playbackStatus_;
}

bool TestMprisPlayer::setPlaybackStatus(const std::string& status)
{
    std::unique_lock lock(mutex_);
    statusToAnnounce_ = status;
    // False on a 5 second timeout, in which case the status stays pending and serve() still
    // announces it later; otherwise the status must also match, since a PlayPause or Stop handled
    // meanwhile may already have changed it.
    return announced_.wait_for(lock, std::chrono::seconds(5), [this] { return !statusToAnnounce_; }) &&
           playbackStatus_ == status;
}

std::vector<std::string> TestMprisPlayer::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::string TestMprisPlayer::loopStatus() const
{
    std::lock_guard lock(mutex_);
    return loopStatus_;
}

bool TestMprisPlayer::shuffle() const
{
    std::lock_guard lock(mutex_);
    return shuffle_;
}

void TestMprisPlayer::setRefusing(bool refusing)
{
    std::lock_guard lock(mutex_);
    refusing_ = refusing;
}

} // namespace sc::script::test
