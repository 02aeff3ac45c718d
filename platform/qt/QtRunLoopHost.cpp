#include "platform/qt/QtRunLoopHost.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace sc::qt {

QtRunLoopHost::QtRunLoopHost(core::RunLoop& loop, QObject* parent)
    : QObject(parent), loop_(loop)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { runDue(); });
    syncWatches();
}

QtRunLoopHost::~QtRunLoopHost() = default;

bool QtRunLoopHost::runDue()
{
    // Armed before the callbacks run as well: one of them may open a modal run, and the timers
    // due meanwhile need the QTimer going inside it (a timer in its callback is left out).
    syncWatches();
    ++depth_;
    const bool handled = loop_.runDue();
    --depth_;
    syncWatches();
    return handled;
}

void QtRunLoopHost::onReadable(int fd)
{
    // Level-triggered: a descriptor whose callback opens a modal run would otherwise fire again
    // and again inside it. syncWatches() turns it back on once its callback has returned.
    if (auto it = notifiers_.find(fd); it != notifiers_.end()) it->second->setEnabled(false);
    runDue();
}

void QtRunLoopHost::syncWatches()
{
    const std::vector<int> wanted = loop_.watchedDescriptors();
    for (auto it = notifiers_.begin(); it != notifiers_.end();) {
        if (std::find(wanted.begin(), wanted.end(), it->first) != wanted.end()) {
            it->second->setEnabled(true);
            ++it;
        } else if (depth_ > 0) {
            // Inside a callback's modal run: the notifier may be the one whose activation is
            // on the stack (a source in its callback is left out), so it is only switched off.
            it->second->setEnabled(false);
            ++it;
        } else {
            it->second->setEnabled(false);
            // Deleted once back in the event loop: this may run inside its own activation.
            it->second.release()->deleteLater();
            it = notifiers_.erase(it);
        }
    }
    for (int fd : wanted) {
        if (notifiers_.count(fd)) continue;
        auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(notifier.get(), &QSocketNotifier::activated, this, [this, fd] { onReadable(fd); });
        notifiers_.emplace(fd, std::move(notifier));
    }

    const std::optional<core::Duration> next = loop_.nextTimerFireTime();
    if (!next) {
        timer_.stop();
        return;
    }
    const core::Duration wait = std::max(*next - core::currentClock().now(), core::Duration::zero());
    // Rounded up: a timer woken a fraction early would find nothing due and re-arm at 0 ms.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    timer_.start(static_cast<int>(std::min<std::int64_t>(ms, std::numeric_limits<int>::max())));
}

} // namespace sc::qt
