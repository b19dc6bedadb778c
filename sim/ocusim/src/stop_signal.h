// The process-wide request to stop: raised by SIGINT, SIGTERM or the "quit" command, and seen by
// every loop that waits (as a readable descriptor in poll, or by polling the flag).
#pragma once

namespace ocusim {

class StopSignal {
  public:
    // Creates the wake-up pipe and routes SIGINT and SIGTERM here; false when the pipe cannot be
    // made. SIGPIPE is ignored, so a peer that goes away shows up as a failed send.
    static bool install();

    // Async-signal-safe.
    static void raise();
    static bool raised();

    // Readable once raised; for poll() alongside a socket or standard input.
    static int fd();

    // Sleeps `ms` milliseconds or until raised; true when raised.
    static bool sleepFor(int ms);
};

}  // namespace ocusim
