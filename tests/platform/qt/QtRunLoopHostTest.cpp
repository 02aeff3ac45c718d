#include "platform/qt/QtRunLoopHost.h"

#include "OffscreenApplication.h"

#include <QDialog>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;
using sc::core::Duration;
using sc::core::Ref;
using sc::core::RunLoop;
using sc::core::RunLoopSource;
using sc::core::RunLoopTimer;
using sc::core::VirtualClock;
using sc::qt::QtRunLoopHost;

namespace {

struct Pipe {
    Pipe() { EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0); }
    ~Pipe()
    {
        for (int fd : fds) close(fd);
    }
    void write() const { ASSERT_EQ(::write(fds[1], "x", 1), 1); }
    void drain() const
    {
        char buffer[64];
        while (::read(fds[0], buffer, sizeof buffer) > 0) {
        }
    }
    int fds[2] = {-1, -1};
};

// Qt passes without waiting: whatever is already readable or due is handled.
void processPendingEvents()
{
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class QtRunLoopHostTest : public ::testing::Test {
protected:
    RunLoop loop_;
    QtRunLoopHost host_{loop_};
};

TEST_F(QtRunLoopHostTest, ReadableSourceRunsBetweenQtEvents)
{
    Pipe pipe;
    int calls = 0;
    auto source = RunLoopSource::withFileDescriptor(pipe.fds[0], [&] {
        pipe.drain();
        ++calls;
    });
    loop_.addSource(source.get());
    processPendingEvents(); // the host learns of the new source through the wake-up
    EXPECT_EQ(calls, 0);

    pipe.write();
    processPendingEvents();
    EXPECT_EQ(calls, 1);

    // Gone from the loop, gone from Qt: its data is left unread and nothing runs.
    loop_.removeSource(source.get());
    processPendingEvents();
    pipe.write();
    processPendingEvents();
    EXPECT_EQ(calls, 1);
}

TEST_F(QtRunLoopHostTest, SourceAndPostedWorkRunInsideAModalDialog)
{
    Pipe pipe;
    QDialog dialog;
    std::vector<std::string> order;
    auto source = RunLoopSource::withFileDescriptor(pipe.fds[0], [&] {
        pipe.drain();
        order.push_back("source");
        dialog.done(7);
    });
    loop_.addSource(source.get());
    QTimer::singleShot(0, &dialog, [&] {
        loop_.post([&] { order.push_back("posted"); });
        pipe.write();
    });
    // Should the host not run inside the modal run, this ends it instead of hanging the test.
    QTimer::singleShot(5000, &dialog, [&] { dialog.done(-1); });

    EXPECT_EQ(dialog.exec(), 7);
    EXPECT_EQ(order, (std::vector<std::string>{"posted", "source"}));
    loop_.removeSource(source.get());
}

TEST_F(QtRunLoopHostTest, SourceOpeningAModalRunIsNotReenteredWhileItsDataWaits)
{
    Pipe pipe;
    int calls = 0;
    int nestedPasses = 0;
    auto source = RunLoopSource::withFileDescriptor(pipe.fds[0], [&] {
        if (++calls > 1) {
            pipe.drain();
            return;
        }
        // A modal run with the descriptor still readable: neither re-entered nor left spinning.
        QEventLoop modal;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &modal, [&] {
            if (++nestedPasses == 3) modal.quit();
        });
        tick.start(0);
        modal.exec();
    });
    loop_.addSource(source.get());
    processPendingEvents();
    pipe.write();
    processPendingEvents();
    EXPECT_EQ(nestedPasses, 3);
    // Once the callback returned the descriptor is watched again and its data still there.
    processPendingEvents();
    EXPECT_EQ(calls, 2);
    loop_.removeSource(source.get());
}

