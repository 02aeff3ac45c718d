/*
 * Builds a USB HID wheel mouse as a configfs gadget with one FunctionFS function, then serves it
 * from two threads. create installs a SIGUSR1 handler, and setUp builds the configfs tree, links
 * the function into configuration c.1, mounts functionfs, writes the descriptor and string blobs
 * to ep0, opens ep1 and an eventfd, and only then starts the threads. The control thread polls
 * ep0, tracks whether the host has enabled the function, and answers and records setup requests.
 * The writer thread drains queued reports to ep1 while the function is enabled. All shared state
 * lives under mutex_, and the single condition variable changed_ wakes every waiter. tearDown
 * undoes the setup steps in reverse and runs after a failed setUp and again from the destructor.
 */
#include "UsbGadget.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Root under which the gadget directory is made; setUp fails at its first mkdir if configfs is not
// mounted here.
constexpr const char* kConfigfs = "/sys/kernel/config/usb_gadget";

// An ordinary five-button wheel mouse in 8 bytes: byte 0 the buttons (bits 5-7 constant), bytes 1
// and 2 constant, byte 3 the wheel, bytes 4-5 and 6-7 X and Y as 16-bit little-endian deltas.
constexpr std::uint8_t kReportDescriptor[] = {
    0x05, 0x01,       // Usage Page (Generic Desktop)
    0x09, 0x02,       // Usage (Mouse)
    0xA1, 0x01,       // Collection (Application)
    0x09, 0x01,       //   Usage (Pointer)
    0xA1, 0x00,       //   Collection (Physical)
    0x05, 0x09,       //     Usage Page (Button)
    0x19, 0x01,       //     Usage Minimum (1)
    0x29, 0x05,       //     Usage Maximum (5)
    0x15, 0x00,       //     Logical Minimum (0)
    0x25, 0x01,       //     Logical Maximum (1)
    0x95, 0x05,       //     Report Count (5)
    0x75, 0x01,       //     Report Size (1)
    0x81, 0x02,       //     Input (Data, Variable, Absolute)
    0x95, 0x01,       //     Report Count (1)
    0x75, 0x03,       //     Report Size (3)
    0x81, 0x01,       //     Input (Constant)
    0x95, 0x02,       //     Report Count (2)
    0x75, 0x08,       //     Report Size (8)
    0x81, 0x01,       //     Input (Constant)
    0x05, 0x01,       //     Usage Page (Generic Desktop)
    0x09, 0x38,       //     Usage (Wheel)
    0x15, 0x81,       //     Logical Minimum (-127)
    0x25, 0x7F,       //     Logical Maximum (127)
    0x95, 0x01,       //     Report Count (1)
    0x75, 0x08,       //     Report Size (8)
    0x81, 0x06,       //     Input (Data, Variable, Relative)
    0x09, 0x30,       //     Usage (X)
    0x09, 0x31,       //     Usage (Y)
    0x16, 0x01, 0x80, //     Logical Minimum (-32767)
    0x26, 0xFF, 0x7F, //     Logical Maximum (32767)
    0x95, 0x02,       //     Report Count (2)
    0x75, 0x10,       //     Report Size (16)
    0x81, 0x06,       //     Input (Data, Variable, Relative)
    0xC0,             //   End Collection
    0xC0,             // End Collection
};

// Together with kReportDescriptorType, these are matched against the high byte of wValue in
// GET_DESCRIPTOR requests.
constexpr std::uint8_t kHidDescriptorType = 0x21;
constexpr std::uint8_t kReportDescriptorType = 0x22;
constexpr std::uint8_t kGetReport = 0x01, kGetIdle = 0x02, kGetProtocol = 0x03;
constexpr std::uint8_t kSetReport = 0x09, kSetIdle = 0x0A, kSetProtocol = 0x0B;
// Compared against the whole wValue, so a GET_REPORT whose high byte is not zero falls through as
// unknown.
constexpr std::uint16_t kFirmwareReport = 0x0005;

