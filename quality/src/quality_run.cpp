/*
 * Takes a calibration from measurement to finished report: measure, judge, add causes, write
 * report.json, then have a separate program render report.html from it. Each step needs the result
 * of the one before. In the Assessment, `measured` says whether figures and verdict hold, and
 * `problem` tells what went wrong, possibly only with the report. A path is filled in only once
 * its file was made.
 */
#include "ocuquality/quality_run.h"

#include "ocuquality/verdict_causes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// POSIX leaves this declaration to the program; it hands the child our own environment.
extern char** environ;

namespace ocuquality {

namespace {

std::string rendererPath() {
    const std::string settings = settingsPathBesideProgram();  // <folder>/Ocuvane.ini
    if (settings.empty())
        return {};
    // A path that is not empty ends in "/Ocuvane.ini", so rfind finds a slash.
    const std::string folder = settings.substr(0, settings.rfind('/'));
    for (const std::string& candidate : {folder + "/ocureport", folder + "/../bin/ocureport"}) {
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

constexpr auto kRendererTimeout = std::chrono::seconds(60);
// Checked before each append, so the kept text can exceed this by up to one read buffer.
constexpr size_t kMaxRendererErrors = 64 * 1024;

// The renderer's own account of a failure: the last line it wrote that names it.
std::string rendererReason(const std::string& said) {
    std::string reason;
    size_t start = 0;
    while (start < said.size()) {
        size_t end = said.find('\n', start);
        if (end == std::string::npos)
            end = said.size();
        const std::string line = said.substr(start, end - start);
        // The prefix is 11 characters long, which is where the substr below starts. A later match
        // overwrites an earlier one.
        if (line.rfind("ocureport: ", 0) == 0)
            reason = line.substr(11);
        start = end + 1;
    }
    return reason;
}

}  // namespace

// Meant for a failed assessment: after a pass there are no reasons and only the prefix would be
// returned. Once figures were measured, `problem` is not part of this line.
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
    // The renderer's standard error comes back through a pipe, so that a failure can say why
    // and the toolkit's start-up notices do not land in the caller's output.
    int errors[2];
    // O_CLOEXEC closes both pipe ends in the child at exec, while the copy that dup2 makes as its
    // standard error stays open. O_NONBLOCK lets readErrors return when nothing is waiting, so the
    // time limit below is still checked.
    if (::pipe2(errors, O_CLOEXEC | O_NONBLOCK) != 0)
        return "cannot start " + program;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    // argv needs writable char pointers, so the strings are copied into locals that live through
    // the spawn.
    std::string arg0 = program, arg1 = jsonPath, arg2 = htmlPath;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errors[1]);
    if (spawned != 0) {
        ::close(errors[0]);
        return "cannot start " + program;
    }
    std::string said;
    const auto readErrors = [&] {
        char buffer[4096];
        ssize_t n;
        // Ends when the pipe is empty for now or closed. Text beyond the cap is read and dropped,
        // so that the pipe does not fill up.
        while ((n = ::read(errors[0], buffer, sizeof buffer)) > 0) {
            if (said.size() < kMaxRendererErrors)
                said.append(buffer, static_cast<size_t>(n));
        }
    };
    // The steady clock is unaffected when the system time is set.
    const auto deadline = std::chrono::steady_clock::now() + kRendererTimeout;
    int status = 0;
    std::string failure;
    for (;;) {
        readErrors();
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        // The child's status is unknown here; setting `failure` keeps it from being examined
        // below.
        if (done < 0) {
            failure = "lost the report renderer";
            break;
        }
        // After the kill, a waiting waitpid collects the child, so no zombie is left behind.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            failure = "the report renderer took longer than a minute";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Picks up what the child wrote between the last read and its end, which is often the very
    // line that gives the reason.
    readErrors();
    ::close(errors[0]);
    // The exit code means something only after a normal exit; a child ended by a signal counts as
    // failed too.
    if (failure.empty() && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
        failure = "the report renderer failed on " + jsonPath;
    if (failure.empty())
        return {};
    const std::string reason = rendererReason(said);
    return reason.empty() ? failure : failure + " (" + reason + ")";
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
    // Has to come after judge, whose verdict it works on, and before reportJson, so that the
    // report holds what it adds.
    addCauses(a.figures, a.verdict);
    const std::string json = folder + "/report.json";
    why = writeFileReplacing(json, reportJson(in, a.figures, limits, a.verdict, context));
    // The renderer reads the JSON from disk, so without that file there is nothing to render.
    if (!why.empty()) {
        a.problem = why;
        return a;
    }
    a.jsonPath = json;
    const std::string html = folder + "/report.html";
    why = renderHtmlReport(json, html);
    // A failed rendering does not undo the measurement: verdict and jsonPath stay valid, and only
    // htmlPath is missing.
    if (!why.empty())
        a.problem = why;
    else
        a.htmlPath = html;
    return a;
}

}  // namespace ocuquality
