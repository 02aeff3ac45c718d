#include "PreferenceTestSupport.h"

#include "platform/core/PropertyList.h"
#include "platform/prefs/PreferenceFunctions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include <sys/stat.h>

using namespace sc::core;
using namespace sc::prefs::testing;

namespace {

using PreferenceFailureTest = DomainTest;

const std::string kValidXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
    "\t<key>ProfileNumber</key>\n\t<integer>3</integer>\n</dict>\n</plist>\n";

std::string capturedStderr()
{
    return ::testing::internal::GetCapturedStderr();
}

} // namespace

TEST_F(PreferenceFailureTest, BadDomainFileIsKeptAsideReportedAndTheDomainStartsEmpty)
{
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"not a property list", "ProfileNumber=3\n"},
        {"empty file", ""},
        {"root is not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
        {"cut short", kValidXml.substr(0, kValidXml.size() / 2)},
        {"broken binary", std::string("bplist00\xd1\x01\x02\xff\xff", 13)},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.what);
        writeFile(file(), bad.bytes);
        restartProcess();

        ::testing::internal::CaptureStderr();
        EXPECT_EQ(copyAll()->count(), 0u);
        const std::string reported = capturedStderr();
        EXPECT_NE(reported.find(file().string()), std::string::npos) << reported;
        EXPECT_NE(reported.find("kept it as"), std::string::npos) << reported;

        auto aside = filesStartingWith(configDir_, kTestDomain + ".plist.corrupt-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(readFile(aside[0]), bad.bytes);
        EXPECT_FALSE(std::filesystem::exists(file()));

        // The domain is usable again at once.
        set("Fresh", cfstr("yes").get());
        ASSERT_TRUE(sync());
        ASSERT_NE(readDomain(), nullptr);
        std::filesystem::remove(aside[0]);
    }
}

TEST_F(PreferenceFailureTest, EachBadFileGetsANameOfItsOwn)
{
    for (const char* bytes : {"first bad file", "second bad file", "third bad file"}) {
        writeFile(file(), bytes);
        restartProcess();
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(sync());
        capturedStderr();
    }
    auto aside = filesStartingWith(configDir_, kTestDomain + ".plist.corrupt-");
    ASSERT_EQ(aside.size(), 3u);
    std::set<std::string> contents;
    for (const auto& path : aside) contents.insert(readFile(path));
    EXPECT_EQ(contents, (std::set<std::string>{"first bad file", "second bad file", "third bad file"}));
}