// Low byte first, and only the low 16 bits are kept: 0x0111 becomes 11 01.
void putLe16(std::vector<std::uint8_t>& out, unsigned value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// Four bytes little-endian; any bits of the size_t above 32 are dropped.
void putLe32(std::vector<std::uint8_t>& out, std::size_t value)
{
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

std::vector<std::uint8_t> hidDescriptor()
{
    // The total of 9 bytes is 2 + 2 + 1 + 1 + 1 + 2; the first byte is that length and the second
    // the HID descriptor type.
    std::vector<std::uint8_t> d{9, kHidDescriptorType};
    putLe16(d, 0x0111); // bcdHID
    d.push_back(0);     // no country
    d.push_back(1);     // one class descriptor: the report descriptor
    d.push_back(kReportDescriptorType);
    // Taken from the array, so it follows any edit: the descriptor is 70 bytes now (0x46 0x00),
    // and its fields add up to 5+3+16+8+32 = 64 bits, which must stay equal to kReportSize times
    // 8.
    putLe16(d, sizeof kReportDescriptor);
    return d;
}

// Interface 0 (HID, no boot protocol), its HID descriptor and the interrupt IN endpoint, at one
// speed: the interval is 1 ms both ways (full speed counts frames, high speed 2^(n-1) microframes).
void putInterface(std::vector<std::uint8_t>& out, std::uint8_t interval)
{
    // Interface 0, alternate 0, one endpoint, HID class with subclass and protocol 0, no string.
    const std::uint8_t interface[] = {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 1, USB_CLASS_HID, 0, 0, 0};
    out.insert(out.end(), std::begin(interface), std::end(interface));
    const auto hid = hidDescriptor();
    out.insert(out.end(), hid.begin(), hid.end());
    // Address 0x81 is IN endpoint 1; wMaxPacketSize equals kReportSize, so each report fits one
    // packet.
    out.insert(out.end(), {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, USB_DIR_IN | 1, USB_ENDPOINT_XFER_INT});
    putLe16(out, UsbGadget::kReportSize);
    out.push_back(interval);
}

std::vector<std::uint8_t> functionDescriptors()
{
    std::vector<std::uint8_t> body;
    // Each speed has 3 descriptors: interface (9 bytes), HID (9) and endpoint (7).
    putLe32(body, 3); // full-speed descriptors
    putLe32(body, 3); // high-speed descriptors
    putInterface(body, 1);
    putInterface(body, 4);
    std::vector<std::uint8_t> out;
    putLe32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    // The header is three 4-byte words. With the 8 count bytes plus 2 × 25 descriptor bytes, the
    // body is 58 bytes and the total is 70.
    putLe32(out, 12 + body.size());
    // Requests addressed to the device reach the function too, not only those to its interface.
    putLe32(out, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<std::uint8_t> functionStrings()
{
    std::vector<std::uint8_t> out;
    putLe32(out, FUNCTIONFS_STRINGS_MAGIC);
    // The blob's whole length: four 4-byte words with nothing after them.
    putLe32(out, 16);
    putLe32(out, 0); // no strings
    putLe32(out, 0); // in no language
    return out;
}

std::string errorText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

bool writeFile(const std::string& path, const std::string& text, std::string& error)
{
    // Opens without O_CREAT, so a configfs attribute that does not exist fails here rather than
    // being made.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errorText("cannot open " + path, errno);
        return false;
    }
    const ssize_t written = ::write(fd, text.data(), text.size());
    // Saved before close, which may change errno.
    const int saved = errno;
    ::close(fd);
    // A short write counts as a failure, the same as -1.
    if (written != static_cast<ssize_t>(text.size())) {
        error = errorText("cannot write \"" + text + "\" to " + path, saved);
        return false;
    }
    return true;
}

bool makeDir(const std::string& path, std::string& error)
{
    // An existing directory counts as success, so a leftover from an earlier run is reused.
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    error = errorText("cannot make " + path, errno);
    return false;
}

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes, const char* what, std::string& error)
{
    if (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) return true;
    error = errorText(std::string("cannot write the ") + what, errno);
    return false;
}

std::string hex4(unsigned value)
{
    char text[8];
    // For example 0x100 becomes "0x0100"; the 8-byte buffer holds the 6 characters and the
    // terminator.
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFFu);
    return text;
}

// The device controller of the bus: the first (and with dummy_hcd the only) one.
std::string firstUdc()
{
    std::string name;
    // Entries come in directory order and dot entries are skipped; the result is empty if the
    // class directory is missing or empty, which setUp reports as an error.
    if (DIR* dir = ::opendir("/sys/class/udc")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                name = entry->d_name;
                break;
            }
        }
        ::closedir(dir);
    }
    return name;
}

