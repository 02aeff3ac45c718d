// Profiles that follow the application in front: the rules as stored, and the agent switching
// on the virtual clock as the scripted desktop moves the focus.
#include "AgentFixture.h"
#include "Daemon/Application.h"
#include "Daemon/ApplicationProfiles.h"
#include "Daemon/CallBacks.h"
#include "Daemon/Preferences.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/PreferenceStore.h"

#include <gmock/gmock.h>

using sc::core::make;
using sc::core::Ref;
using sc::focus::FocusedApplication;

namespace {

// Builds one ApplicationProfiles entry; a null argument leaves its key out, so tests can store
// entries missing Application or Profile.
Ref<OSDictionary> rule(Ref<OSObject> application, Ref<OSObject> profile)
{
    auto entry = make<OSDictionary>();
    if (application) entry->set("Application", application);
    if (profile) entry->set("Profile", profile);
    return entry;
}

// The well-formed case: an application name and an int32 profile.
Ref<OSDictionary> rule(const char* application, int profile)
{
    return rule(make<OSString>(application), OSNumber::int32(profile));
}

Ref<OSArray> rules(std::vector<Ref<OSObject>> entries) { return make<OSArray>(std::move(entries)); }

TEST(ApplicationRulesTest, MalformedEntriesAreLeftOutEachWithItsReasonAndTheRestKept)
{
    // Problems number the entries from 1. Entry 2 is a bare string, 3 lacks Application, 4 has an
    // empty name and 5 gives its profile as text. Entries 6 and 7 fall outside 1 to 5, and 8 is a
    // float that is rejected although it equals 2. The two valid rules keep their order.
    const auto value = rules({
        rule("steam_app_1", 3),
        make<OSString>("firefox"),
        rule(nullptr, OSNumber::int32(2)),
        rule(make<OSString>(""), OSNumber::int32(2)),
        rule(make<OSString>("a"), make<OSString>("2")),
        rule("b", 0),
        rule("c", 6),
        rule(make<OSString>("d"), OSNumber::float64(2.0)),
        rule("Firefox", 5),
    });
    std::vector<std::string> problems;
    EXPECT_EQ(ReadApplicationRules(value.get(), &problems),
              (std::vector<ApplicationRule>{{"steam_app_1", 3}, {"Firefox", 5}}));
    EXPECT_THAT(problems, ::testing::ElementsAre(
                              "ApplicationProfiles entry 2 is not a dictionary; it is ignored",
                              "ApplicationProfiles entry 3 has no Application text; it is ignored",
                              "ApplicationProfiles entry 4 has no Application text; it is ignored",
                              "ApplicationProfiles entry 5 has no Profile from 1 to 5; it is ignored",
                              "ApplicationProfiles entry 6 has no Profile from 1 to 5; it is ignored",
                              "ApplicationProfiles entry 7 has no Profile from 1 to 5; it is ignored",
                              "ApplicationProfiles entry 8 has no Profile from 1 to 5; it is ignored"));

    // A value that is not an array gives no rules and one problem, while a null value (the key
    // absent) adds none, so the count stays at 1.
    problems.clear();
    EXPECT_TRUE(ReadApplicationRules(make<OSString>("x").get(), &problems).empty());
    EXPECT_EQ(problems.size(), 1u);
    EXPECT_TRUE(ReadApplicationRules(nullptr, &problems).empty()) << "no key, no rule, no complaint";
    EXPECT_EQ(problems.size(), 1u);
}

TEST(ApplicationRulesTest, TheFirstRuleNamingTheClassOrTheInstanceInAnyCaseWins)
{
    // The order of the list decides ties, and case is ignored. {"firefox","Navigator"} meets
    // "navigator" before "FIREFOX", so it gets 2; "foot" matches both 4 and "Foot" 5, and the
    // first, 4, wins; "foo" matches nothing because names are compared whole.
    const std::vector<ApplicationRule> stored{{"navigator", 2}, {"FIREFOX", 3}, {"foot", 4}, {"Foot", 5}};
    const struct {
        FocusedApplication application;
        int profile; // 0: no rule
    } cases[] = {
        {{{"firefox", "Navigator"}}, 2}, // the instance's rule comes first
        {{{"Firefox"}}, 3},
        {{{"foot"}}, 4},
        {{{"xterm", "XTerm"}}, 0},
        {{}, 0},
        {{{"foo"}}, 0},
    };
    for (const auto& c : cases) {
        const ApplicationRule* match = MatchApplicationRule(stored, c.application);
        // 0 stands for no matching rule; an empty application is named "none" in failure messages.
        EXPECT_EQ(match ? match->profile : 0, c.profile) << (c.application.none() ? "none" : c.application.ids[0]);
    }
}

TEST(ApplicationRulesTest, RecentApplicationsAreTheLastTenNewestFirstEachOnce)
{
    std::vector<std::string> recent;
    // Twelve additions, app0 to app11, keep the ten newest, so app11 is first, app2 is last and
    // app0 and app1 drop out. Adding "APP5" moves it to the front and drops "app5" regardless of
    // case, and the size stays 10.
    for (int i = 0; i < 12; ++i) recent = WithRecentApplication(recent, "app" + std::to_string(i));
    EXPECT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent.front(), "app11");
    EXPECT_EQ(recent.back(), "app2");
    recent = WithRecentApplication(recent, "APP5");
    EXPECT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent.front(), "APP5");
    EXPECT_EQ(std::count(recent.begin(), recent.end(), "app5"), 0);
}