TEST_F(QtRunLoopHostTest, SourceRemovingItselfInsideItsModalRunIsForgottenSafely)
{
    Pipe pipe;
    int calls = 0;
    Ref<RunLoopSource> source;
    source = RunLoopSource::withFileDescriptor(pipe.fds[0], [&] {
        ++calls;
        pipe.drain();
        loop_.removeSource(source.get());
        QEventLoop modal;
        QTimer::singleShot(0, &modal, [&] { loop_.post([&] { modal.quit(); }); });
        modal.exec();
    });
    loop_.addSource(source.get());
    processPendingEvents();
    pipe.write();
    processPendingEvents();
    EXPECT_EQ(calls, 1);
    pipe.write();
    processPendingEvents();
    EXPECT_EQ(calls, 1);
}

// Both timers are in the loop before the first fires, so no wake-up comes during the modal run:
// only the host's own QTimer can bring the second one.
TEST_F(QtRunLoopHostTest, TimerFiresInsideAModalRunOpenedByAnotherTimer)
{
    QEventLoop modal;
    bool secondFired = false;
    bool endedByFallback = false;
    const Duration now = sc::core::currentClock().now();
    auto first = RunLoopTimer::create(now, 0s, [&](RunLoopTimer&) {
        QTimer::singleShot(5000, &modal, [&] {
            endedByFallback = true;
            modal.quit();
        });
        modal.exec();
    });
    auto second = RunLoopTimer::create(now, 0s, [&](RunLoopTimer&) {
        secondFired = true;
        modal.quit();
    });
    loop_.addTimer(first.get());
    loop_.addTimer(second.get());
    EXPECT_TRUE(QTest::qWaitFor([&] { return secondFired || endedByFallback; }, 10000));
    EXPECT_TRUE(secondFired);
    EXPECT_FALSE(endedByFallback);
}

TEST_F(QtRunLoopHostTest, WorkPostedFromAnotherThreadRunsOnTheQtThread)
{
    std::thread::id ranOn;
    std::thread poster([&] { loop_.post([&] { ranOn = std::this_thread::get_id(); }); });
    poster.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ranOn != std::thread::id(); }, 5000));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(QtRunLoopHostTest, SignalHandlerRunsFromQtsLoop)
{
    bool handled = false;
    ASSERT_TRUE(loop_.addSignalHandler(SIGUSR1, [&] { handled = true; }));
    processPendingEvents();
    ASSERT_EQ(raise(SIGUSR1), 0);
    processPendingEvents();
    EXPECT_TRUE(handled);
    loop_.removeSignalHandler(SIGUSR1);
}

// On the virtual clock the test moves time and asks the host to run what is due.
class QtRunLoopHostVirtualClockTest : public QtRunLoopHostTest {
protected:
    void SetUp() override { sc::core::setCurrentClock(&clock_); }
    void TearDown() override { sc::core::setCurrentClock(nullptr); }
    VirtualClock clock_{1000s};
};

TEST_F(QtRunLoopHostVirtualClockTest, TimersFireWhenDueAndRepeat)
{
    std::vector<Duration> fired;
    auto timer = RunLoopTimer::create(clock_.now() + 15s, 10s, [&](RunLoopTimer&) { fired.push_back(clock_.now()); });
    loop_.addTimer(timer.get());
    processPendingEvents();
    EXPECT_TRUE(fired.empty());

    clock_.advanceBy(14s);
    EXPECT_FALSE(host_.runDue());
    clock_.advanceBy(1s);
    EXPECT_TRUE(host_.runDue());
    clock_.advanceBy(10s);
    EXPECT_TRUE(host_.runDue());
    EXPECT_EQ(fired, (std::vector<Duration>{1015s, 1025s}));

    timer->invalidate();
    clock_.advanceBy(10s);
    EXPECT_FALSE(host_.runDue());
    EXPECT_EQ(fired.size(), 2u);
}

TEST_F(QtRunLoopHostTest, DueTimerFiresFromQtsTimer)
{
    bool fired = false;
    auto timer = RunLoopTimer::create(sc::core::currentClock().now(), 0s, [&](RunLoopTimer&) { fired = true; });
    loop_.addTimer(timer.get());
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired; }, 5000));
}

} // namespace
