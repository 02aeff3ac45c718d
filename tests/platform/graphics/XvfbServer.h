#pragma once

#include <string>
#include <sys/types.h>

// A private Xvfb for one test: it picks a free display number itself (-displayfd), does not
// reset when its last client leaves (a reset refuses the next connection for a moment), and is
// stopped when this object goes. Start-up and shut-down waits are bounded.
class XvfbServer {
public:
    explicit XvfbServer(int width = kWidth, int height = kHeight);
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer();

    // ":N", or empty when the server did not start (then error() says why).
    const std::string& display() const { return display_; }
    bool running() const { return !display_.empty(); }
    const std::string& error() const { return error_; }
    void stop();

    // The screen's size unless told otherwise.
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};
