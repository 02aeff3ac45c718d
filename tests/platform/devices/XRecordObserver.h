#pragma once

#include <cstdint>
#include <vector>

struct xcb_connection_t;

// What an X server really received from its input devices, XTest's fake input included: key and
// button presses and releases and pointer motion, recorded with the RECORD extension.
class XRecordObserver {
public:
    struct Event {
        std::uint8_t type;   // XCB_KEY_PRESS ... XCB_MOTION_NOTIFY
        std::uint8_t detail; // keycode or button
        std::int16_t rootX = 0, rootY = 0;
        bool operator==(const Event& other) const { return type == other.type && detail == other.detail; }
    };

    explicit XRecordObserver(const char* display);
    ~XRecordObserver();
    XRecordObserver(const XRecordObserver&) = delete;
    XRecordObserver& operator=(const XRecordObserver&) = delete;

    bool recording() const noexcept { return recording_; }

    // Events recorded until `count` have arrived or a bound (2 s) passed since the last one.
    std::vector<Event> take(std::size_t count);
    // The pointer's position on the screen now.
    bool pointer(std::int16_t& x, std::int16_t& y);

private:
    void receive(int timeoutMs);

    xcb_connection_t* control_ = nullptr;
    xcb_connection_t* data_ = nullptr;
    std::uint32_t context_ = 0;
    unsigned int sequence_ = 0;
    bool recording_ = false;
    std::vector<Event> events_;
};
