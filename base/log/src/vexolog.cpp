/*
 * Builds the component loggers and the one shared by the process. A logger gets its file sink if
 * the file opens and its console sink in any case, so a folder without write access costs only the
 * file.
 */
#include "vexolog/vexolog.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

namespace vexo {

uint64_t wallClockNanos() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    // Integer division drops the last two digits: 1234567890 ns gives 12345678 ticks and returns
    // as 1234567800.
    const auto ticks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100;
    return static_cast<uint64_t>(ticks) * 100;
}

std::shared_ptr<spdlog::logger> openComponentLog(const std::string& name, std::string& logDir,
                                                 bool& dirReady) {
    logDir = fmt::format("./{}LOG", name);
    std::error_code ec;
    std::filesystem::create_directories(logDir, ec);
    // Asked separately because create_directories also returns false for a folder that already
    // exists.
    dirReady = std::filesystem::is_directory(logDir, ec);

    const std::string path = fmt::format("./{}/{}{}.log", logDir, name, wallClockNanos());
    std::vector<spdlog::sink_ptr> sinks;
    try {
        sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false));
    } catch (const spdlog::spdlog_ex&) {
        // An unwritable current folder: the console still carries every line.
    }
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
    return std::make_shared<spdlog::logger>(name + "_logger", sinks.begin(), sinks.end());
}

SharedLog& sharedLog() {
    // The static's initialiser runs once, even when several threads make the first call together.
    static SharedLog* log = [] {
        auto* created = new SharedLog;  // lives until process exit, also past static destructors
        created->logger = openComponentLog("Vexo", created->logDir, created->logDirReady);
        return created;
    }();
    return *log;
}

}  // namespace vexo
