/*
 * Creates or finds the logger on the first trace call and keeps that result, null included, so
 * changing OCUTOOL_TRACE later in the run has no effect.
 */
#include "DebugTrace.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

std::shared_ptr<spdlog::logger> traceLogger() {
    static const std::shared_ptr<spdlog::logger> logger = []() -> std::shared_ptr<spdlog::logger> {
        const char* flag = std::getenv("OCUTOOL_TRACE");
        if (flag == nullptr || std::strcmp(flag, "1") != 0)
            return nullptr;
        try {
            if (auto existing = spdlog::get("trace"))
                return existing;
            return spdlog::stderr_color_mt("trace");
        } catch (const std::exception&) {
            return spdlog::get("trace");  // the library registered it in between
        }
    }();
    return logger;
}

}  // namespace

void debugTrace(std::string_view line) {
    if (const auto& logger = traceLogger()) {
        try {
            // The line is an argument and not the format string, so braces inside it are printed
            // as they stand.
            logger->info("{}", line);
        } catch (const std::exception&) {
            // A diagnostic that cannot be written is not worth a failure.
        }
    }
}
