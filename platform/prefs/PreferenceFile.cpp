#include "platform/prefs/PreferenceFile.h"

#include "platform/core/PropertyList.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sc::prefs {
namespace {

using core::Dictionary;
using core::Ref;

// Bounds every retry on EINTR, so no loop here can spin for ever.
constexpr int kMaxInterruptedRetries = 100;
// Distinct names tried for a bad file kept aside within one second.
constexpr int kMaxAsideNames = 1000;
// What happens after an error that says nothing about the file.
constexpr const char* kTriedAgainLater = "; left as it is, and the changes stay pending";

std::string systemError(const std::string& what, const std::filesystem::path& path, int error)
{
    return what + " " + path.string() + ": " + std::strerror(error);
}

// A file descriptor closed on every path out of its scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { if (fd_ >= 0) ::close(fd_); }
    int get() const { return fd_; }
    // Closes now and says whether the close succeeded; a failed close can mean lost data.
    bool close()
    {
        const int rc = ::close(std::exchange(fd_, -1));
        return rc == 0;
    }

private:
    int fd_;
};

template <class Call>
auto retryOnInterrupt(Call call)
{
    auto rc = call();
    for (int attempt = 0; rc < 0 && errno == EINTR && attempt < kMaxInterruptedRetries; ++attempt) rc = call();
    return rc;
}

std::string utcTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// Renames without ever replacing `to`; EEXIST when it exists.
int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

enum class ReadResult {
    Ok,
    Missing,
    Failed, // could not be read now (descriptors, memory, I/O, permission): says nothing about the file
    Unfit,  // not a regular file, or too large: not one the store reads
};

