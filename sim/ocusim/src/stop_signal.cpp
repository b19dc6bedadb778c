/*
 * A flag and a pipe carry one stop request together: the flag answers a direct check, and the byte
 * in the pipe wakes a thread blocked in poll(). No method here takes the byte out again, so once
 * raised the descriptor stays readable for all waiters. install() has to run first, because until
 * then fd() is -1 and raise() sets the flag alone.
 */
#include "stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>

namespace ocusim {

namespace {

std::atomic<bool> g_raised{false};  // lock-free, so the signal handler may set it
int g_pipe[2] = {-1, -1};           // written once by install(), before any thread starts

void onSignal(int) {
    StopSignal::raise();
}

}  // namespace

bool StopSignal::install() {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

void StopSignal::raise() {
    if (g_raised.exchange(true))
        return;
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    }
}

bool StopSignal::raised() {
    return g_raised.load();
}

int StopSignal::fd() {
    return g_pipe[0];
}

bool StopSignal::sleepFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!raised()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        // poll() can also return early when a signal interrupts it, so the loop works out the
        // remaining time afresh.
        pollfd wake{fd(), POLLIN, 0};
        ::poll(&wake, 1, static_cast<int>(left));
    }
    return true;
}

}  // namespace ocusim
