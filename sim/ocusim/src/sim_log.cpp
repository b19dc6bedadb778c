/*
 * Builds one logger on first use and returns that same object on every call, writing to standard
 * error.
 */
#include "sim_log.h"

#include <spdlog/sinks/stdout_sinks.h>

namespace ocusim {

spdlog::logger& simLog() {
    static const std::shared_ptr<spdlog::logger> logger = [] {
        auto created = std::make_shared<spdlog::logger>(
            "ocusim", std::make_shared<spdlog::sinks::stderr_sink_mt>());
        created->set_pattern("%H:%M:%S.%e ocusim: %v");
        // Each message is flushed, whatever its level.
        created->flush_on(spdlog::level::trace);
        return created;
    }();
    return *logger;
}

}  // namespace ocusim