ReadResult readWholeFile(const std::filesystem::path& file, std::vector<std::uint8_t>& bytes, std::string& why)
{
    // Non-blocking, so a named pipe in place of the file cannot stall the open; reads of a regular
    // file ignore the flag.
    FileDescriptor fd(
        retryOnInterrupt([&] { return ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
    if (fd.get() < 0) {
        if (errno == ENOENT) return ReadResult::Missing;
        why = systemError("cannot open", file, errno);
        return ReadResult::Failed;
    }
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) {
        why = systemError("cannot inspect", file, errno);
        return ReadResult::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        why = file.string() + " is not a regular file";
        return ReadResult::Unfit;
    }
    if (static_cast<std::uint64_t>(info.st_size) > core::kMaxPropertyListSize) {
        why = file.string() + " is larger than a preference domain may be";
        return ReadResult::Unfit;
    }
    // One byte more than the file holds tells a file that grew while it was read (a writer that
    // ignores the lock) from one read whole.
    const std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1;
    try {
        bytes.resize(capacity);
    } catch (const std::bad_alloc&) {
        why = systemError("cannot read", file, ENOMEM);
        return ReadResult::Failed;
    }
    std::size_t done = 0;
    while (done < capacity) {
        const ssize_t n = retryOnInterrupt([&] { return ::read(fd.get(), bytes.data() + done, capacity - done); });
        if (n < 0) {
            why = systemError("cannot read", file, errno);
            return ReadResult::Failed;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done == capacity) {
        why = file.string() + " changed while it was read";
        return ReadResult::Failed;
    }
    bytes.resize(done);
    return ReadResult::Ok;
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = retryOnInterrupt([&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

void reportPreferenceProblem(const std::string& message)
{
    std::fprintf(stderr, "Swiftcrest preferences: %s\n", message.c_str());
    std::fflush(stderr);
}

std::optional<PreferenceFileLock> PreferenceFileLock::acquire(const std::filesystem::path& lockFile, std::string& error)
{
    const int fd = retryOnInterrupt(
        [&] { return ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600); });
    if (fd < 0) {
        error = systemError("cannot open the lock file", lockFile, errno);
        return std::nullopt;
    }
    PreferenceFileLock lock(fd);
    // Blocks until the other process's synchronize is done; each holds the lock only briefly.
    if (retryOnInterrupt([&] { return ::flock(fd, LOCK_EX); }) != 0) {
        error = systemError("cannot lock", lockFile, errno);
        return std::nullopt;
    }
    return lock;
}

PreferenceFileLock::PreferenceFileLock(PreferenceFileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PreferenceFileLock::~PreferenceFileLock()
{
    // Closing the descriptor releases the flock.
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::filesystem::path> moveFileAside(const std::filesystem::path& file, std::string& error)
{
    const std::string base = file.string() + ".corrupt-" + utcTimestamp();
    for (int n = 0; n < kMaxAsideNames; ++n) {
        std::filesystem::path aside = n == 0 ? base : base + "-" + std::to_string(n);
        if (renameNoReplace(file, aside) == 0) return aside;
        if (errno != EEXIST) {
            error = systemError("cannot move aside", file, errno);
            return std::nullopt;
        }
    }
    error = "no free name to move " + file.string() + " aside";
    return std::nullopt;
}

namespace {
std::atomic<std::uint64_t> sDomainFileReads{0};
} // namespace

std::uint64_t domainFileReadCount()
{
    return sDomainFileReads.load();
}

DomainFileContents readDomainFile(const std::filesystem::path& file, BadDomainFile policy)
{
    ++sDomainFileReads;
    DomainFileContents contents;
    contents.values = core::make<Dictionary>();
    contents.state = DomainFileState::Blocked;
    std::vector<std::uint8_t> bytes;
    std::string why;
    switch (readWholeFile(file, bytes, why)) {
    case ReadResult::Missing:
        contents.state = DomainFileState::Missing;
        return contents;
    case ReadResult::Failed:
        reportPreferenceProblem(why + kTriedAgainLater);
        return contents;
    case ReadResult::Unfit:
        reportPreferenceProblem(why + "; left as it is, and nothing is written over it");
        return contents;
    case ReadResult::Ok: break;
    }
    core::PropertyListResult parsed;
    try {
        parsed = core::readPropertyListAs<Dictionary>(bytes);
    } catch (const std::bad_alloc&) {
        reportPreferenceProblem(systemError("cannot read", file, ENOMEM) + kTriedAgainLater);
        return contents;
    }
    if (parsed) {
        contents.state = DomainFileState::Read;
        contents.values = core::dynamicCast<Dictionary>(parsed.value);
        return contents;
    }
    why = file.string() + ": " + parsed.error;
    if (policy == BadDomainFile::LeaveInPlace) {
        reportPreferenceProblem(why + "; left as it is");
        return contents;
    }
    std::string moveError;
    if (auto aside = moveFileAside(file, moveError)) {
        reportPreferenceProblem(why + "; kept it as " + aside->string() + " and started the domain empty");
        contents.state = DomainFileState::KeptAside;
    } else {
        reportPreferenceProblem(why + "; " + moveError + ", so it will not be overwritten");
    }
    return contents;
}

bool writeDomainFile(const std::filesystem::path& file, const Dictionary& values, std::string& error)
{
    auto encoded = core::encodePropertyList(&values, core::PropertyListFormat::XML);
    if (!encoded.ok()) {
        error = file.string() + ": " + encoded.error;
        return false;
    }
    std::string temporary = file.string() + ".tmp-XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        error = systemError("cannot create a temporary file for", file, errno);
        return false;
    }
    auto fail = [&](const std::string& what) {
        error = systemError(what, temporary, errno);
        ::unlink(temporary.c_str());
        return false;
    };
    if (!writeAll(fd.get(), encoded.bytes)) return fail("cannot write");
    if (retryOnInterrupt([&] { return ::fsync(fd.get()); }) != 0) return fail("cannot flush");
    if (!fd.close()) return fail("cannot close");
    if (::rename(temporary.c_str(), file.c_str()) != 0) return fail("cannot rename");
    // The rename is durable only once the folder is flushed. The new file is already in place, so
    // a failure here is reported but does not undo the write.
    FileDescriptor folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || retryOnInterrupt([&] { return ::fsync(folder.get()); }) != 0) {
        reportPreferenceProblem(systemError("cannot flush the folder of", file, errno));
    }
    return true;
}

bool ensureDirectory(const std::filesystem::path& directory, std::string& error)
{
    struct stat info{};
    if (::stat(directory.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        error = directory.string() + " is not a folder";
        return false;
    }
    if (errno != ENOENT) {
        error = systemError("cannot inspect", directory, errno);
        return false;
    }
    const auto parent = directory.parent_path();
    if (!parent.empty() && parent != directory && !ensureDirectory(parent, error)) return false;
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        error = systemError("cannot create the folder", directory, errno);
        return false;
    }
    return true;
}

} // namespace sc::prefs