// Does nothing; its only effect is that a blocked system call in the signalled thread returns with
// EINTR.
extern "C" void onInterrupt(int) {}

// The writer thread is interrupted out of a blocked endpoint write at tear-down; the handler
// must not restart the call.
void installInterruptHandler()
{
    // Installed once per process however many gadgets are created.
    static std::once_flag once;
    std::call_once(once, [] {
        // Value-initialised, so sa_flags is zero and SA_RESTART is off.
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);
    });
}

// Added to the process id so that gadgets in one process, and in processes running at once, get
// distinct names.
std::atomic<int> sInstances{0};

} // namespace

std::string ControlRequest::text() const
{
    char head[64];
    // For example "0xa1 0x01 wValue 0x0005 wIndex 0x0000 wLength 2"; the longest possible head
    // fits in 64 bytes.
    std::snprintf(head, sizeof head, "0x%02x 0x%02x wValue 0x%04x wIndex 0x%04x wLength %u", requestType, request,
                  value, index, length);
    std::string out = head;
    if (!data.empty()) {
        out += " data";
        for (auto byte : data) {
            char b[4];
            std::snprintf(b, sizeof b, " %02x", byte);
            out += b;
        }
    }
    return out;
}

std::unique_ptr<UsbGadget> UsbGadget::create(const Identity& identity, std::string& error)
{
    // Installed before any writer thread exists, so the tear-down signal never hits the default
    // action, which would end the process.
    installInterruptHandler();
    std::unique_ptr<UsbGadget> gadget(new UsbGadget);
    // On failure setUp has already torn down, and dropping the pointer runs tearDown again; this
    // is harmless because tearDown resets its flags and descriptors and clears gadgetDir_.
    if (!gadget->setUp(identity, error)) return nullptr;
    return gadget;
}

