// Component loggers: every long-lived component writes to "./<name>LOG/<name><ns>.log" (one file
// per creation, appended to) and, coloured, to standard output. Each message first sets the
// pattern of its kind, so the pattern and the write belong together.
#pragma once

#include <spdlog/spdlog.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vexo {

inline constexpr const char* kErrPattern = "%^[err][%Y-%m-%d %H:%M:%S %! %#]: %v%$";
inline constexpr const char* kInfoPattern = "%^[info][%Y-%m-%d %H:%M:%S %!]: %v%$";
inline constexpr const char* kBarePattern = "%v";

// Wall-clock time as nanoseconds since 1970, at the 100-ns resolution of the log file names.
uint64_t wallClockNanos();

// Creates "./<name>LOG" (reporting in dirReady whether it exists afterwards) and a logger named
// "<name>_logger" over an appending file sink and a colour console sink. When the file cannot be
// opened the logger keeps the console sink only.
std::shared_ptr<spdlog::logger> openComponentLog(const std::string& name, std::string& logDir,
                                                 bool& dirReady);

// The process-wide logger "Vexo" for code that runs without an engine. Created on first use.
struct SharedLog {
    std::string logDir;
    bool logDirReady = false;
    std::shared_ptr<spdlog::logger> logger;
    std::mutex mutex;  // guards pattern + write, which must not interleave between threads

    template <typename... Args>
    void write(const char* pattern, spdlog::source_loc where, spdlog::level::level_enum level,
               fmt::format_string<Args...> format, Args&&... args) {
        std::lock_guard<std::mutex> lock(mutex);
        logger->set_pattern(pattern);
        logger->log(where, level, format, std::forward<Args>(args)...);
    }
};

SharedLog& sharedLog();

}  // namespace vexo

// Shared-logger messages with the caller's own line and a given function name.
#define VEXO_LOG_INFO(function, ...)                                            \
    ::vexo::sharedLog().write(::vexo::kInfoPattern,                             \
                              spdlog::source_loc{__FILE__, __LINE__, function}, \
                              spdlog::level::info, __VA_ARGS__)
#define VEXO_LOG_ERR(function, ...)                                             \
    ::vexo::sharedLog().write(::vexo::kErrPattern,                              \
                              spdlog::source_loc{__FILE__, __LINE__, function}, \
                              spdlog::level::err, __VA_ARGS__)
