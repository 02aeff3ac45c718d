#pragma once

#include <string>

// An Xvfb of its own on a free display (it picks the number and tells it through -displayfd),
// for tests and benchmarks. Waits (bounded) until the server is ready; stops it with SIGTERM.
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool running() const noexcept { return !name_.empty(); }
    // ":N", empty when it did not start.
    const std::string& name() const noexcept { return name_; }

private:
    int pid_ = -1;
    std::string name_;
};