class ApplicationProfilesTest : public AgentFixture {
protected:
    // Five profiles, each carrying its own number (as the configurator stores them) so a push
    // shows which one went; the user's own is 1.
    void start(Ref<OSArray> applicationRules)
    {
        // Six entries, at index 0 to 5, where entry i carries ProfileNumber i, so the
        // ProfileNumber of a push names the entry that went; Resolution i % 4 makes neighbouring
        // entries differ.
        auto profiles = make<OSArray>();
        for (int i = 0; i <= 5; ++i) {
            auto profile = make<OSDictionary>();
            profile->set("ProfileNumber", OSNumber::int32(i));
            profile->set("Resolution", OSNumber::int32(i % 4));
            profiles->append(profile);
        }
        auto domain = make<OSDictionary>();
        domain->set("ProfileNumber", OSNumber::int32(1));
        domain->set("ProfileArray", profiles);
        if (applicationRules) domain->set("ApplicationProfiles", applicationRules);
        writeDomain(*domain);
        // Cached domains are forgotten so the agent reads the file that was just written rather
        // than an earlier test's copy.
        sc::prefs::PreferenceStore::shared().forgetAllDomains();
        startAgent();
        attach();
        // One virtual second lets the agent bind the new mouse and push the user's profile; a
        // non-zero Swiftcrest confirms the binding.
        runFor(1);
        ASSERT_NE(Application::GetApp()->Swiftcrest(), 0u);
        // Clearing the notifications and taking the push count as a baseline means later checks
        // see only what the test itself caused.
        heard.clear();
        pushes = RecordingDriver::received().size();
    }

    void bringToFront(FocusedApplication application)
    {
        focus->focus(std::move(application));
        // A tenth of a virtual second lets the agent handle the focus change before the test
        // looks.
        runFor(0.1);
    }

    // The profile number of the last push, and whether one came since the last look.
    int pushedProfile() { return lastDriverSet()->getAs<OSNumber>("ProfileNumber")->int32Value(); }
    bool pushedSinceLastLook()
    {
        // Compares against the previous baseline and then moves it, so each call reports only the
        // pushes since the last call.
        const bool pushed = RecordingDriver::received().size() > pushes;
        pushes = RecordingDriver::received().size();
        return pushed;
    }

    std::int64_t storedProfileNumber() { return storedDomain()->getAs<OSNumber>("ProfileNumber")->int64Value(); }

    // "ProfileChange" notifications since the last look: the profile, and the application named.
    std::vector<std::pair<int, std::string>> profileChanges()
    {
        std::vector<std::pair<int, std::string>> changes;
        for (const auto& n : heard) {
            // Only "ProfileChange" notifications count; a missing Application is recorded as "",
            // which is how a return to the user's own profile shows.
            if (!n.object || n.object->value() != "ProfileChange") continue;
            auto* application = n.userInfo->getAs<OSString>("Application");
            changes.emplace_back(n.userInfo->getAs<OSNumber>("ProfileNumber")->int32Value(),
                                 application ? application->value() : "");
        }
        heard.clear();
        return changes;
    }

