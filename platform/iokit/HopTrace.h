#pragma once

namespace sc::iokit {

// The points where a request, reply or event passes from one thread to another on its way
// through the registry. A benchmark that hosts the server in its own process sets a recorder
// to see where a round trip's time goes; without one, marking a hop is one atomic load.
enum class Hop {
    RequestDecoded, // the server's poll thread has a request
    WorkStarted,    // a driver's work queue starts an item
    WorkFinished,   // ... and has finished it
    FrameSent,      // a reply or event is in the client's socket (whichever thread wrote it)
    FrameReceived,  // the client has decoded a reply or event (whichever thread read it)
    Count
};

using HopRecorder = void (*)(Hop hop);

// Null stops recording. The recorder is called on any thread and must be thread-safe.
void setHopRecorder(HopRecorder recorder);
void markHop(Hop hop);

} // namespace sc::iokit
