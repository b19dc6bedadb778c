#include "row_split.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sim {

namespace {

// Beyond 8 threads a 400-row camera image gains little and the start-up cost grows.
constexpr int kMaxThreads = 8;
// Fewer rows than this per thread are not worth a thread.
constexpr int kMinRowsPerThread = 16;

// The processors this process may run on: a container or a CPU mask gives fewer than the machine
// has, and more threads than those only take turns.
int usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(CPU_COUNT(&set), 1);
    return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

}  // namespace

int rowThreads(int rows, bool parallel) {
    if (!parallel)
        return 1;
    static const int processors = std::min(usableProcessors(), kMaxThreads);
    return std::clamp(rows / kMinRowsPerThread, 1, processors);
}

void forEachRowRange(int rows, bool parallel, const std::function<void(int begin, int end)>& job) {
    if (rows <= 0)
        return;
    const int threads = rowThreads(rows, parallel);
    if (threads == 1) {
        job(0, rows);
        return;
    }
    std::atomic<bool> failed{false};  // set by a worker whose job threw; read after the joins
    auto range = [&](int index) {
        const int begin = rows * index / threads, end = rows * (index + 1) / threads;
        try {
            job(begin, end);
        } catch (...) {
            failed = true;
        }
    };
    std::vector<std::thread> workers;
    try {
        workers.reserve(static_cast<size_t>(threads - 1));
        for (int index = 1; index < threads; ++index)
            workers.emplace_back(range, index);
    } catch (const std::exception&) {
        // No more threads to be had: the ranges not started run here.
    }
    for (int index = 1 + static_cast<int>(workers.size()); index < threads; ++index)
        range(index);
    range(0);
    for (std::thread& worker : workers)
        worker.join();
    if (failed)
        throw std::runtime_error("a row range failed");
}

}  // namespace sim
