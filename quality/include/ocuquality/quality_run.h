// One verdict as the dialog, the command line and the offline driver give it: measure, judge,
// write report.json beside the result file and have the renderer draw report.html from it.
#pragma once

#include <string>

#include "ocuquality/quality_figures.h"
#include "ocuquality/quality_limits.h"
#include "ocuquality/quality_report.h"

namespace ocuquality {

struct Assessment {
    bool measured = false;  // false: the figures could not be computed, `problem` says why
    QualityFigures figures;
    QualityLimits limits;  // what the figures were judged against
    Verdict verdict;
    std::string jsonPath, htmlPath;  // empty when that file was not written
    std::string problem;             // what went wrong measuring or writing, if anything
    // "quality: <figure> <value> over <limit>" for a failed verdict (every failed figure, the
    // first in table order first, separated by "; "), "quality: <problem>" when unmeasured.
    std::string failureLine() const;
    // "RMS 0.412 px, epipolar 0.093 px, rotation change 0.310 deg" for the operator.
    std::string summaryLine() const;
    bool passed() const { return measured && verdict.passed; }
};

// Measures `in`, judges it against `limits` and writes `folder`/report.json and
// `folder`/report.html. A report that cannot be written does not change the verdict; it is
// named in `problem`.
Assessment assessCalibration(const QualityInputs& in, const QualityLimits& limits,
                             const ReportContext& context, const std::string& folder);

// Runs the report renderer program ("ocureport", beside the running program or in ../bin from
// it) on `jsonPath`, writing `htmlPath`; waits for it, at most 60 s. Empty, or why it failed.
std::string renderHtmlReport(const std::string& jsonPath, const std::string& htmlPath);

}  // namespace ocuquality