bool UsbGadget::setUp(const Identity& identity, std::string& error)
{
    identity_ = identity;
    udc_ = firstUdc();
    if (udc_.empty()) {
        error = "no USB device controller in /sys/class/udc (is dummy_hcd loaded?)";
        return false;
    }
    // A fixed prefix, the pid and the instance count, such as prefix1234n0. The same name serves
    // as the function instance, the serial number and the functionfs mount source.
    const std::string name = "swiftcrest" + std::to_string(::getpid()) + "n" + std::to_string(sInstances++);
    gadgetDir_ = std::string(kConfigfs) + "/" + name;
    functionDir_ = gadgetDir_ + "/functions/ffs." + name;
    const std::string config = gadgetDir_ + "/configs/c.1";
    // Short-circuits at the first failure with error set by that step. Parents are made before
    // their attributes, and tearDown's rmdir calls tolerate directories that were never made.
    if (!makeDir(gadgetDir_, error) || !writeFile(gadgetDir_ + "/idVendor", hex4(identity.vendor), error) ||
        !writeFile(gadgetDir_ + "/idProduct", hex4(identity.product), error) ||
        !writeFile(gadgetDir_ + "/bcdDevice", hex4(identity.release), error) ||
        !writeFile(gadgetDir_ + "/bcdUSB", "0x0200", error) || !makeDir(gadgetDir_ + "/strings/0x409", error) ||
        !writeFile(gadgetDir_ + "/strings/0x409/manufacturer", "Kavri", error) ||
        !writeFile(gadgetDir_ + "/strings/0x409/product", "Swiftcrest test gadget", error) ||
        !writeFile(gadgetDir_ + "/strings/0x409/serialnumber", name, error) || !makeDir(config, error) ||
        !writeFile(config + "/MaxPower", "100", error) || !makeDir(functionDir_, error)) {
        tearDown();
        return false;
    }
    if (::symlink(functionDir_.c_str(), (config + "/ffs." + name).c_str()) != 0) {
        error = errorText("cannot link the function into the configuration", errno);
        tearDown();
        return false;
    }
    // Tells tearDown both to unbind the UDC and to remove this link.
    linked_ = true;

    // mkdtemp rewrites the XXXXXX in place, so this must be a writable array.
    char folder[] = "/tmp/swiftcrest-ffs.XXXXXX";
    if (!::mkdtemp(folder)) {
        error = errorText("cannot make a mount point", errno);
        tearDown();
        return false;
    }
    mountDir_ = folder;
    // The source must be the instance name after "ffs." in functionDir_; that is how functionfs
    // ties this mount to the function.
    if (::mount(name.c_str(), mountDir_.c_str(), "functionfs", 0, nullptr) != 0) {
        error = errorText("cannot mount functionfs", errno);
        tearDown();
        return false;
    }
    mounted_ = true;
    ep0_ = ::open((mountDir_ + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (ep0_ < 0) {
        error = errorText("cannot open ep0", errno);
        tearDown();
        return false;
    }
    // Descriptors must go before strings; ep1 only appears once both blobs are accepted, which is
    // why it is opened afterwards.
    if (!writeAll(ep0_, functionDescriptors(), "descriptors", error) ||
        !writeAll(ep0_, functionStrings(), "strings", error)) {
        tearDown();
        return false;
    }
    ep1_ = ::open((mountDir_ + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (ep1_ < 0 || wake_ < 0) {
        error = errorText("cannot open ep1", errno);
        tearDown();
        return false;
    }
    // Started last, so every descriptor the threads use is already open; tearDown joins them
    // before closing any.
    control_ = std::thread([this] { serveControl(); });
    writer_ = std::thread([this] { writeReports(); });
    return true;
}

UsbGadget::~UsbGadget() { tearDown(); }

// The order matters. stopping_ is set first, then the gadget is unbound so the kernel fails a
// write in progress, the eventfd ends the poll loop, both threads are joined, and only then are
// descriptors closed, the mount removed and the directories deleted.
void UsbGadget::tearDown()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    std::string ignored;
    // Writing a newline to UDC unbinds the gadget from the controller.
    if (linked_) writeFile(gadgetDir_ + "/UDC", "\n", ignored); // fails harmlessly when not bound
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    // The join returns once the eventfd write makes poll see fds[1] readable.
    if (control_.joinable()) control_.join();
    if (writer_.joinable()) {
        // Unbinding fails a write in progress; one still waiting for the endpoint is interrupted.
        std::unique_lock lock(mutex_);
        // Signalled repeatedly because one SIGUSR1 may land before the writer enters write().
        // wait_for returns early when the writer sets writerDone_, and after 500 × 10 ms, about 5
        // s, the join proceeds anyway.
        for (int attempt = 0; attempt < 500 && !writerDone_; ++attempt) {
            ::pthread_kill(writer_.native_handle(), SIGUSR1);
            changed_.wait_for(lock, std::chrono::milliseconds(10));
        }
        lock.unlock();
        writer_.join();
    }
    // Closed before unmounting, since open endpoint files keep the mount busy.
    for (int* fd : {&ep1_, &ep0_, &wake_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    if (mounted_) ::umount(mountDir_.c_str());
    mounted_ = false;
    if (!mountDir_.empty()) ::rmdir(mountDir_.c_str());
    if (gadgetDir_.empty()) return;
    // The last path component, the name setUp built.
    const std::string name = gadgetDir_.substr(gadgetDir_.rfind('/') + 1);
    if (linked_) ::unlink((gadgetDir_ + "/configs/c.1/ffs." + name).c_str());
    linked_ = false;
    // Children come before parents, because configfs will not remove a directory that still holds
    // the link or its subdirectories.
    for (const std::string& dir : {functionDir_, gadgetDir_ + "/configs/c.1", gadgetDir_ + "/strings/0x409", gadgetDir_}) {
        ::rmdir(dir.c_str());
    }
    gadgetDir_.clear();
}

// The host then enumerates the gadget, and serveControl sees the ENABLE event.
bool UsbGadget::plug(std::string& error) { return writeFile(gadgetDir_ + "/UDC", udc_, error); }

bool UsbGadget::unplug(std::string& error)
{
    if (!writeFile(gadgetDir_ + "/UDC", "\n", error)) return false;
    std::lock_guard lock(mutex_);
    // Cleared at once, so sendReport and haltEndpoint stop acting before the DISABLE event
    // arrives.
    enabled_ = false;
    return true;
}

bool UsbGadget::waitUntilEnabled(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // Returns true at once if already enabled, and false on timeout.
    return changed_.wait_for(lock, timeout, [this] { return enabled_; });
}

bool UsbGadget::sendReport(const Report& report, std::chrono::milliseconds timeout)
{
    // Shared with the queue entry, so the writer can still store the outcome after this call has
    // timed out and returned.
    auto outcome = std::make_shared<int>(0);
    std::unique_lock lock(mutex_);
    pending_.push_back({report, outcome});
    changed_.notify_all();
    // False both on timeout, while the outcome is still 0, and on failure (-1).
    return changed_.wait_for(lock, timeout, [&] { return *outcome != 0; }) && *outcome > 0;
}

bool UsbGadget::haltEndpoint()
{
    {
        // A read of an IN endpoint that is not enabled would wait inside the kernel until it is.
        std::lock_guard lock(mutex_);
        if (!enabled_) return false;
    }
    // FunctionFS halts an IN endpoint that is read, and says so with EBADMSG.
    std::uint8_t byte = 0;
    // Any other result, including a successful read, yields false.
    return ::read(ep1_, &byte, sizeof byte) < 0 && errno == EBADMSG;
}

std::vector<ControlRequest> UsbGadget::requests() const
{
    std::lock_guard lock(mutex_);
    // A copy taken under the lock, so callers iterate over a stable snapshot.
    return requests_;
}

bool UsbGadget::waitForRequests(const std::function<bool(const std::vector<ControlRequest>&)>& done,
                                std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // done runs with mutex_ held, so it must not call requests() or any other locking member;
    // std::mutex is not recursive.
    return changed_.wait_for(lock, timeout, [&] { return done(requests_); });
}

void UsbGadget::serveControl()
{
    // A read returns whole events, up to eight; their count is got divided by the event size.
    usb_functionfs_event events[8];
    for (;;) {
        pollfd fds[2] = {{ep0_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // No timeout: only the eventfd or an error ends the loop, and an interrupted poll is
        // retried.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before ep0, so a stop wins even when events are pending.
        if (fds[1].revents) return;
        const ssize_t got = ::read(ep0_, events, sizeof events);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof events[0]; ++i) {
            const auto& event = events[i];
            switch (event.type) {
            case FUNCTIONFS_ENABLE:
            case FUNCTIONFS_DISABLE:
            case FUNCTIONFS_UNBIND: {
                std::lock_guard lock(mutex_);
                // Only ENABLE sets the flag; DISABLE and UNBIND both clear it.
                enabled_ = event.type == FUNCTIONFS_ENABLE;
                changed_.notify_all();
                break;
            }
            case FUNCTIONFS_SETUP: {
                ControlRequest setup;
                setup.requestType = event.u.setup.bRequestType;
                setup.request = event.u.setup.bRequest;
                // The setup fields are little-endian on the wire and are converted to host order
                // here.
                setup.value = le16toh(event.u.setup.wValue);
                setup.index = le16toh(event.u.setup.wIndex);
                setup.length = le16toh(event.u.setup.wLength);
                handleSetup(setup);
                break;
            }
            default:
                break;
            }
        }
    }
}

// Answers one request as the mouse does. A device-to-host request is answered by writing ep0
// (reading it stalls); a host-to-device one is taken by reading its data (writing stalls).
void UsbGadget::handleSetup(const ControlRequest& setup)
{
    ControlRequest record = setup;
    // Bits 5-6 of bmRequestType give the type, and bit 7 (USB_DIR_IN) gives the direction.
    const unsigned type = setup.requestType & USB_TYPE_MASK;
    if (setup.requestType & USB_DIR_IN) {
        std::vector<std::uint8_t> answer;
        bool known = true;
        if (type == USB_TYPE_STANDARD && setup.request == USB_REQ_GET_DESCRIPTOR &&
            setup.value >> 8 == kReportDescriptorType) {
            answer.assign(std::begin(kReportDescriptor), std::end(kReportDescriptor));
        } else if (type == USB_TYPE_STANDARD && setup.request == USB_REQ_GET_DESCRIPTOR &&
                   setup.value >> 8 == kHidDescriptorType) {
            answer = hidDescriptor();
        } else if (type == USB_TYPE_CLASS && setup.request == kGetReport && setup.value == kFirmwareReport) {
            answer = {static_cast<std::uint8_t>(identity_.firmwareVersion >> 8),
                      static_cast<std::uint8_t>(identity_.firmwareVersion & 0xFF)};
        } else if (type == USB_TYPE_CLASS && setup.request == kGetIdle) {
            answer = {0};
        } else if (type == USB_TYPE_CLASS && setup.request == kGetProtocol) {
            answer = {1}; // the report protocol
        } else {
            known = false;
        }
        // Answers never exceed wLength: a request for 64 bytes of the 70-byte report descriptor
        // gets 64.
        if (answer.size() > setup.length) answer.resize(setup.length);
        {
            // Recorded before answering, so a waiter can see the request before the host has the
            // reply.
            std::lock_guard lock(mutex_);
            requests_.push_back(record);
            changed_.notify_all();
        }
        if (known) {
            (void)!::write(ep0_, answer.data(), answer.size());
        } else {
            (void)!::read(ep0_, nullptr, 0);
        }
        return;
    }
    const bool known = type == USB_TYPE_CLASS &&
                       (setup.request == kSetReport || setup.request == kSetIdle || setup.request == kSetProtocol);
    if (known) {
        // Sized to wLength, then cut to what was actually read; a failed read leaves the data
        // empty.
        record.data.resize(setup.length);
        const ssize_t got = ::read(ep0_, record.data.data(), record.data.size());
        record.data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    } else {
        (void)!::write(ep0_, nullptr, 0);
    }
    // Recorded after its data is read, so the record includes the payload.
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(record));
    changed_.notify_all();
}

void UsbGadget::writeReports()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // Written only while the host has the endpoint enabled: a write before that would wait
        // for it inside the kernel.
        changed_.wait(lock, [this] { return stopping_ || (enabled_ && !pending_.empty()); });
        if (stopping_) break;
        // Copied, and the entry stays in the deque during the unlocked write. Only this thread
        // pops, and callers only push at the back, so the front is unchanged when it is popped.
        auto [report, outcome] = pending_.front();
        // Unlocked during the blocking write, so the control thread and callers are not held up.
        lock.unlock();
        const ssize_t written = ::write(ep1_, report.data(), report.size());
        lock.lock();
        pending_.pop_front();
        *outcome = written == static_cast<ssize_t>(report.size()) ? 1 : -1;
        changed_.notify_all();
    }
    // Callers still waiting see a nonzero outcome and return false instead of waiting out their
    // timeout.
    for (auto& item : pending_) *item.second = -1;
    pending_.clear();
    // Tells tearDown's loop to stop sending SIGUSR1.
    writerDone_ = true;
    changed_.notify_all();
}