    void storeRules(Ref<OSArray> value)
    {
        auto domain = storedDomain();
        domain->set("ApplicationProfiles", value);
        writeDomain(*domain);
        // Writing the file alone does not switch anything; the kApplicationsChange notification
        // makes the agent re-read the rules.
        sc::prefs::DistributedNotificationCenter::defaultCenter().postNotification(kNotificationName,
                                                                                   kApplicationsChange, nullptr);
        runFor(0.1);
    }

    std::size_t pushes = 0;
};

TEST_F(ApplicationProfilesTest, ARuleHoldsItsProfileWhileItsApplicationIsInFrontAndTheUsersComesBackAfter)
{
    start(rules({rule("steam_app_42", 3)}));
    // "Steam_App_42" matches the rule "steam_app_42" regardless of case, and the hold stores the
    // rule's spelling.
    bringToFront({{"Steam_App_42"}});
    EXPECT_TRUE(pushedSinceLastLook());
    EXPECT_EQ(pushedProfile(), 3);
    EXPECT_EQ(profileChanges(), (std::vector<std::pair<int, std::string>>{{3, "steam_app_42"}}));
    EXPECT_EQ(storedProfileNumber(), 1) << "the user's own choice is not written";
    const auto domain = storedDomain();
    auto* hold = domain->getAs<OSDictionary>(kActiveRuleKey);
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->getAs<OSString>("Application")->value(), "steam_app_42") << "as the rule names it";
    EXPECT_EQ(hold->getAs<OSNumber>("Profile")->int64Value(), 3);

    // Another window of the same rule keeps the hold, so no push is sent.
    bringToFront({{"steam_app_42"}});
    EXPECT_FALSE(pushedSinceLastLook()) << "the same rule, another window of it";

    // Firefox has no rule, so the user's profile 1 returns with an empty Application, and the hold
    // is removed from the domain.
    bringToFront({{"firefox", "Navigator"}});
    EXPECT_TRUE(pushedSinceLastLook());
    EXPECT_EQ(pushedProfile(), 1);
    EXPECT_EQ(profileChanges(), (std::vector<std::pair<int, std::string>>{{1, ""}}));
    EXPECT_FALSE(storedDomain()->get(kActiveRuleKey));

    bringToFront({});
    EXPECT_FALSE(pushedSinceLastLook()) << "no application in front: the user's own, already active";
}

TEST_F(ApplicationProfilesTest, AUsersSwitchWhileARuleHoldsTakesEffectAtOnceUntilTheNextFocusChange)
{
    start(rules({rule("game", 3)}));
    bringToFront({{"game"}});
    ASSERT_EQ(pushedProfile(), 3);

    // The user switches from the profile in effect (3) to the next one, 4. That becomes the stored
    // choice and the rule's hold is dropped.
    DriverNotifProc(nullptr, Application::GetApp()->Swiftcrest(), 0xFFFFFF00u, nullptr); // the profile button
    EXPECT_EQ(pushedProfile(), 4) << "the next after the one in effect";
    EXPECT_EQ(storedProfileNumber(), 4);
    EXPECT_FALSE(storedDomain()->get(kActiveRuleKey));

    pushedSinceLastLook();
    // game is already in front, so reporting it again changes nothing. editor has no rule and the
    // user's 4 is already in effect; only a fresh switch back to game applies 3 again.
    bringToFront({{"game"}});
    EXPECT_FALSE(pushedSinceLastLook()) << "a repeated report is no focus change";
    bringToFront({{"editor"}});
    EXPECT_FALSE(pushedSinceLastLook()) << "the user's 4 is already in effect";
    bringToFront({{"game"}});
    EXPECT_EQ(pushedProfile(), 3);

    // A store in the window is the user's choice too.
    auto profile = make<OSDictionary>();
    profile->set("ProfileNumber", OSNumber::int32(2));
    // A profile stored through PrefNotifProc also replaces the rule's profile at once and clears
    // the hold.
    PrefNotifProc(nullptr, nullptr, nullptr, nullptr, profile.get());
    EXPECT_EQ(pushedProfile(), 2);
    EXPECT_FALSE(storedDomain()->get(kActiveRuleKey));
}

