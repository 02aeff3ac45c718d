#pragma once

#include "platform/core/CoreFoundation.h"
#include "platform/core/Values.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sc::prefs::testing {

// Each test gets its own XDG_CONFIG_HOME (not yet created) and a store with no cached domains,
// as a fresh process would have.
class PreferenceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path domainFile(const std::string& domain) const { return configDir_ / (domain + ".plist"); }
    // Forgets this process's caches, so the next read comes from the file like a new process.
    static void restartProcess();

    std::filesystem::path root_;
    std::filesystem::path configDir_;

private:
    std::optional<std::string> savedConfigHome_;
};

core::Ref<core::String> cfstr(const std::string& text);

inline const std::string kTestDomain = "com.example.PrefsTest";

// The preference calls on one domain of the current user, any host.
class DomainTest : public PreferenceTest {
protected:
    void set(const std::string& key, CFPropertyListRef value);
    core::Ref<core::Object> get(const std::string& key);
    bool sync();
    core::Ref<core::Dictionary> copyAll(CFArrayRef keys = nullptr);
    // The domain file as another process would have left it.
    void writeDomain(const core::Dictionary& values);
    // The domain file as parsed now; null when it is missing or bad.
    core::Ref<core::Dictionary> readDomain();
    std::filesystem::path file() const { return domainFile(kTestDomain); }

    core::Ref<core::String> domain_ = cfstr(kTestDomain);
};

core::Ref<core::Dictionary> dictionaryOf(std::initializer_list<std::pair<const char*, core::Ref<core::Object>>> entries);
std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& bytes);
// Files of `directory` whose names start with `prefix`, sorted.
std::vector<std::filesystem::path> filesStartingWith(const std::filesystem::path& directory, const std::string& prefix);

// While alive, permission bits and resource limits bind this thread even as root: the
// capabilities that override them are dropped from the effective set and restored afterwards.
class LimitsEnforced {
public:
    LimitsEnforced();
    ~LimitsEnforced();
    LimitsEnforced(const LimitsEnforced&) = delete;
    LimitsEnforced& operator=(const LimitsEnforced&) = delete;
    bool active() const noexcept { return active_; }

private:
    bool active_ = false;
    bool dropped_ = false;
    std::uint32_t savedEffective_[2] = {};
};

// While alive, this process can open only `spare` more descriptors: the soft RLIMIT_NOFILE is
// lowered just above the lowest free descriptor and the room below it filled. Restored afterwards.
class DescriptorsExhausted {
public:
    explicit DescriptorsExhausted(int spare);
    ~DescriptorsExhausted();
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;
    bool active() const noexcept { return active_; }

private:
    LimitsEnforced enforced_;
    bool active_ = false;
    bool lowered_ = false;
    std::uint64_t savedSoftLimit_ = 0;
    std::vector<int> fillers_;
};

} // namespace sc::prefs::testing
