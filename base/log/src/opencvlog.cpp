// OpenCV writes its own diagnostics ("[ERROR:0@0.000] global persistence.cpp (505) open ...")
// straight to the console, past every logger of the program. The OpenCV in use (4.6) has no
// hook for them, but its two writers are exported functions that its libraries call through
// the dynamic linker, so a definition in the program takes their place (usr/CMakeLists.txt
// links this file whole into every program and exports both). Each OpenCV message thus becomes
// a line of the shared "Vexo" log with OpenCV's source line: errors with the error pattern,
// everything else with the information pattern.
#include <opencv2/core/utils/logger.hpp>

#include <string_view>

#include "vexolog/vexolog.h"

namespace {

using cv::utils::logging::LogLevel;

constexpr const char* kFunction = "OpenCV";

void toSharedLog(LogLevel level, const char* file, int line, const char* func,
                 const char* message) {
    std::string_view text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    const spdlog::source_loc where{file != nullptr ? file : "", line, kFunction};
    const std::string_view from = func != nullptr ? func : "";
    try {
        if (level <= cv::utils::logging::LOG_LEVEL_ERROR)
            ::vexo::sharedLog().write(::vexo::kErrPattern, where, spdlog::level::err, "{}{}{}",
                                      from, from.empty() ? "" : ": ", text);
        else
            ::vexo::sharedLog().write(::vexo::kInfoPattern, where, spdlog::level::info, "{}{}{}",
                                      from, from.empty() ? "" : ": ", text);
    } catch (...) {
        // A message that cannot be logged is lost; it must not unwind through OpenCV.
    }
}

}  // namespace

namespace cv::utils::logging::internal {

void writeLogMessage(LogLevel logLevel, const char* message) {
    toSharedLog(logLevel, nullptr, 0, nullptr, message);
}

void writeLogMessageEx(LogLevel logLevel, const char* /*tag*/, const char* file, int line,
                       const char* func, const char* message) {
    toSharedLog(logLevel, file, line, func, message);
}

}  // namespace cv::utils::logging::internal
