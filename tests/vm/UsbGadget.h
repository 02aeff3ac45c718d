#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A control request the gadget received on ep0, with the data of a host-to-device one.
struct ControlRequest {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    std::vector<std::uint8_t> data;

    bool isClass() const noexcept { return (requestType & 0x60) == 0x20; }
    std::string text() const;
};

// The mouse as a USB gadget on the kernel's dummy_hcd bus: a configfs gadget with one FunctionFS
// function whose interface 0 is an ordinary HID wheel mouse (an interrupt IN endpoint, 8-byte
// reports). Its ep0 thread answers the class requests the way the mouse does (the firmware
// version for GET_REPORT wValue 5, settings words taken) and records every request.
// Needs root, configfs at /sys/kernel/config, and the libcomposite, usb_f_fs and dummy_hcd modules.
class UsbGadget {
public:
    static constexpr std::size_t kReportSize = 8;
    using Report = std::array<std::uint8_t, kReportSize>;

    struct Identity {
        std::uint16_t vendor = 0;
        std::uint16_t product = 0;
        std::uint16_t release = 0x0100;
        std::uint16_t firmwareVersion = 0x0207; // what GET_REPORT wValue 5 answers, big-endian
    };

    // Sets the gadget up with its descriptors written; it is plugged in only by plug().
    // Null with `error` set when something of it cannot be made.
    static std::unique_ptr<UsbGadget> create(const Identity& identity, std::string& error);
    ~UsbGadget();
    UsbGadget(const UsbGadget&) = delete;
    UsbGadget& operator=(const UsbGadget&) = delete;

    // Binds the gadget to the bus's device controller (the host sees it plugged in) or unbinds it.
    bool plug(std::string& error);
    bool unplug(std::string& error);
    // Whether the host has configured it (its endpoint is enabled), waiting at most `timeout`.
    bool waitUntilEnabled(std::chrono::milliseconds timeout);

    // Sends one report on the interrupt endpoint; true once the host took it within `timeout`.
    // A report not taken in time stays queued, and the reports sent after it wait behind it.
    bool sendReport(const Report& report, std::chrono::milliseconds timeout);

    // Stalls the interrupt endpoint (the host's next read of it fails) while it is enabled.
    bool haltEndpoint();

    // Every control request received so far, in order.
    std::vector<ControlRequest> requests() const;
    // Waits until `done` holds for the requests received (true) or `timeout` passes (false).
    bool waitForRequests(const std::function<bool(const std::vector<ControlRequest>&)>& done,
                         std::chrono::milliseconds timeout) const;

private:
    UsbGadget() = default;
    bool setUp(const Identity& identity, std::string& error);
    void tearDown();
    void serveControl();
    void handleSetup(const ControlRequest& setup);
    void writeReports();

    Identity identity_;
    std::string gadgetDir_;
    std::string functionDir_;
    std::string mountDir_;
    std::string udc_;
    bool mounted_ = false;
    bool linked_ = false;
    int ep0_ = -1;
    int ep1_ = -1;
    int wake_ = -1; // eventfd that stops the ep0 thread

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ControlRequest> requests_;
    bool enabled_ = false;
    bool stopping_ = false;
    bool writerDone_ = false;
    // Reports waiting for the host, each with its outcome: 0 waiting, 1 taken, -1 failed.
    std::deque<std::pair<Report, std::shared_ptr<int>>> pending_;

    std::thread control_;
    std::thread writer_;
};
