/*
 * Holds one process-wide recorder pointer; markHop loads it with acquire and calls it only when
 * non-null.
 */
#include "HopTrace.h"

#include <atomic>

namespace sc::iokit {

namespace {
std::atomic<HopRecorder> sRecorder{nullptr};
} // namespace

void setHopRecorder(HopRecorder recorder) { sRecorder.store(recorder, std::memory_order_release); }

void markHop(Hop hop)
{
    if (auto recorder = sRecorder.load(std::memory_order_acquire)) recorder(hop);
}

} // namespace sc::iokit