// A file the store may not replace: reported, left as it is, never written over; the cache keeps
// what was read before.
TEST_F(PreferenceFailureTest, UnfitDomainFileIsReportedLeftAndNeverOverwritten)
{
    const struct {
        const char* what;
        std::filesystem::file_type type;
        void (*make)(const std::filesystem::path&);
        const char* reason;
    } cases[] = {
        {"larger than a domain may be", std::filesystem::file_type::regular,
         [](const std::filesystem::path& at) {
             writeFile(at, "");
             // Sparse: the size counts, the disk holds nothing.
             std::filesystem::resize_file(at, kMaxPropertyListSize + 1);
         },
         "larger than"},
        {"folder", std::filesystem::file_type::directory,
         [](const std::filesystem::path& at) { std::filesystem::create_directories(at / "inside"); },
         "not a regular file"},
        // Opening a pipe nobody writes to would wait for ever.
        {"named pipe", std::filesystem::file_type::fifo,
         [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "not a regular file"},
    };
    for (const auto& unfit : cases) {
        SCOPED_TRACE(unfit.what);
        writeDomain(*dictionaryOf({{"Other", cfstr("kept")}}));
        restartProcess();
        ASSERT_TRUE(sync());
        std::filesystem::remove(file());
        unfit.make(file());

        set("Key", cfstr("value").get());
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(sync());
        const std::string reported = capturedStderr();
        EXPECT_NE(reported.find(file().string()), std::string::npos) << reported;
        EXPECT_NE(reported.find(unfit.reason), std::string::npos) << reported;
        EXPECT_TRUE(isEqual(get("Other").get(), cfstr("kept").get()));
        EXPECT_TRUE(isEqual(get("Key").get(), cfstr("value").get()));

        EXPECT_EQ(std::filesystem::symlink_status(file()).type(), unfit.type);
        if (unfit.type == std::filesystem::file_type::regular) {
            EXPECT_EQ(std::filesystem::file_size(file()), kMaxPropertyListSize + 1);
        }
        EXPECT_TRUE(filesStartingWith(configDir_, kTestDomain + ".plist.corrupt-").empty());
        EXPECT_TRUE(filesStartingWith(configDir_, kTestDomain + ".plist.tmp").empty());
        std::filesystem::remove_all(file());
    }
}

// Running out of descriptors or reading a file this process may not read says nothing about the
// file: it stays, the cache keeps its values, the change stays pending and is stored once the
// error has passed.
TEST_F(PreferenceFailureTest, PassingReadErrorKeepsTheFileTheSettingsAndThePendingChange)
{
    enum class Cause { Descriptors, Permission };
    const struct {
        const char* what;
        Cause cause;
        int spareDescriptors;
        int reason;
    } cases[] = {
        {"one descriptor left: the lock, not the file", Cause::Descriptors, 1, EMFILE},
        {"no descriptor left: neither the lock nor the file", Cause::Descriptors, 0, EMFILE},
        {"file not readable", Cause::Permission, 0, EACCES},
    };
    for (const auto& error : cases) {
        SCOPED_TRACE(error.what);
        writeDomain(*dictionaryOf({{"ProfileNumber", Number::int32(2)}, {"Other", cfstr("kept")}}));
        restartProcess();
        ASSERT_TRUE(sync());
        const std::string before = readFile(file());
        set("ProfileNumber", Number::int32(4).get());

        // Capturing opens a file, so it starts before the descriptors run out.
        ::testing::internal::CaptureStderr();
        {
            // No shared pointers or other polymorphic helpers here: while descriptors are short,
            // the undefined-behaviour checker cannot open the pipe it inspects a new type with.
            std::optional<DescriptorsExhausted> exhausted;
            std::optional<LimitsEnforced> enforced;
            if (error.cause == Cause::Descriptors) {
                exhausted.emplace(error.spareDescriptors);
            } else {
                enforced.emplace();
            }
            if (!(exhausted ? exhausted->active() : enforced->active())) {
                exhausted.reset();
                capturedStderr();
                GTEST_SKIP() << error.what << " cannot be brought about here";
            }
            if (enforced) std::filesystem::permissions(file(), std::filesystem::perms::none);
            EXPECT_FALSE(sync());
            EXPECT_FALSE(sync()) << "still failing, still pending";
            EXPECT_TRUE(isEqual(get("Other").get(), cfstr("kept").get()));
            EXPECT_TRUE(isEqual(get("ProfileNumber").get(), Number::int32(4).get()));
        }
        std::filesystem::permissions(file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        const std::string reported = capturedStderr();
        EXPECT_NE(reported.find(file().string() + ": " + std::strerror(error.reason)), std::string::npos) << reported;
        EXPECT_EQ(readFile(file()), before);
        EXPECT_TRUE(filesStartingWith(configDir_, kTestDomain + ".plist.corrupt-").empty());

        EXPECT_TRUE(sync());
        auto stored = readDomain();
        ASSERT_NE(stored, nullptr);
        EXPECT_TRUE(isEqual(stored->get("ProfileNumber"), Number::int32(4).get()));
        EXPECT_TRUE(isEqual(stored->get("Other"), cfstr("kept").get()));
    }
}

// A folder this process may not write to: the write fails, the old file stays as it was, the
// change stays pending and the next synchronize after the folder is fixed stores it.
TEST_F(PreferenceFailureTest, FailedWriteKeepsTheOldFileAndTheChangePending)
{
    set("Resolution", Number::int32(1).get());
    set("Other", cfstr("unchanged").get());
    ASSERT_TRUE(sync());
    const std::string before = readFile(file());

    LimitsEnforced enforced;
    if (!enforced.active()) GTEST_SKIP() << "permission bits cannot be enforced here";
    std::filesystem::permissions(configDir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);

    set("Resolution", Number::int32(3).get());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(sync());
    EXPECT_FALSE(sync()) << "still failing, still pending";
    EXPECT_NE(capturedStderr().find("stay pending"), std::string::npos);
    EXPECT_EQ(readFile(file()), before);
    EXPECT_EQ(filesStartingWith(configDir_, kTestDomain + ".plist.tmp").size(), 0u) << "no temporary file left";
    EXPECT_TRUE(isEqual(get("Resolution").get(), Number::int32(3).get())) << "this process still sees its change";

    std::filesystem::permissions(configDir_, std::filesystem::perms::owner_all);
    EXPECT_TRUE(sync());
    auto stored = readDomain();
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(isEqual(stored->get("Resolution"), Number::int32(3).get()));
    EXPECT_TRUE(isEqual(stored->get("Other"), cfstr("unchanged").get()));
}

TEST_F(PreferenceFailureTest, BadFileThatCannotBeMovedIsNeverOverwritten)
{
    set("Key", cfstr("first").get());
    ASSERT_TRUE(sync()); // creates the folder and the lock file
    writeFile(file(), "damaged");
    restartProcess();

    LimitsEnforced enforced;
    if (!enforced.active()) GTEST_SKIP() << "permission bits cannot be enforced here";
    std::filesystem::permissions(configDir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);

    ::testing::internal::CaptureStderr();
    set("Key", cfstr("second").get());
    EXPECT_FALSE(sync());
    EXPECT_NE(capturedStderr().find("will not be overwritten"), std::string::npos);
    EXPECT_EQ(readFile(file()), "damaged");

    std::filesystem::permissions(configDir_, std::filesystem::perms::owner_all);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(sync());
    capturedStderr();
    auto aside = filesStartingWith(configDir_, kTestDomain + ".plist.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), "damaged");
    auto stored = readDomain();
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(isEqual(stored->get("Key"), cfstr("second").get()));
}

TEST_F(PreferenceFailureTest, DomainThatCannotBeLockedIsStillReadButNotWritten)
{
    writeDomain(*dictionaryOf({{"ProfileNumber", Number::int32(2)}})); // no lock file yet
    const std::string before = readFile(file());

    LimitsEnforced enforced;
    if (!enforced.active()) GTEST_SKIP() << "permission bits cannot be enforced here";
    std::filesystem::permissions(configDir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);

    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(isEqual(get("ProfileNumber").get(), Number::int32(2).get()));
    set("ProfileNumber", Number::int32(4).get());
    EXPECT_FALSE(sync());
    EXPECT_NE(capturedStderr().find("lock file"), std::string::npos);
    EXPECT_TRUE(isEqual(get("ProfileNumber").get(), Number::int32(4).get()));
    EXPECT_EQ(readFile(file()), before);

    std::filesystem::permissions(configDir_, std::filesystem::perms::owner_all);
    EXPECT_TRUE(sync());
    EXPECT_TRUE(isEqual(readDomain()->get("ProfileNumber"), Number::int32(4).get()));
}

// A first read that cannot even tell whether the file exists is reported, not taken for a domain
// without a file.
TEST_F(PreferenceFailureTest, FirstReadOfAFolderThatCannotBeSearchedIsReported)
{
    writeDomain(*dictionaryOf({{"ProfileNumber", Number::int32(2)}}));
    const std::string before = readFile(file());

    LimitsEnforced enforced;
    if (!enforced.active()) GTEST_SKIP() << "permission bits cannot be enforced here";
    std::filesystem::permissions(configDir_, std::filesystem::perms::none);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(get("ProfileNumber"), nullptr);
    const std::string reported = capturedStderr();
    EXPECT_NE(reported.find(file().string() + ": " + std::strerror(EACCES)), std::string::npos) << reported;

    std::filesystem::permissions(configDir_, std::filesystem::perms::owner_all);
    EXPECT_EQ(readFile(file()), before);
    EXPECT_TRUE(sync());
    EXPECT_TRUE(isEqual(get("ProfileNumber").get(), Number::int32(2).get()));
}
