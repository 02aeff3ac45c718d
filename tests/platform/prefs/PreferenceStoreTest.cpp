#include "PreferenceTestSupport.h"

#include "platform/prefs/PreferenceFunctions.h"
#include "platform/core/PropertyList.h"
#include "platform/prefs/PreferenceFile.h"
#include "platform/prefs/PreferenceLocation.h"

#include <gtest/gtest.h>

#include <functional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sc::core;
using namespace sc::prefs::testing;

namespace {

using PreferenceStoreTest = DomainTest;

Ref<Object> boolean(bool value) { return Ref<Object>::retain(sc::core::Boolean::withValue(value)); }

} // namespace

TEST_F(PreferenceStoreTest, EveryValueTypeSurvivesTheFileAndNumbersComeBackWide)
{
    auto mappings = make<Array>();
    mappings->append(make<Data>(std::vector<std::uint8_t>{0}));
    mappings->append(make<Data>(std::vector<std::uint8_t>{3, '1', '1', '7', '7', '6'}));
    auto profile = dictionaryOf({{"Sensitivity", Number::float64(7.25)},
                                 {"Resolution", Number::int32(2)},
                                 {"Name", cfstr("Profil \xC3\xA9")},
                                 {"Empty", make<Dictionary>()},
                                 {"ButtonMappings", mappings}});
    const std::pair<const char*, Ref<Object>> values[] = {
        {"String", cfstr("text")},
        {"EmptyString", cfstr("")},
        {"Data", make<Data>(std::vector<std::uint8_t>{0, 255, 10})},
        {"True", boolean(true)},
        {"False", boolean(false)},
        {"Int16", Number::int16(-2)},
        {"Int32", Number::int32(0x7FFFFFFF)},
        {"Int64", Number::int64(-0x1'0000'0000)},
        {"Double", Number::float64(0.1)},
        {"Array", make<Array>(std::vector<Ref<Object>>{profile, profile})},
        {"EmptyArray", make<Array>()},
        {"Profile", profile},
    };
    for (const auto& [key, value] : values) set(key, value.get());
    ASSERT_TRUE(sync());
    EXPECT_TRUE(readFile(file()).starts_with("<?xml"));

    restartProcess();
    for (const auto& [key, value] : values) {
        auto back = get(key);
        EXPECT_TRUE(isEqual(back.get(), value.get())) << key;
    }
    auto* int16 = dynamicCast<Number>(get("Int16").get());
    ASSERT_NE(int16, nullptr);
    EXPECT_EQ(int16->numberOfBits(), 64u);
    EXPECT_EQ(int16->int64Value(), -2);
    auto* real = dynamicCast<Number>(get("Double").get());
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->kind(), Number::Kind::Float64);
}

TEST_F(PreferenceStoreTest, StoredValueIsACopyTheCallerCannotChangeLater)
{
    auto array = make<Array>();
    array->append(cfstr("first"));
    set("List", array.get());
    array->append(cfstr("changed after the set"));
    ASSERT_TRUE(sync());
    restartProcess();
    auto* stored = dynamicCast<Array>(get("List").get());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->count(), 1u);
}

TEST_F(PreferenceStoreTest, CopyMultipleGivesTheKeysAskedForOrAll)
{
    EXPECT_EQ(copyAll()->count(), 0u) << "a domain without a file is empty, not absent";
    EXPECT_FALSE(std::filesystem::exists(configDir_)) << "reading must not create anything";

    writeDomain(*dictionaryOf({{"A", Number::int32(1)}, {"B", cfstr("b")}, {"C", boolean(true)}}));
    restartProcess();

    auto all = copyAll();
    EXPECT_EQ(all->count(), 3u);

    auto keys = make<Array>(std::vector<Ref<Object>>{cfstr("A"), cfstr("Missing"), Number::int32(5), cfstr("C")});
    auto some = copyAll(keys.get());
    EXPECT_EQ(some->count(), 2u);
    EXPECT_TRUE(some->contains("A"));
    EXPECT_TRUE(some->contains("C"));

    // The copy is the caller's: changing it changes nothing stored.
    all->removeAll();
    EXPECT_EQ(copyAll()->count(), 3u);
}

