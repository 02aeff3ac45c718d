#pragma once

#include "RegistryTransport.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>

namespace sc::iokit {

// The registry of swiftcrest-driverd over its Unix socket. A reader thread takes every frame:
// replies wake the call waiting for them, events go to the handler. A daemon that runs as
// neither root, this user nor the service's own user is refused on connect: whoever put that
// socket there would read every setting and key the agent sends.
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
    // the system service's socket.
    static std::string defaultPath();

    // Why a daemon running as `daemonUid` is not to be trusted by a client running as `self`,
    // or empty when it is: root, the client's own user and the service user (when the machine
    // has one) are.
    static std::string refusalOf(uid_t daemonUid, uid_t self, std::optional<uid_t> serviceUid);

private:
    void readLoop();
    void fail(const std::string& why);

    std::string path_;
    std::string error_;
    int fd_ = -1;
    std::thread reader_;

    std::mutex writeMutex_;
    mutable std::mutex mutex_; // guards the fields below
    std::condition_variable replied_;
    bool open_ = false;
    std::int64_t nextSeq_ = 1;
    std::set<std::int64_t> waiting_; // calls still waiting; a late reply to any other is dropped
    std::map<std::int64_t, core::Ref<core::Dictionary>> replies_;
    EventHandler handler_;
    std::function<void()> lostHandler_;
};

} // namespace sc::iokit
