/*
 * Appends a likely cause to the reasons of a failed verdict. addCauses walks the failed figures
 * and their reasons in step and asks causeOf for a text, which depends on the other failures too:
 * a failed intrinsics test also changes what the cross-check's failure is put down to. Only the
 * reason strings change.
 */
#include "ocuquality/verdict_causes.h"

#include <algorithm>

namespace ocuquality {

namespace {

bool failed(const Verdict& verdict, Figure f) {
    return std::find(verdict.failed.begin(), verdict.failed.end(), f) != verdict.failed.end();
}

// What moved: the camera whose free lens explains the images better, or both when the images
// cannot tell them apart.
std::string lensFinding(const SolveChecks& c) {
    // worstLens counts from 1 and must be 1 or 2 here: 2 picks lens[1] as the worst and lens[0] as
    // the other.
    const std::string worst = c.lens[c.worstLens - 1].finding;
    if (!c.lensUndecided)
        return worst;
    return worst + ", or " + c.lens[2 - c.worstLens].finding +
           " (the images cannot tell which camera moved)";
}

std::string causeOf(const QualityFigures& figures, const Verdict& verdict, Figure f) {
    const SolveChecks& c = figures.checks;
    // Guards the lens index: lensFinding is called only when this holds.
    const bool lensMoved = failed(verdict, Figure::IntrinsicsTest) && c.worstLens > 0;
    switch (f) {
        case Figure::IntrinsicsTest:
            if (!lensMoved)
                return {};
            return lensFinding(c) + "; extrinsics solved with the stored intrinsics are wrong";
        case Figure::CrossCheckRatio:
            if (lensMoved)
                return "likely the stored intrinsics: " + lensFinding(c);
            return "the odd and the even views disagree beyond their noise: likely the board was "
                   "not flat or moved during captures, or its scale is wrong along one axis";
        case Figure::DepthError:
            return "the captures do not pin the extrinsics down: repeat with more and steadier "
                   "views";
        default:
            return {};
    }
}

}  // namespace

void addCauses(const QualityFigures& figures, Verdict& verdict) {
    // Entry i of both lists must describe the same figure. A second call would append the causes
    // again.
    for (size_t i = 0; i < verdict.failed.size() && i < verdict.reasons.size(); ++i) {
        const std::string cause = causeOf(figures, verdict, verdict.failed[i]);
        if (!cause.empty())
            verdict.reasons[i] += ": " + cause;
    }
}

}  // namespace ocuquality
