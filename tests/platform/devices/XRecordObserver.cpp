#include "XRecordObserver.h"

#include <xcb/record.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int kQuietTimeoutMs = 2000;
constexpr std::size_t kWireEventSize = 32;
// The categories of the recording's replies.
constexpr std::uint8_t kFromServer = 0;
constexpr std::uint8_t kStartOfData = 4;
} // namespace

XRecordObserver::XRecordObserver(const char* display)
{
    control_ = xcb_connect(display, nullptr);
    data_ = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(control_) || xcb_connection_has_error(data_)) return;
    context_ = xcb_generate_id(control_);
    xcb_record_range_t range{};
    range.device_events.first = XCB_KEY_PRESS;
    range.device_events.last = XCB_MOTION_NOTIFY;
    const xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
    xcb_generic_error_t* error =
        xcb_request_check(control_, xcb_record_create_context_checked(control_, context_, 0, 1, 1, &clients, &range));
    if (error) {
        std::free(error);
        return;
    }
    sequence_ = xcb_record_enable_context(data_, context_).sequence;
    xcb_flush(data_);
    // The first reply says the recording has started; only then is nothing missed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQuietTimeoutMs);
    while (!recording_ && std::chrono::steady_clock::now() < deadline) receive(100);
}

XRecordObserver::~XRecordObserver()
{
    if (context_ && control_ && !xcb_connection_has_error(control_)) {
        xcb_record_disable_context(control_, context_);
        xcb_record_free_context(control_, context_);
        xcb_flush(control_);
    }
    if (data_) xcb_disconnect(data_);
    if (control_) xcb_disconnect(control_);
}

void XRecordObserver::receive(int timeoutMs)
{
    // The server keeps recorded events in a buffer until it flushes output to some client: a
    // round trip of our own makes it flush.
    std::free(xcb_get_input_focus_reply(control_, xcb_get_input_focus(control_), nullptr));
    pollfd fd{xcb_get_file_descriptor(data_), POLLIN, 0};
    ::poll(&fd, 1, timeoutMs);
    void* raw = nullptr;
    xcb_generic_error_t* error = nullptr;
    while (xcb_poll_for_reply(data_, sequence_, &raw, &error) == 1) {
        std::free(error);
        error = nullptr;
        if (!raw) return; // the connection failed
        auto* reply = static_cast<xcb_record_enable_context_reply_t*>(raw);
        if (reply->category == kStartOfData) recording_ = true;
        if (reply->category == kFromServer) {
            const std::uint8_t* bytes = xcb_record_enable_context_data(reply);
            const auto length = static_cast<std::size_t>(xcb_record_enable_context_data_length(reply));
            for (std::size_t at = 0; at + kWireEventSize <= length; at += kWireEventSize) {
                xcb_key_press_event_t wire; // keys, buttons and motion share this layout
                std::memcpy(&wire, bytes + at, sizeof wire);
                events_.push_back({static_cast<std::uint8_t>(wire.response_type & 0x7F), wire.detail, wire.root_x,
                                   wire.root_y});
            }
        }
        std::free(raw);
        raw = nullptr;
    }
}

std::vector<XRecordObserver::Event> XRecordObserver::take(std::size_t count)
{
    auto quietSince = std::chrono::steady_clock::now();
    std::size_t seen = events_.size();
    while (recording_ && events_.size() < count &&
           std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(kQuietTimeoutMs)) {
        // Short waits: recorded events stay in the server until one of our round trips flushes them.
        receive(1);
        if (events_.size() != seen) {
            seen = events_.size();
            quietSince = std::chrono::steady_clock::now();
        }
    }
    auto taken = std::move(events_);
    events_.clear();
    return taken;
}

bool XRecordObserver::pointer(std::int16_t& x, std::int16_t& y)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(control_)).data;
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(control_, xcb_query_pointer(control_, screen->root), nullptr);
    if (!reply) return false;
    x = reply->root_x;
    y = reply->root_y;
    std::free(reply);
    return true;
}