TEST_F(PreferenceStoreTest, SetMultipleWritesTheGivenKeysRemovesTheNamedOnesAndKeepsTheRest)
{
    writeDomain(*dictionaryOf({{"Keep", cfstr("kept")}, {"Replace", cfstr("old")}, {"Remove", cfstr("gone")}}));
    auto toSet = dictionaryOf({{"Replace", cfstr("new")}, {"Add", Number::int32(4)}});
    auto toRemove = make<Array>(std::vector<Ref<Object>>{cfstr("Remove"), cfstr("NeverThere")});
    CFPreferencesSetMultiple(toSet.get(), toRemove.get(), domain_.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    ASSERT_TRUE(sync());

    auto expected = dictionaryOf({{"Keep", cfstr("kept")}, {"Replace", cfstr("new")}, {"Add", Number::int32(4)}});
    auto stored = readDomain();
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(isEqual(stored.get(), expected.get()));
}

TEST_F(PreferenceStoreTest, SynchronizeMergesOnlyThisProcessesKeysIntoTheFile)
{
    writeDomain(*dictionaryOf({{"Theirs", cfstr("v1")}, {"Mine", cfstr("v1")}, {"Doomed", cfstr("v1")}}));
    EXPECT_EQ(copyAll()->count(), 3u); // loads the cache

    // Another process rewrites the file after this one loaded it.
    writeDomain(*dictionaryOf({{"Theirs", cfstr("v2")}, {"Mine", cfstr("v2")}, {"Doomed", cfstr("v2")},
                               {"New", cfstr("v2")}}));
    set("Mine", cfstr("mine").get());
    set("Doomed", nullptr); // a removal is a pending change too
    EXPECT_FALSE(get("Doomed")) << "the cache answers at once";
    ASSERT_TRUE(sync());

    auto expected = dictionaryOf({{"Theirs", cfstr("v2")}, {"Mine", cfstr("mine")}, {"New", cfstr("v2")}});
    EXPECT_TRUE(isEqual(readDomain().get(), expected.get()));
    EXPECT_TRUE(isEqual(copyAll().get(), expected.get())) << "after synchronize the cache equals the file";
}

TEST_F(PreferenceStoreTest, AppCallsAndTheLoginNameReachTheCurrentUsersDomain)
{
    CFPreferencesSetAppValue(cfstr("FirmwareVersion").get(), Number::int16(0x0213).get(), domain_.get());
    ASSERT_TRUE(CFPreferencesAppSynchronize(domain_.get()));
    ASSERT_TRUE(std::filesystem::exists(file()));

    restartProcess();
    auto back = Ref<Object>::adopt(const_cast<Object*>(CFPreferencesCopyAppValue(cfstr("FirmwareVersion").get(), domain_.get())));
    EXPECT_TRUE(isEqual(back.get(), Number::int64(0x0213).get()));

    // The agent names the user by login name, the configurator as the current user: one domain.
    passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    auto byName = Ref<Object>::adopt(const_cast<Object*>(CFPreferencesCopyValue(
        cfstr("FirmwareVersion").get(), domain_.get(), cfstr(me->pw_name).get(), kCFPreferencesAnyHost)));
    EXPECT_TRUE(isEqual(byName.get(), back.get()));
}

TEST_F(PreferenceStoreTest, NewConfigFolderIsPrivateAndCurrentHostDomainsLiveApart)
{
    set("Key", cfstr("any").get());
    ASSERT_TRUE(sync());
    struct stat info{};
    ASSERT_EQ(::stat(configDir_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    CFPreferencesSetValue(cfstr("Key").get(), cfstr("this host").get(), domain_.get(), kCFPreferencesCurrentUser,
                          kCFPreferencesCurrentHost);
    ASSERT_TRUE(CFPreferencesSynchronize(domain_.get(), kCFPreferencesCurrentUser, kCFPreferencesCurrentHost));
    restartProcess();
    EXPECT_TRUE(isEqual(get("Key").get(), cfstr("any").get()));
}

TEST_F(PreferenceStoreTest, OtherUsersDomainsResolveThroughTheirHomeAndUnknownUsersAreReported)
{
    const auto otherConfig = root_ / "other-home" / ".config";
    sc::prefs::setUserConfigDirectoryResolver([&](std::string_view user) -> std::optional<std::filesystem::path> {
        if (user == "someone") return otherConfig;
        return std::nullopt;
    });
    auto someone = cfstr("someone");
    CFPreferencesSetValue(cfstr("K").get(), cfstr("v").get(), domain_.get(), someone.get(), kCFPreferencesAnyHost);
    EXPECT_TRUE(CFPreferencesSynchronize(domain_.get(), someone.get(), kCFPreferencesAnyHost));
    EXPECT_TRUE(std::filesystem::exists(otherConfig / (kTestDomain + ".plist")));
    EXPECT_FALSE(get("K")) << "the current user's domain is another file";

    ::testing::internal::CaptureStderr();
    auto nobody = cfstr("no-such-user");
    EXPECT_FALSE(CFPreferencesSynchronize(domain_.get(), nobody.get(), kCFPreferencesAnyHost));
    EXPECT_EQ(CFPreferencesCopyMultiple(nullptr, domain_.get(), nobody.get(), kCFPreferencesAnyHost), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("no-such-user"), std::string::npos);
    sc::prefs::setUserConfigDirectoryResolver({});
}

TEST_F(PreferenceStoreTest, BadArgumentsAreReportedAndChangeNothing)
{
    set("Kept", cfstr("value").get());
    ASSERT_TRUE(sync());

    ::testing::internal::CaptureStderr();
    for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
        auto badDomain = cfstr(name);
        CFPreferencesSetValue(cfstr("K").get(), cfstr("v").get(), badDomain.get(), kCFPreferencesCurrentUser,
                              kCFPreferencesAnyHost);
        EXPECT_FALSE(CFPreferencesSynchronize(badDomain.get(), kCFPreferencesCurrentUser, kCFPreferencesAnyHost)) << name;
    }
    EXPECT_FALSE(CFPreferencesSynchronize(domain_.get(), kCFPreferencesCurrentUser, cfstr("elsewhere").get()));
    EXPECT_FALSE(CFPreferencesSynchronize(nullptr, kCFPreferencesCurrentUser, kCFPreferencesAnyHost));
    EXPECT_FALSE(CFPreferencesSynchronize(domain_.get(), nullptr, kCFPreferencesAnyHost));

    // An object that is not a property-list value is refused; the stored value stays.
    struct NotAValue : Object {};
    auto odd = make<NotAValue>();
    set("Kept", odd.get());
    auto nested = make<Array>(std::vector<Ref<Object>>{cfstr("ok"), odd});
    set("Kept", nested.get());
    // Text the file would give back as something else (cut at a NUL, without an invalid byte)
    // is refused at the set, as a value, inside one, or as a key.
    using namespace std::string_literals;
    set("Kept", make<String>("caf\xE9").get());
    auto withNul = make<Dictionary>();
    withNul->set("Profile\0Name"s, cfstr("p"));
    set("Kept", withNul.get());
    set("Ke\0pt"s, cfstr("cut").get());
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find("not a usable preference domain name"), std::string::npos);
    EXPECT_NE(reported.find("cannot be stored"), std::string::npos);
    EXPECT_NE(reported.find("a string that is not valid UTF-8 cannot be stored"), std::string::npos) << reported;
    EXPECT_NE(reported.find("a key that holds a NUL character cannot be stored"), std::string::npos) << reported;

    EXPECT_TRUE(isEqual(get("Kept").get(), cfstr("value").get()));
    EXPECT_TRUE(sync());
    EXPECT_EQ(get("Ke"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(root_ / "escape.plist"));
    EXPECT_EQ(filesStartingWith(configDir_, "").size(), 2u) << "only the domain and its lock file";
}

TEST_F(PreferenceStoreTest, AFileNobodyElseChangedIsNotReadAgain)
{
    set("ProfileNumber", Number::int32(1).get());
    ASSERT_TRUE(sync());
    const auto reads = sc::prefs::domainFileReadCount();
    for (int n = 2; n <= 5; ++n) {
        set("ProfileNumber", Number::int32(n).get());
        ASSERT_TRUE(sync());
        ASSERT_TRUE(sync());
        EXPECT_EQ(dynamicCast<Number>(copyAll()->get("ProfileNumber"))->int64Value(), n);
    }
    EXPECT_EQ(sc::prefs::domainFileReadCount(), reads);
    EXPECT_EQ(readDomain()->getAs<Number>("ProfileNumber")->int64Value(), 5) << "every change written";
}

TEST_F(PreferenceStoreTest, EveryChangeByAnotherWriterIsReadAtTheNextSynchronize)
{
    const auto stored = [](int n) { return dictionaryOf({{"ProfileNumber", Number::int32(n)}}); };
    struct Case {
        const char* what;
        std::function<void()> change; // leaves ProfileNumber 2 where it was 1
        std::int64_t expected;
    };
    const Case cases[] = {
        {"rewritten in place, same size", [&] { writeDomain(*stored(2)); }, 2},
        {"replaced by a rename",
         [&] {
             const auto other = file().string() + ".new";
             std::string error;
             ASSERT_TRUE(writePropertyListFile(other, stored(2).get(), error)) << error;
             std::filesystem::rename(other, file());
         },
         2},
        {"removed", [&] { std::filesystem::remove(file()); }, -1},
        {"its folder moved away and another put in its place",
         [&] {
             std::filesystem::rename(configDir_, configDir_.string() + ".old");
             writeDomain(*stored(2));
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(configDir_.string() + ".old");
        set("ProfileNumber", Number::int32(1).get());
        ASSERT_TRUE(sync());
        ASSERT_TRUE(sync()); // unchanged: nothing read
        c.change();
        ASSERT_TRUE(sync());
        auto* number = dynamicCast<Number>(get("ProfileNumber").get());
        EXPECT_EQ(number ? number->int64Value() : -1, c.expected);
    }
}
