/*
 * Tests the distributed notification center on the in-process transport, along with the CF-style C
 * API and the wire codec. The fixture owns one center and keeps a per-label log of "name/object"
 * strings. Posts are queued, so tests post and then run the current loop once with a zero timeout
 * to deliver. Cases cover name and object filters, removal with posts pending, copied user info
 * keeping its number widths, refused user info, several centers in one process and transport
 * replacement. They also check delivery on the observer's own run loop and the error messages
 * decodeNotification gives for malformed wire input.
 */
#include "platform/core/PropertyList.h"
#include "platform/core/RunLoopTimer.h"
#include "platform/prefs/NotificationCenter.h"
#include "platform/prefs/NotificationCenterCF.h"
#include "platform/prefs/NotificationCodec.h"
#include "platform/prefs/NotificationInProcessTransport.h"
#include "tests/platform/prefs/NotificationTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

using namespace std::chrono_literals;
using sc::core::Dictionary;
using sc::core::Ref;
using sc::core::RunLoop;
using sc::core::RunResult;
using sc::prefs::DistributedNotificationCenter;
using sc::prefs::Notification;
using sc::prefs::NotificationInProcessTransport;
using sc::prefs::test::nestedUserInfo;
using sc::prefs::test::sameValuesAndWidths;

namespace {

std::string describe(const Notification& n)
{
    // A missing object is shown as "-", so log entries compare as plain strings.
    return n.nameText() + "/" + n.objectText().value_or("-");
}

// A center on the in-process transport, and a log of what each observer received.
class InProcessCenterTest : public ::testing::Test {
protected:
    // Each test gets a fresh center on its own in-process transport.
    DistributedNotificationCenter center_{std::make_unique<NotificationInProcessTransport>()};
    std::map<std::string, std::vector<std::string>> received_;

    void observe(const std::string& who, std::optional<std::string> name, std::optional<std::string> object)
    {
        // who is captured by value, so the label outlives the call. Every observe uses the same
        // token, this.
        ASSERT_EQ(center_.addObserver(this, [this, who](const Notification& n) { received_[who].push_back(describe(n)); },
                                      std::move(name), std::move(object)),
                  kIOReturnSuccess);
    }
    // A zero timeout handles queued work without waiting. Handled asserts that something was
    // pending.
    void drain() { EXPECT_EQ(RunLoop::current().runOnce(0s), RunResult::Handled); }
};

} // namespace

TEST_F(InProcessCenterTest, ObserversFilterOnNameAndObject)
{
    // std::nullopt for name or object acts as a wildcard for that field.
    observe("any", std::nullopt, std::nullopt);
    observe("name", "KavriSwiftcrest", std::nullopt);
    observe("name+object", "KavriSwiftcrest", "PrefsChange");
    observe("object", std::nullopt, "DpiChange");
    observe("other", "SomethingElse", std::nullopt);

    center_.postNotification("KavriSwiftcrest", "PrefsChange", nullptr);
    center_.postNotification("KavriSwiftcrest", "DpiChange", nullptr);
    // Having no object, this post matches "any" and "name" but neither object filter.
    center_.postNotification("KavriSwiftcrest", std::nullopt, nullptr);
    drain();

    using V = std::vector<std::string>;
    EXPECT_EQ(received_["any"], (V{"KavriSwiftcrest/PrefsChange", "KavriSwiftcrest/DpiChange", "KavriSwiftcrest/-"}));
    // The name filter alone catches all three posts, since they share the name.
    EXPECT_EQ(received_["name"], received_["any"]);
    EXPECT_EQ(received_["name+object"], V{"KavriSwiftcrest/PrefsChange"});
    EXPECT_EQ(received_["object"], V{"KavriSwiftcrest/DpiChange"});
    // No post used this observer's name.
    EXPECT_TRUE(received_["other"].empty());
}

TEST_F(InProcessCenterTest, RemovedObserversGetNothingNotEvenWhatWasOnItsWay)
{
    int kept = 0;
    int removedByName = 0;
    int removedAll = 0;
    // keeper and leaver serve only as observer tokens, by address; their values are never read.
    const int keeper = 0;
    const int leaver = 0;
    center_.addObserver(&keeper, [&](const Notification&) { ++kept; }, "A", std::nullopt);
    center_.addObserver(&keeper, [&](const Notification&) { ++removedByName; }, "B", std::nullopt);
    center_.addObserver(&leaver, [&](const Notification&) { ++removedAll; }, "A", std::nullopt);
    // This registration filters on object "x" only, so it matches both posts.
    center_.addObserver(&leaver, [&](const Notification&) { ++removedAll; }, std::nullopt, "x");

    center_.postNotification("A", "x", nullptr);
    center_.postNotification("B", "x", nullptr);
    // Removing by name drops only keeper's "B" registration and keeps its "A" one.
    center_.removeObserver(&keeper, "B", std::nullopt); // while both notifications are on their way
    // Without name or object, every registration of leaver goes.
    center_.removeObserver(&leaver);
    drain();

    // Only keeper's "A" observer still runs, once, although both posts were queued before the
    // removals.
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(removedByName, 0);
    EXPECT_EQ(removedAll, 0);
}

