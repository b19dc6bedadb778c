// Runs a per-row job over an image's rows, on several threads when asked.
#pragma once

#include <functional>

namespace sim {

// Calls job(begin, end) over consecutive row ranges that together cover [0, rows). With
// `parallel`, the ranges run on up to 8 threads (fewer on smaller machines), started here and
// joined before returning, so they own nothing beyond the call; otherwise all rows run on the
// caller's thread. The job must give each row the same result whichever range it falls in. An
// exception in a worker is caught there; the call then throws std::runtime_error on the caller's
// thread, after every worker has been joined.
// How many threads forEachRowRange uses for `rows` rows.
int rowThreads(int rows, bool parallel);

void forEachRowRange(int rows, bool parallel, const std::function<void(int begin, int end)>& job);

}  // namespace sim
