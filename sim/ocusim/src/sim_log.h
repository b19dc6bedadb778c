// ocusim's own log: one line per event on standard error, so standard output stays free for the
// listening line and the control channel's replies.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>

namespace ocusim {

// Thread-safe; every line carries the wall-clock time to the millisecond.
spdlog::logger& simLog();

}  // namespace ocusim
