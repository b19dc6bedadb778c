#include "ocuquality/quality_run.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace ocuquality {

namespace {

std::string rendererPath() {
    const std::string settings = settingsPathBesideProgram();  // <folder>/Ocuvane.ini
    if (settings.empty())
        return {};
    const std::string folder = settings.substr(0, settings.rfind('/'));
    for (const std::string& candidate : {folder + "/ocureport", folder + "/../bin/ocureport"}) {
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

constexpr auto kRendererTimeout = std::chrono::seconds(60);

}  // namespace

std::string Assessment::failureLine() const {
    if (!measured)
        return "quality: " + problem;
    std::string line = "quality: ";
    for (size_t i = 0; i < verdict.reasons.size(); ++i)
        line += (i ? "; " : "") + verdict.reasons[i];
    return line;
}

std::string Assessment::summaryLine() const {
    return "RMS " + formatValue(figures[Figure::ReprojectionRms]) + " px, epipolar " +
           formatValue(figures[Figure::EpipolarMean]) + " px, rotation change " +
           formatValue(figures[Figure::RotationChange]) + " deg";
}

std::string renderHtmlReport(const std::string& jsonPath, const std::string& htmlPath) {
    const std::string program = rendererPath();
    if (program.empty())
        return "the report renderer ocureport is not beside the program";
    std::string arg0 = program, arg1 = jsonPath, arg2 = htmlPath;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    pid_t child = -1;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return "cannot start " + program;
    const auto deadline = std::chrono::steady_clock::now() + kRendererTimeout;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0)
            return "lost the report renderer";
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return "the report renderer took longer than a minute";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the report renderer failed on " + jsonPath;
    return {};
}

Assessment assessCalibration(const QualityInputs& in, const QualityLimits& limits,
                             const ReportContext& context, const std::string& folder) {
    Assessment a;
    a.limits = limits;
    std::string why;
    a.measured = measureQuality(in, 0, a.figures, why);
    if (!a.measured) {
        a.problem = why;
        return a;
    }
    a.verdict = judge(a.figures, limits);
    const std::string json = folder + "/report.json";
    why = writeFileReplacing(json, reportJson(in, a.figures, limits, a.verdict, context));
    if (!why.empty()) {
        a.problem = why;
        return a;
    }
    a.jsonPath = json;
    const std::string html = folder + "/report.html";
    why = renderHtmlReport(json, html);
    if (!why.empty())
        a.problem = why;
    else
        a.htmlPath = html;
    return a;
}

}  // namespace ocuquality