TEST_F(InProcessCenterTest, UserInfoArrivesAsACopyWithItsWidths)
{
    Ref<Dictionary> got;
    // got keeps a reference to the delivered user info after the callback returns.
    center_.addObserver(this, [&](const Notification& n) { got = n.userInfo; }, "KavriSwiftcrest", std::nullopt);
    auto sent = nestedUserInfo();
    ASSERT_EQ(center_.postNotification("KavriSwiftcrest", "PrefsChange", sent.get()), kIOReturnSuccess);
    // A change made after posting must not appear in what is delivered, since the dictionary is
    // copied at post time.
    sent->set("ChangedAfterPosting", sc::core::Number::int32(1));
    drain();

    ASSERT_TRUE(got);
    EXPECT_NE(got.get(), sent.get());
    // With the extra key gone, sent matches what was posted, so the copy can be compared with it.
    sent->remove("ChangedAfterPosting");
    EXPECT_TRUE(sameValuesAndWidths(got.get(), sent.get()));
    auto* profile = got->getAs<Dictionary>("Profile");
    ASSERT_NE(profile, nullptr);
    // nestedUserInfo holds numbers of several widths and kinds; each keeps its own across the
    // copy.
    EXPECT_EQ(profile->getAs<sc::core::Number>("Resolution")->numberOfBits(), 16u);
    EXPECT_EQ(profile->getAs<sc::core::Number>("Negative16")->int64Value(), -12345);
    EXPECT_EQ(profile->getAs<sc::core::Number>("Fixed")->numberOfBits(), 32u);
    EXPECT_EQ(profile->getAs<sc::core::Number>("Gain")->kind(), sc::core::Number::Kind::Float32);
}

TEST_F(InProcessCenterTest, UserInfoThatIsNotAPropertyListIsRefusedAndNothingArrives)
{
    using namespace std::string_literals;
    int calls = 0;
    center_.addObserver(this, [&](const Notification&) { ++calls; }, std::nullopt, std::nullopt);
    auto notAValue = sc::core::make<Dictionary>();
    // A timer is not a property list value, so this dictionary cannot be encoded.
    notAValue->set("Timer", sc::core::RunLoopTimer::create(0s, 0s, nullptr));
    // Strings the list would carry as something else: cut at a NUL, or without an invalid byte.
    auto nulInKey = sc::core::make<Dictionary>();
    // The s suffix makes a std::string, so the embedded NUL stays in the key instead of ending it.
    nulInKey->set("Profile\0Name"s, sc::core::make<sc::core::String>("p"));
    auto notUtf8 = sc::core::make<Dictionary>();
    // A lone 0xE9 byte with no continuation bytes is not valid UTF-8.
    notUtf8->set("Name", sc::core::make<sc::core::String>("caf\xE9"));
    ::testing::internal::CaptureStderr();
    for (const auto& info : {notAValue, nulInKey, notUtf8}) {
        // Refusal is reported synchronously by the return code, with a message on stderr.
        EXPECT_EQ(center_.postNotification("KavriSwiftcrest", "PrefsChange", info.get()), kIOReturnBadArgument);
    }
    // An empty name is refused as well.
    EXPECT_EQ(center_.postNotification("", std::nullopt, nullptr), kIOReturnBadArgument);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("\"KavriSwiftcrest\" not posted"), std::string::npos) << errors;
    EXPECT_NE(errors.find("a key that holds a NUL character"), std::string::npos) << errors;
    EXPECT_NE(errors.find("a string that is not valid UTF-8"), std::string::npos) << errors;
    EXPECT_NE(errors.find("no name"), std::string::npos) << errors;
    // Finished means the loop had nothing to run: refused posts queue no delivery.
    EXPECT_EQ(RunLoop::current().runOnce(0s), RunResult::Finished);
    EXPECT_EQ(calls, 0);
}

TEST_F(InProcessCenterTest, EveryCenterOfTheProcessGetsEachPostOnce)
{
    // A second center stands for the other process of the session.
    DistributedNotificationCenter other(std::make_unique<NotificationInProcessTransport>());
    int mine = 0;
    int theirs = 0;
    center_.addObserver(this, [&](const Notification&) { ++mine; }, "KavriSwiftcrest", std::nullopt);
    other.addObserver(this, [&](const Notification&) { ++theirs; }, "KavriSwiftcrest", std::nullopt);
    // The post goes through the other center, yet both centers' observers hear it, the poster's
    // included.
    other.postNotification("KavriSwiftcrest", "ProfileChange", nullptr);
    drain();
    EXPECT_EQ(mine, 1);
    EXPECT_EQ(theirs, 1);
}

