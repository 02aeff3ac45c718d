#pragma once

#include "platform/core/RunLoop.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <map>
#include <memory>

namespace sc::qt {

// Hosts one of our run loops inside Qt's event loop: a socket notifier per descriptor the run loop
// waits on and a single-shot timer for its next due timer. What is due runs on the Qt thread
// between Qt events, also inside modal runs (QDialog::exec, QMenu::exec), since those run the
// same event dispatcher.
//
// The run loop writes its wake-up descriptor whenever a timer, source or posted work is added,
// so the host learns of new work without being told. On the virtual clock the timer's delay is
// the virtual distance, so tests advance the clock and call runDue() themselves.
class QtRunLoopHost final : public QObject {
public:
    explicit QtRunLoopHost(core::RunLoop& loop, QObject* parent = nullptr);
    ~QtRunLoopHost() override;

    // Runs what is due now and re-arms the watches. True when anything ran.
    bool runDue();

    core::RunLoop& runLoop() const noexcept { return loop_; }

private:
    void onReadable(int fd);
    void syncWatches();

    core::RunLoop& loop_;
    std::map<int, std::unique_ptr<QSocketNotifier>> notifiers_;
    QTimer timer_;
    // How many runDue() calls are on the stack (a callback's modal run nests them).
    int depth_ = 0;
};

} // namespace sc::qt
