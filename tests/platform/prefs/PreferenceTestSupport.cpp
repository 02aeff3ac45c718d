/*
 * Gives each preference test its own temporary XDG_CONFIG_HOME and a shared store with no cached
 * domains. It also wraps the preference calls and the domain file for the test domain, and adds
 * small file helpers. SetUp saves the old variable, makes a unique root with mkdtemp and points
 * the variable at a config subfolder it does not create, then clears the store's cache. TearDown
 * clears the cache again, restores the variable, and deletes the tree. LimitsEnforced removes the
 * overriding capabilities from root's effective set, and DescriptorsExhausted builds on it to
 * leave only a chosen number of free descriptors; both restore in their destructors.
 */
#include "PreferenceTestSupport.h"

#include "platform/core/PropertyList.h"
#include "platform/prefs/PreferenceFunctions.h"
#include "platform/prefs/PreferenceStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sc::prefs::testing {

void PreferenceTest::SetUp()
{
    // Kept so TearDown can put the old value back, or unset the variable if there was none.
    if (const char* saved = std::getenv("XDG_CONFIG_HOME")) savedConfigHome_ = saved;
    std::string pattern = (std::filesystem::temp_directory_path() / "sc-prefs-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place inside pattern's buffer; if it fails, the assertion
    // returns from SetUp before root_ is set.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    configDir_ = root_ / "config";
    ::setenv("XDG_CONFIG_HOME", configDir_.c_str(), 1);
    // Cleared after the variable changes, so no domain cached under an earlier test's folder
    // answers this test.
    restartProcess();
}

void PreferenceTest::TearDown()
{
    // The cache is cleared before the variable is restored, so nothing read from this test's
    // folder outlives it.
    restartProcess();
    if (savedConfigHome_) {
        ::setenv("XDG_CONFIG_HOME", savedConfigHome_->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ec;
    // A test may leave a folder without write permission behind.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Every directory gets owner_all so remove_all can enter and empty it; errors land in ec
        // instead of throwing.
        if (it->is_directory(ec)) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, ec);
    }
    std::filesystem::remove_all(root_, ec);
}

void PreferenceTest::restartProcess()
{
    // Only the in-memory domains are dropped; files on disk stay as they are.
    PreferenceStore::shared().forgetAllDomains();
}

core::Ref<core::String> cfstr(const std::string& text)
{
    return core::make<core::String>(text);
}

void DomainTest::set(const std::string& key, CFPropertyListRef value)
{
    // Changes the value for the current user and any host; it reaches the file only on sync().
    CFPreferencesSetValue(cfstr(key).get(), value, domain_.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
}

core::Ref<core::Object> DomainTest::get(const std::string& key)
{
    auto* value = CFPreferencesCopyValue(cfstr(key).get(), domain_.get(), kCFPreferencesCurrentUser,
                                         kCFPreferencesAnyHost);
    // A Copy-named call hands back a reference the caller owns, so it is adopted rather than
    // retained; it is null when the key is absent.
    return core::Ref<core::Object>::adopt(const_cast<core::Object*>(value));
}

bool DomainTest::sync()
{
    return CFPreferencesSynchronize(domain_.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost) != 0;
}

core::Ref<core::Dictionary> DomainTest::copyAll(CFArrayRef keys)
{
    // With the default null keys, every key of the domain is copied.
    auto* all = CFPreferencesCopyMultiple(keys, domain_.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    return core::Ref<core::Dictionary>::adopt(const_cast<core::Dictionary*>(all));
}

void DomainTest::writeDomain(const core::Dictionary& values)
{
    // SetUp leaves the config folder uncreated, so the write would fail without this.
    std::filesystem::create_directories(configDir_);
    std::string error;
    // An ASSERT inside a helper returns only from the helper; the calling test carries on.
    ASSERT_TRUE(core::writePropertyListFile(file(), &values, error)) << error;
}

core::Ref<core::Dictionary> DomainTest::readDomain()
{
    auto result = core::readPropertyListFileAs<core::Dictionary>(file());
    return core::dynamicCast<core::Dictionary>(result.value);
}

core::Ref<core::Dictionary> dictionaryOf(std::initializer_list<std::pair<const char*, core::Ref<core::Object>>> entries)
{
    auto d = core::make<core::Dictionary>();
    for (const auto& [key, value] : entries) d->set(key, value);
    return d;
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // A missing or unreadable file yields an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& file, const std::string& bytes)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::filesystem::path> filesStartingWith(const std::filesystem::path& directory, const std::string& prefix)
{
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    // The error_code form makes a missing directory give an empty list instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    }
    // Sorted so the result does not depend on directory order.
    std::sort(found.begin(), found.end());
    return found;
}

namespace {

// Permission bits, and the descriptor limits of a process and of the system.
constexpr std::uint32_t kOverridingCapabilities = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) |
                                                  (1u << CAP_FOWNER) | (1u << CAP_SYS_RESOURCE) |
                                                  (1u << CAP_SYS_ADMIN);
// Room filled below the lowered descriptor limit.
constexpr int kFilledDescriptors = 32;

// Version 3 uses two data structs, for capabilities 0–31 and 32–63; pid 0 names the calling
// thread.
bool capabilities(__user_cap_data_struct (&data)[2], bool set)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

} // namespace

LimitsEnforced::LimitsEnforced()
{
    // Without root, permission bits and limits already bind, so there is nothing to drop.
    if (::geteuid() != 0) {
        active_ = true;
        return;
    }
    __user_cap_data_struct data[2] = {};
    if (!capabilities(data, false)) return;
    savedEffective_[0] = data[0].effective;
    savedEffective_[1] = data[1].effective;
    // Every capability in the mask is numbered below 32, so only the first word needs clearing.
    data[0].effective &= ~kOverridingCapabilities;
    dropped_ = capabilities(data, true);
    active_ = dropped_;
}

LimitsEnforced::~LimitsEnforced()
{
    if (!dropped_) return;
    __user_cap_data_struct data[2] = {};
    // Re-read so that permitted and inheritable stay as they are now and only the effective sets
    // are restored.
    if (!capabilities(data, false)) return;
    data[0].effective = savedEffective_[0];
    data[1].effective = savedEffective_[1];
    capabilities(data, true);
}

DescriptorsExhausted::DescriptorsExhausted(int spare)
{
    if (!enforced_.active()) return;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // Duplicating descriptor 0 takes the lowest free number, which is closed again at once; this
    // needs descriptor 0 to be open.
    const int lowestFree = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (lowestFree < 0) return;
    ::close(lowestFree);
    savedSoftLimit_ = limit.rlim_cur;
    // Example: with 5 as the lowest free number the soft limit becomes 37, leaving numbers 5 to 36
    // to fill.
    limit.rlim_cur = static_cast<rlim_t>(lowestFree + kFilledDescriptors);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    lowered_ = true;
    // Bounded: at most the room below the new limit can be filled.
    bool full = false;
    // Up to 33 tries: 32 to fill the room and one more to see EMFILE.
    for (int i = 0; i <= kFilledDescriptors && !full; ++i) {
        const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) fillers_.push_back(fd);
        // Only EMFILE counts as full; any other error leaves full false, and the helper stays
        // inactive.
        full = fd < 0 && errno == EMFILE;
    }
    // lowered_ is already set, so even on this early return the destructor restores the soft
    // limit.
    if (!full || static_cast<int>(fillers_.size()) < spare) return;
    // Closing exactly spare fillers leaves that many numbers free below the limit.
    for (int i = 0; i < spare; ++i) {
        ::close(fillers_.back());
        fillers_.pop_back();
    }
    active_ = true;
}

DescriptorsExhausted::~DescriptorsExhausted()
{
    for (int fd : fillers_) ::close(fd);
    if (!lowered_) return;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(savedSoftLimit_);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace sc::prefs::testing