TEST_F(InProcessCenterTest, ObserversStayWhenTheTransportIsReplacedAndHearEachPostOnce)
{
    observe("kept", "KavriSwiftcrest", std::nullopt);
    // setTransport keeps the registered observers; the replacement neither loses nor duplicates
    // them.
    center_.setTransport(std::make_unique<NotificationInProcessTransport>());
    center_.postNotification("KavriSwiftcrest", "PrefsChange", nullptr);
    drain();
    EXPECT_EQ(received_["kept"], std::vector<std::string>{"KavriSwiftcrest/PrefsChange"});
}

TEST_F(InProcessCenterTest, ObserverIsCalledOnTheRunLoopItWasAddedOn)
{
    std::thread::id calledOn;
    std::thread::id observerThread;
    RunLoop* observerLoop = nullptr;
    // Atomic, because the main thread spins on it until the worker's observer is registered.
    std::atomic<bool> added{false};
    observe("here", "Ping", std::nullopt); // makes this thread's loop the receiving one
    std::thread worker([&] {
        observerThread = std::this_thread::get_id();
        observerLoop = &RunLoop::current();
        // The token &calledOn differs from this, so this registration can be removed on its own at
        // the end.
        center_.addObserver(&calledOn, [&](const Notification&) {
            calledOn = std::this_thread::get_id();
            // Stopping ends the worker's run(), so the thread can be joined.
            RunLoop::current().stop();
        }, "Ping", std::nullopt);
        added = true;
        // Wait for the delivery, at most until the keep-alive timer ends the run.
        auto keepAlive = sc::core::RunLoopTimer::create(sc::core::currentClock().now() + 10s, 0s, nullptr);
        // The timer gives run() a source to wait on; the observer's stop() normally ends the run
        // first.
        RunLoop::current().addTimer(keepAlive.get());
        RunLoop::current().run();
        // Invalidated so the timer cannot fire after the thread's run is over.
        keepAlive->invalidate();
    });
    while (!added) std::this_thread::yield();
    center_.postNotification("Ping", std::nullopt, nullptr);
    // Delivers to the main thread's "here" observer; the worker's observer runs on the worker's
    // own loop.
    drain();
    // Joining first makes the worker's writes to calledOn and observerThread visible to the
    // checks.
    worker.join();
    EXPECT_EQ(received_["here"].size(), 1u);
    EXPECT_EQ(calledOn, observerThread);
    // The fixture does not remove this registration itself.
    center_.removeObserver(&calledOn);
}

// Filled in by the C callback, which can reach only static state.
struct CFRecord {
    int calls = 0;
    CFNotificationCenterRef center = nullptr;
    void* observer = nullptr;
    std::string name;
    std::string object;
    Ref<Dictionary> userInfo;
};

TEST(NotificationCenterCFTest, AgentStyleObserverReceivesNameObjectAndUserInfo)
{
    // Gives the process-wide center used by the C API an in-process transport, so no bus is
    // needed.
    sc::prefs::setNotificationTransport(std::make_unique<NotificationInProcessTransport>());
    // Static because the callback is a capture-free lambda converted to a function pointer. It is
    // reset at the start and end of the test.
    static CFRecord record;
    record = CFRecord{};
    CFNotificationCenterRef center = CFNotificationCenterGetDistributedCenter();
    const auto name = sc::core::make<sc::core::String>("KavriSwiftcrest");
    const auto object = sc::core::make<sc::core::String>("PrefsChange");
    // The observer is null, and the object "PrefsChange" filters out the second post below.
    CFNotificationCenterAddObserver(
        center, nullptr,
        [](CFNotificationCenterRef c, void* observer, CFNotificationName n, const void* o, CFDictionaryRef info) {
            ++record.calls;
            record.center = c;
            record.observer = observer;
            record.name = n->value();
            // The object arrives untyped and is cast back to a string.
            record.object = o ? static_cast<CFStringRef>(o)->value() : "";
            // Retained so the user info outlives the callback.
            record.userInfo = Ref<Dictionary>::retain(const_cast<Dictionary*>(info));
        },
        name.get(), object.get(), CFNotificationSuspensionBehaviorDeliverImmediately);

    const auto info = nestedUserInfo();
    CFNotificationCenterPostNotification(center, name.get(), object.get(), info.get(), true);
    const auto otherObject = sc::core::make<sc::core::String>("DpiChange");
    CFNotificationCenterPostNotification(center, name.get(), otherObject.get(), nullptr, true);
    // One run delivers both queued posts; only the matching one reaches the callback.
    EXPECT_EQ(RunLoop::current().runOnce(0s), RunResult::Handled);

    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.center, center);
    // The null observer passed at registration is handed back unchanged.
    EXPECT_EQ(record.observer, nullptr);
    EXPECT_EQ(record.name, "KavriSwiftcrest");
    EXPECT_EQ(record.object, "PrefsChange");
    EXPECT_TRUE(sameValuesAndWidths(record.userInfo.get(), info.get()));

    // Removal by name with a null object ends the registration, so the next post is not delivered.
    CFNotificationCenterRemoveObserver(center, nullptr, name.get(), nullptr);
    CFNotificationCenterPostNotification(center, name.get(), object.get(), nullptr, true);
    RunLoop::current().runOnce(0s);
    EXPECT_EQ(record.calls, 1);
    // Reset so the static record holds no reference past the test.
    record = CFRecord{};
}