TEST_F(ApplicationProfilesTest, ARulesProfileChangedOrRemovedWhileActiveAppliesAtOnce)
{
    start(rules({rule("game", 3)}));
    bringToFront({{"game"}});
    ASSERT_EQ(pushedProfile(), 3);
    profileChanges();

    // While game is in front, changing its rule to 5 pushes 5. Removing the rule falls back to the
    // user's 1, and storing identical rules again pushes nothing.
    storeRules(rules({rule("game", 5)}));
    EXPECT_EQ(pushedProfile(), 5);
    storeRules(rules({rule("other", 2)}));
    EXPECT_EQ(pushedProfile(), 1);
    EXPECT_EQ(profileChanges(), (std::vector<std::pair<int, std::string>>{{5, "game"}, {1, ""}}));
    pushedSinceLastLook();
    storeRules(rules({rule("other", 2)}));
    EXPECT_FALSE(pushedSinceLastLook()) << "rules stored again unchanged switch nothing";
}

TEST_F(ApplicationProfilesTest, MalformedRulesArePrintedOnceAndTheOthersStillWork)
{
    ::testing::internal::CaptureStdout();
    // Entry 1 is junk and entry 2 has profile 9, so only entry 3 (game to 2) applies. The three
    // focus changes still print each problem only once.
    start(rules({make<OSString>("junk"), rule("game", 9), rule("game", 2)}));
    bringToFront({{"game"}});
    bringToFront({{"other"}});
    bringToFront({{"game"}});
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(pushedProfile(), 2);
    for (const char* line : {"entry 1 is not a dictionary", "entry 2 has no Profile from 1 to 5"}) {
        const auto first = printed.find(line);
        EXPECT_NE(first, std::string::npos) << line;
        EXPECT_EQ(printed.find(line, first + 1), std::string::npos) << line << " printed more than once";
    }
}

TEST_F(ApplicationProfilesTest, NoRuleIsAppliedWhileTheSessionIsInactiveAndTheOneInFrontAppliesOnReturn)
{
    start(rules({rule("game", 3)}));
    // While the session is inactive a focus change pushes nothing; on reactivation the application
    // then in front gets its rule's profile, 3.
    session->deactivate();
    runFor(0.1);
    pushedSinceLastLook();
    bringToFront({{"game"}});
    EXPECT_FALSE(pushedSinceLastLook()) << "the agent does nothing for the mouse while inactive";
    session->activate();
    runFor(0.1);
    EXPECT_EQ(pushedProfile(), 3);
}

TEST_F(ApplicationProfilesTest, TheLastTenApplicationsInFrontAreStoredNewestFirst)
{
    start(nullptr);
    // Each application reports "instance" as a second id, yet only the appN names are stored; the
    // final empty focus adds nothing to the list.
    for (int i = 0; i < 12; ++i) bringToFront({{"app" + std::to_string(i), "instance"}});
    bringToFront({});
    const auto domain = storedDomain();
    auto* recent = domain->getAs<OSArray>(kRecentApplicationsKey);
    ASSERT_TRUE(recent);
    EXPECT_EQ(ReadRecentApplications(recent),
              (std::vector<std::string>{"app11", "app10", "app9", "app8", "app7", "app6", "app5", "app4", "app3", "app2"}));
    EXPECT_FALSE(pushedSinceLastLook()) << "without rules nothing switches";
}

TEST_F(ApplicationProfilesTest, TheRulesAndRecentApplicationsSurviveTheDefaultsWrittenAgain)
{
    start(rules({rule("game", 3)}));
    bringToFront({{"game"}});
    // InitPrefs writes the defaults again and keeps both the stored rules and the recent
    // applications.
    Application::GetApp()->Prefs()->InitPrefs();
    EXPECT_TRUE(storedDomain()->getAs<OSArray>("ApplicationProfiles"));
    EXPECT_TRUE(storedDomain()->getAs<OSArray>(kRecentApplicationsKey));
}

} // namespace
