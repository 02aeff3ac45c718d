#pragma once

#include "RegistryTransport.h"
#include "platform/iokit/FrameCodec.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sc::iokit {

// The registry of swiftcrest-driverd over its Unix socket. One thread at a time reads the socket
// and hands on every frame it brings: replies to the calls waiting for them, events to the
// handler. A call reads its own reply on its own thread while no other call reads, which spares
// a thread wake-up per call; while no call waits, a reader thread of the transport reads, so
// events arrive also when nobody calls. A call asks the reader thread to leave the socket to it.
class SocketTransport final : public RegistryTransport {
public:
    // Connects at once; `connected()` says whether that worked and `error()` why not.
    explicit SocketTransport(std::string path);
    ~SocketTransport() override;

    bool connected() const;
    const std::string& error() const noexcept { return error_; }

    core::Ref<core::Dictionary> call(const core::Dictionary& request) override;
    void setEventHandler(EventHandler handler) override;

    // Called once, on the reader's thread or a caller's, when the daemon goes away (not when
    // this transport is destroyed). The handler must be thread-safe.
    void setLostHandler(std::function<void()> handler);

    // The socket every program uses unless told otherwise: $SWIFTCREST_REGISTRY_SOCKET, else
    // swiftcrest-driverd.sock in $XDG_RUNTIME_DIR (or /tmp when that is not set).
    static std::string defaultPath();

private:
    void readLoop();
    // Waits until the socket is readable (or the deadline passes, or a call pokes the reader
    // thread), then hands on the frames it brought. Only the thread that holds reading_ calls it.
    // False when nothing was read: the deadline passed, a poke came, or the connection is lost.
    bool readOnce(std::chrono::steady_clock::time_point deadline, bool reader);
    void pokeReader();
    void fail(const std::string& why);

    std::string path_;
    std::string error_;
    int fd_ = -1;
    int pokeFd_ = -1; // an eventfd: a call wants the socket, the reader thread leaves it
    std::thread reader_;
    FrameDecoder decoder_;             // only the holder of reading_ touches these two
    std::vector<std::uint8_t> buffer_;

    std::mutex writeMutex_;
    mutable std::mutex mutex_; // guards the fields below
    std::condition_variable replied_;    // calls: a reply came, the socket is free, or it is closed
    std::condition_variable readerTurn_; // the reader thread: no call waits any more, or closed
    bool open_ = false;
    bool reading_ = false;       // some thread reads the socket
    bool readerReading_ = false; // ... and it is the reader thread
    unsigned callers_ = 0;       // calls waiting for their replies; the reader thread waits for none
    std::int64_t nextSeq_ = 1;
    std::set<std::int64_t> waiting_; // calls still waiting; a late reply to any other is dropped
    std::map<std::int64_t, core::Ref<core::Dictionary>> replies_;
    EventHandler handler_;
    std::function<void()> lostHandler_;
};

} // namespace sc::iokit
