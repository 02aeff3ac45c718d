// swiftcrestctl as a user runs it, against a domain of its own on disk and the session bus.
#include "platform/core/PropertyList.h"
#include "platform/core/RunLoop.h"
#include "platform/prefs/NotificationCenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using sc::core::Array;
using sc::core::Dictionary;
using sc::core::make;
using sc::core::Number;
using sc::core::Ref;
using sc::core::String;

// The fixture sets XDG_CONFIG_HOME and DBUS_SESSION_BUS_ADDRESS in the test's own environment, and
// passing environ to posix_spawn is what lets each swiftcrestctl run see the private folder and
// the private bus.
extern char** environ;

namespace {

// A status of -1 remains when the program could not be spawned or did not exit normally, for
// example when it was killed after the time bound; out and err hold everything the run wrote to
// stdout and stderr.
struct CtlRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The whole file is read as raw bytes; a file that cannot be opened gives no characters, so the
// result is an empty string.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SwiftcrestctlTest : public ::testing::Test {
protected:
    SwiftcrestctlTest()
    {
        // The process id and the case name keep parallel test processes and successive cases
        // apart; remove_all first clears whatever an earlier run with the same name left behind.
        folder = std::filesystem::temp_directory_path() /
                 ("swiftcrestctl-test-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        // This must come before the first use of the default center below, since the center
        // connects to whatever DBUS_SESSION_BUS_ADDRESS names when it is first used.
        startPrivateBus();
        // Every KavriSwiftcrest notification appends its object's value, or an empty string when
        // it has none, so heard keeps the order of arrival that posted() relies on.
        sc::prefs::DistributedNotificationCenter::defaultCenter().addObserver(
            this, [this](const sc::prefs::Notification& n) { heard.push_back(n.object ? n.object->value() : ""); },
            "KavriSwiftcrest", std::nullopt);
        // What an earlier case's runs posted is not this one's.
        posted();
    }
    // The observer is removed before heard is destroyed; the bus is only killed when a positive
    // pid was read from dbus-daemon.
    ~SwiftcrestctlTest() override
    {
        sc::prefs::DistributedNotificationCenter::defaultCenter().removeObserver(this);
        if (busPid > 0) ::kill(busPid, SIGTERM);
        std::filesystem::remove_all(folder);
    }

    // A session bus of this case's own (each case runs in a process of its own, whose center
    // connects at first use): other tests' programs post on the shared one meanwhile.
    void startPrivateBus()
    {
        // With --fork the daemon goes to the background, so pclose does not wait for it;
        // --print-address=1 and --print-pid=1 put the address line and then the pid line on the
        // pipe.
        std::FILE* pipe = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        ASSERT_TRUE(pipe);
        char address[512] = {};
        char pid[32] = {};
        // Both lines are needed; fgets stops after each newline, so the first call reads only the
        // address.
        const bool read = std::fgets(address, sizeof address, pipe) && std::fgets(pid, sizeof pid, pipe);
        ::pclose(pipe);
        ASSERT_TRUE(read) << "dbus-daemon did not start";
        // The trailing newline is cut off, otherwise it would become part of the bus address.
        address[std::strcspn(address, "\n")] = '\0';
        // An unreadable pid gives 0, and the destructor then skips the kill because busPid is not
        // positive.
        busPid = std::atoi(pid);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    }

    // The domain lives directly under the folder that XDG_CONFIG_HOME points to, which is where
    // the spawned program looks.
    std::filesystem::path domainFile() const { return folder / "com.Kavri.SwiftcrestDuskline.plist"; }

    // A domain as the agent leaves it: five profiles told apart by their resolution.
    void writeDomain(int profileNumber = 1)
    {
        auto profiles = make<Array>();
        // Index i holds profile i, so six entries are written and entry 0 comes before profiles 1
        // to 5. The resolutions run 0,1,2,3,0,1: profile 1 has resolution 1 (printed as 900) and
        // profile 3 has resolution 3 (printed as 3500).
        for (int i = 0; i <= 5; ++i) {
            auto profile = make<Dictionary>();
            profile->set("Resolution", Number::int32(i % 4));
            profile->set("Sensitivity", Number::float64(i + 1.5));
            profiles->append(profile);
        }
        auto domain = make<Dictionary>();
        domain->set("ProfileNumber", Number::int32(profileNumber));
        domain->set("ProfileArray", profiles);
        domain->set("FirmwareVersion", Number::int16(0x0105));
        std::string error;
        // A failing ASSERT returns from this void helper only, so the calling case still goes on
        // unless it checks.
        ASSERT_TRUE(sc::core::writePropertyListFile(domainFile(), domain.get(), error)) << error;
    }
    // The file is read again on every call, so the result shows what the last run stored rather
    // than a cached copy.
    Ref<Dictionary> domain() const
    {
        return Ref<Dictionary>::retain(
            sc::core::dynamicCast<Dictionary>(sc::core::readPropertyListFileAs<Dictionary>(domainFile()).value.get()));
    }

    CtlRun ctl(const std::vector<std::string>& arguments)
    {
        const auto out = folder / "out";
        const auto err = folder / "err";
        // argv[0] is the program path itself; pointers point into these strings, so argv must
        // outlive posix_spawn.
        std::vector<std::string> argv{SWIFTCRESTCTL_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (auto& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // stdin is /dev/null so a run that tries to read input gets end of file instead of
        // blocking; out and err are truncated on every run so they hold this run's output only.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        CtlRun run;
        const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // On a spawn failure run keeps status -1 and empty output.
        if (spawned != 0) return run;
        // Bounded: a program that hangs fails the test instead of stopping the suite.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        pollfd entry{pidfd, POLLIN, 0};
        if (poll(&entry, 1, 20000) <= 0) ::kill(pid, SIGKILL);
        ::close(pidfd);
        int status = 0;
        waitpid(pid, &status, 0);
        // A killed child is not WIFEXITED, so a hung run ends with status -1.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = readFile(out);
        run.err = readFile(err);
        return run;
    }

    // What the runs so far posted, in order: a mark posted now comes back after them, as each
    // run flushed its notifications to the bus before it ended. Waits at most 5 seconds.
    std::vector<std::string> posted()
    {
        // The mark goes out through the same bus after every earlier run has ended, so anything
        // those runs flushed arrives in heard before the mark does.
        sc::prefs::DistributedNotificationCenter::defaultCenter().postNotification("KavriSwiftcrest", "mark", nullptr, true);
        // The loop runs up to 50 slices of 100 ms; the run loop must turn for the observer to
        // append anything.
        for (int i = 0; i < 50 && std::find(heard.begin(), heard.end(), "mark") == heard.end(); ++i) {
            sc::core::RunLoop::current().runFor(std::chrono::milliseconds(100), true);
        }
        // If the mark never came, find returns end and everything heard is returned; clearing also
        // drops the mark and anything heard after it.
        std::vector<std::string> before(heard.begin(), std::find(heard.begin(), heard.end(), "mark"));
        heard.clear();
        return before;
    }

    std::filesystem::path folder;
    pid_t busPid = -1;
    // Filled only by the observer while the run loop runs, and emptied by posted().
    std::vector<std::string> heard;
};

TEST_F(SwiftcrestctlTest, StatusWithoutAgentOrPreferencesSaysSo)
{
    // No domain file exists yet, so the profile line says the preferences are missing; after
    // writeDomain(4) the same command shows profile 4 and an active-profile line.
    const CtlRun run = ctl({"status"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "mouse: unknown (the agent is not running)\nagent: not running\n"
                       "profile: none yet (the agent creates the preferences when it first runs)\n");
    writeDomain(4);
    EXPECT_EQ(ctl({"status"}).out, "mouse: unknown (the agent is not running)\nagent: not running\nprofile: 4\n"
                                   "active profile: 4, your own\n");
}

// A program of this user named swiftcrest-agent that is not on this session's bus (another
// session's agent, another test's) is not this session's agent.
TEST_F(SwiftcrestctlTest, AnAgentOutsideThisSessionIsNotThisSessionsAgent)
{
    // /bin/sleep is copied under the agent's program name, so a process with that name runs but
    // never joins this case's private bus.
    const auto stranger = folder / "swiftcrest-agent";
    std::filesystem::copy_file("/bin/sleep", stranger);
    char* argv[] = {const_cast<char*>(stranger.c_str()), const_cast<char*>("30"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, stranger.c_str(), nullptr, nullptr, argv, environ), 0);
    const CtlRun run = ctl({"status"});
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(run.out, "mouse: unknown (the agent is not running)\nagent: not running\n"
                       "profile: none yet (the agent creates the preferences when it first runs)\n");
}

TEST_F(SwiftcrestctlTest, ProfileAndDpiShowAndStoreTheUsersProfileAndTellTheAgent)
{
    // With profile 1 active, resolution 1 shows as 900; switching to 3 must store ProfileNumber 3,
    // post exactly one PrefsChange, and make dpi read resolution 3 as 3500.
    writeDomain(1);
    EXPECT_EQ(ctl({"profile"}).out, "1\n");
    EXPECT_EQ(ctl({"dpi"}).out, "900\n");
    const CtlRun switched = ctl({"profile", "3"});
    EXPECT_EQ(switched.status, 0) << switched.err;
    EXPECT_EQ(domain()->getAs<Number>("ProfileNumber")->int64Value(), 3);
    EXPECT_EQ(posted(), std::vector<std::string>{"PrefsChange"});
    EXPECT_EQ(ctl({"dpi"}).out, "3500\n");
    // Setting 450 dpi writes resolution 0 into entry 3, the active profile, which is then read
    // back both from the file and through the program.
    EXPECT_EQ(ctl({"dpi", "450"}).status, 0);
    const auto stored = domain();
    auto* third = sc::core::dynamicCast<Dictionary>(stored->getAs<Array>("ProfileArray")->at(3));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->getAs<Number>("Resolution")->int64Value(), 0);
    EXPECT_EQ(ctl({"dpi"}).out, "450\n");
}

TEST_F(SwiftcrestctlTest, RulesAreAddedChangedListedAndRemoved)
{
    // Three adds and one remove each post an ApplicationsChange, four in all, while the listing
    // runs post nothing. Adding Steam_App_42 changes the existing rule's profile to 5 and keeps
    // its stored spelling and its place before firefox.
    EXPECT_EQ(ctl({"apps"}).out, "");
    EXPECT_EQ(ctl({"apps", "add", "steam_app_42", "3"}).status, 0);
    EXPECT_EQ(ctl({"apps", "add", "firefox", "2"}).status, 0);
    EXPECT_EQ(ctl({"apps", "add", "Steam_App_42", "5"}).status, 0) << "the same application in another case";
    EXPECT_EQ(ctl({"apps"}).out, "steam_app_42\t5\nfirefox\t2\n");
    EXPECT_EQ(ctl({"apps", "remove", "FIREFOX"}).status, 0);
    EXPECT_EQ(ctl({"apps"}).out, "steam_app_42\t5\n");
    EXPECT_EQ(posted(), std::vector<std::string>(4, "ApplicationsChange"));

    // This runs after posted() has emptied heard; the rule was already removed, so the run fails
    // with status 1 and a reason.
    const CtlRun missing = ctl({"apps", "remove", "firefox"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "swiftcrestctl: no rule for \"firefox\"\n");
}

TEST_F(SwiftcrestctlTest, RecentApplicationsAreListedNewestFirst)
{
    // A number between the two names checks that entries which are not strings are dropped while
    // the order of the others is kept.
    auto stored = make<Dictionary>();
    stored->set("RecentApplications", make<Array>(std::vector<Ref<sc::core::Object>>{make<String>("foot"), Number::int32(3),
                                                                                      make<String>("firefox")}));
    std::string error;
    ASSERT_TRUE(sc::core::writePropertyListFile(domainFile(), stored.get(), error));
    EXPECT_EQ(ctl({"apps", "recent"}).out, "foot\nfirefox\n") << "entries that are not text are skipped";
}

TEST_F(SwiftcrestctlTest, ExportThenImportGivesTheProfilesBack)
{
    writeDomain(2);
    const auto file = folder / "saved.plist";
    ASSERT_EQ(ctl({"export", file.string()}).status, 0);
    // The profiles are copied before profile 5 and 3500 dpi change them; posted() then throws away
    // those runs' notifications, so the last check counts only the import's.
    const auto before = domain()->getAs<Array>("ProfileArray")->copy();
    ASSERT_EQ(ctl({"profile", "5"}).status, 0);
    ASSERT_EQ(ctl({"dpi", "3500"}).status, 0);
    posted();
    const CtlRun imported = ctl({"import", file.string()});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(domain()->getAs<Number>("ProfileNumber")->int64Value(), 2);
    const auto stored = domain();
    auto* after = stored->getAs<Array>("ProfileArray");
    // Entry 0 is skipped; profiles 1 to 5 must get back the resolutions they had at export.
    for (std::size_t i = 1; i <= 5; ++i) {
        auto* was = sc::core::dynamicCast<Dictionary>(before->at(i));
        auto* now = sc::core::dynamicCast<Dictionary>(after->at(i));
        ASSERT_TRUE(was && now);
        EXPECT_EQ(now->getAs<Number>("Resolution")->int64Value(), was->getAs<Number>("Resolution")->int64Value()) << i;
    }
    EXPECT_EQ(posted(), std::vector<std::string>{"PrefsChange"});
}

// Bad arguments (status 2) and failures (status 1) leave the stored domain as it was.
TEST_F(SwiftcrestctlTest, BadInputIsRefusedWithItsReasonAndChangesNothing)
{
    writeDomain(1);
    {
        // broken.plist is cut off mid-dictionary, and wrong.plist is well formed but has
        // ProfileNumber 9, outside 1 to 5.
        std::ofstream(folder / "broken.plist") << "<plist><dict><key>ProfileNumber</key>";
        auto config = make<Dictionary>();
        config->set("ProfileNumber", Number::int32(9));
        std::string error;
        ASSERT_TRUE(sc::core::writePropertyListFile(folder / "wrong.plist", config.get(), error));
    }
    // Each case gives the expected exit status and a part of the expected stderr text; status 2
    // marks bad arguments and status 1 marks failures.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    } cases[] = {
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
        {{"--frobnicate"}, 2, "unknown option --frobnicate"},
        {{"status", "now"}, 2, "status takes no arguments"},
        {{"profile", "0"}, 2, "\"0\" is not a profile from 1 to 5"},
        {{"profile", "6"}, 2, "\"6\" is not a profile from 1 to 5"},
        {{"profile", "2x"}, 2, "\"2x\" is not a profile from 1 to 5"},
        {{"profile", "1", "2"}, 2, "profile takes at most one number"},
        {{"dpi", "1000"}, 2, "\"1000\" is not a resolution"},
        {{"dpi", "-450"}, 2, "\"-450\" is not a resolution"},
        {{"apps", "add", "game"}, 2, "apps add needs an application id and a profile"},
        {{"apps", "add", "", "2"}, 2, "apps add needs an application id and a profile"},
        {{"apps", "add", "game", "six"}, 2, "\"six\" is not a profile from 1 to 5"},
        {{"apps", "add", "ga\xff" "me", "2"}, 2, "the application id cannot be stored"},
        {{"apps", "remove"}, 2, "apps remove needs an application id"},
        {{"apps", "clear"}, 2, "apps takes add ID N, remove ID or recent"},
        {{"apps", "remove", "nothing"}, 1, "no rule for \"nothing\""},
        {{"export"}, 2, "export needs one FILE"},
        {{"import", "a", "b"}, 2, "import needs one FILE"},
        {{"import", (folder / "missing.plist").string()}, 1, "missing.plist"},
        {{"import", (folder / "broken.plist").string()}, 1, "broken.plist"},
        {{"import", (folder / "wrong.plist").string()}, 1, "is not a profile from 1 to 5"},
        {{"export", (folder / "no" / "such" / "folder.plist").string()}, 1, "folder.plist"},
    };
    // The stored bytes are taken once, and every case must leave the file byte for byte the same.
    const std::string stored = readFile(domainFile());
    for (const auto& c : cases) {
        std::string name;
        // The joined arguments name the case in failure messages.
        for (const auto& a : c.arguments) name += a + " ";
        const CtlRun run = ctl(c.arguments);
        EXPECT_EQ(run.status, c.status) << name << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << name << ": " << run.err;
        EXPECT_EQ(run.out, "") << name;
        // Only argument errors, status 2, must also print the usage text.
        if (c.status == 2) {
            EXPECT_NE(run.err.find("Usage: swiftcrestctl"), std::string::npos) << name << ": the usage follows";
        }
        EXPECT_EQ(readFile(domainFile()), stored) << name << "changed the domain";
    }
    EXPECT_TRUE(posted().empty()) << "nothing was told the agent";

    // With the domain file gone, setting a profile fails with status 1 and must not create the
    // file.
    std::filesystem::remove(domainFile());
    const CtlRun noDomain = ctl({"profile", "2"});
    EXPECT_EQ(noDomain.status, 1);
    EXPECT_NE(noDomain.err.find("no preferences yet"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(domainFile()));
}

TEST_F(SwiftcrestctlTest, HelpAndVersion)
{
    // Help and version go to stdout with status 0; only their opening words are checked.
    const CtlRun help = ctl({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: swiftcrestctl COMMAND")) << help.out;
    const CtlRun version = ctl({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("swiftcrestctl ")) << version.out;
}

} // namespace
