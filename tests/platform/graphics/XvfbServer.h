#pragma once

#include <string>
#include <sys/types.h>

// A private Xvfb for one test: it picks a free display number itself (-displayfd), does not
// reset when its last client leaves (a reset refuses the next connection for a moment), and is
// stopped when this object goes. Start-up and shut-down waits are bounded.
class XvfbServer {
public:
    XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer();

    // ":N", or empty when the server did not start (then error() says why).
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }
    void stop();

    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};