TEST(NotificationCodecTest, MalformedWireNotificationsGiveAnErrorAndNoNotification)
{
    auto encoded = sc::prefs::encodeNotification(Notification::make("N", std::nullopt, nestedUserInfo()));
    ASSERT_TRUE(encoded.ok());
    const auto& good = encoded.wire;
    auto arrayPlist = sc::core::encodePropertyList(sc::core::make<sc::core::Array>().get(), sc::core::PropertyListFormat::Binary);
    const std::vector<std::uint8_t> garbage = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3};
    // Returns a copy of the good widths with one entry replaced.
    auto widthsWith = [&](std::size_t index, std::uint8_t kind) {
        auto w = good.numberWidths;
        w.at(index) = kind;
        return w;
    };
    // Width lists one entry short and one entry long, for the count-mismatch cases.
    auto shorter = good.numberWidths;
    shorter.pop_back();
    auto longer = good.numberWidths;
    longer.push_back(3);
    auto tiny = sc::core::make<Dictionary>();
    // 70000 is chosen too large for the single narrow width the "value wider than its width" case
    // pairs it with.
    tiny->set("v", sc::core::Number::int32(70000));
    auto tinyWire = sc::prefs::encodeNotification(Notification::make("N", std::nullopt, tiny)).wire;

    struct Case {
        const char* what;
        std::string name;
        std::vector<std::uint8_t> userInfo;
        std::optional<std::vector<std::uint8_t>> widths;
        const char* error;
    };
    const Case cases[] = {
        {"no name", "", good.userInfo, good.numberWidths, "no name"},
        {"garbage", "N", garbage, std::nullopt, "user info"},
        {"array root", "N", arrayPlist.bytes, std::nullopt, "wrong type"},
        {"too few widths", "N", good.userInfo, shorter, "more numbers than widths"},
        {"too many widths", "N", good.userInfo, longer, "more number widths"},
        {"unknown width", "N", good.userInfo, widthsWith(0, 9), "unknown"},
        {"widths alone", "N", {}, std::vector<std::uint8_t>{1}, "without user info"},
        {"value wider than its width", "N", tinyWire.userInfo, std::vector<std::uint8_t>{1}, "does not fit"},
    };
    for (const auto& c : cases) {
        // A nullopt means the sender sent no widths at all, which differs from an empty list.
        std::optional<std::span<const std::uint8_t>> widths;
        if (c.widths) widths = std::span<const std::uint8_t>(*c.widths);
        // The object is always empty; a failed result converts to false and carries the message in
        // error.
        auto decoded = sc::prefs::decodeNotification(c.name, "", c.userInfo, widths);
        EXPECT_FALSE(decoded) << c.what;
        EXPECT_NE(decoded.error.find(c.error), std::string::npos) << c.what << ": " << decoded.error;
    }

    // A float width on an integer (or the reverse) is refused.
    std::size_t firstFloat = 0;
    while (good.numberWidths[firstFloat] < 4) ++firstFloat;
    // The loop treats codes below 4 as integer widths and stops at the first float entry. Giving
    // that entry 2 puts an integer width on a float.
    const auto swapped = widthsWith(firstFloat, 2);
    EXPECT_FALSE(sc::prefs::decodeNotification("N", "", good.userInfo, std::span<const std::uint8_t>(swapped)));

    // Without widths (a sender that does not send them) the numbers are 64-bit and doubles.
    auto plain = sc::prefs::decodeNotification("N", "", good.userInfo, std::nullopt);
    ASSERT_TRUE(plain);
    auto* profile = plain.notification->userInfo->getAs<Dictionary>("Profile");
    // With no widths given, an integer that was sent as 16-bit comes back 64-bit, keeping its
    // value.
    EXPECT_EQ(profile->getAs<sc::core::Number>("Resolution")->numberOfBits(), 64u);
    EXPECT_EQ(profile->getAs<sc::core::Number>("Negative16")->int64Value(), -12345);
}
