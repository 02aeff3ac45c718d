#include "PreferenceTestSupport.h"

#include "platform/prefs/PreferenceFunctions.h"

#include <gtest/gtest.h>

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

TEST_F(PreferenceFailureTest, FolderInPlaceOfTheDomainFileIsMovedAsideToo)
{
    std::filesystem::create_directories(file() / "inside");
    ::testing::internal::CaptureStderr();
    set("Key", cfstr("value").get());
    EXPECT_TRUE(sync());
    EXPECT_NE(capturedStderr().find("not a regular file"), std::string::npos);
    EXPECT_EQ(filesStartingWith(configDir_, kTestDomain + ".plist.corrupt-").size(), 1u);
    EXPECT_NE(readDomain(), nullptr);
}

// A folder this process may not write to: the write fails, the old file stays as it was, the
// change stays pending and the next synchronize after the folder is fixed stores it.
TEST_F(PreferenceFailureTest, FailedWriteKeepsTheOldFileAndTheChangePending)
{
    set("Resolution", Number::int32(1).get());
    set("Other", cfstr("unchanged").get());
    ASSERT_TRUE(sync());
    const std::string before = readFile(file());

    PermissionBitsEnforced enforced;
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

    PermissionBitsEnforced enforced;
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

    PermissionBitsEnforced enforced;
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
