// Diagnostic lines for a developer, never for the user: one line each to the spdlog logger
// "trace" on standard error when OCUTOOL_TRACE=1, dropped otherwise.
//
// Header-only so that the client library and the program each compile their own copy: the
// library hides its symbols, and neither side may depend on the other for its diagnostics. The
// two copies meet in spdlog's registry, where whichever side comes first makes the logger.
#pragma once

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

namespace debugtrace_detail {

inline std::shared_ptr<spdlog::logger> traceLogger() {
    static const std::shared_ptr<spdlog::logger> logger = []() -> std::shared_ptr<spdlog::logger> {
        const char* flag = std::getenv("OCUTOOL_TRACE");
        if (flag == nullptr || std::strcmp(flag, "1") != 0)
            return nullptr;
        try {
            if (auto existing = spdlog::get("trace"))
                return existing;
            return spdlog::stderr_color_mt("trace");
        } catch (const std::exception&) {
            return spdlog::get("trace");  // the other side registered it in between
        }
    }();
    return logger;
}

}  // namespace debugtrace_detail

inline void debugTrace(std::string_view line) {
    if (const auto& logger = debugtrace_detail::traceLogger()) {
        try {
            logger->info("{}", line);
        } catch (const std::exception&) {
            // A diagnostic that cannot be written is not worth a failure.
        }
    }
}
