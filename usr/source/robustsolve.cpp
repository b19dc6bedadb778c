/*
 * Solves the stereo extrinsics while removing correspondences and whole views that stand out from
 * the rest. Each round measures every corner against its own camera's board pose, drops the
 * strays, solves, and then judges the views by the RMS that solve reports. Another round follows
 * only if a view was removed, since that changes the statistics the bounds come from. The point
 * lists, the poses and the original corner indices are parallel and shrink together, and the
 * outcome records what left them and why.
 */
#include "robustsolve.h"

#include <fmt/format.h>

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>

// Counts only corners removed singly; those that went with a whole view are in neither term. With
// 950 kept and 50 removed singly the share is 5 percent. An outcome without corners gives 0
// instead of a division by zero.
double RobustSolveOutcome::removedSharePercent() const {
    const double base = static_cast<double>(cornersKept) + static_cast<double>(corners.size());
    return base > 0 ? 100.0 * static_cast<double>(corners.size()) / base : 0;
}

namespace {

// Each round removes all that stands out at once; the solve after the last removal stands.
constexpr int kMaxRounds = 5;
// A view left with fewer correspondences than four markers' is no view to solve on.
constexpr size_t kMinCornersPerView = 16;

// Takes a copy because nth_element reorders it. For an even count it returns the upper of the two
// middle values, so 1, 2, 3, 4 gives 3; an empty list gives 0.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    const auto mid = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

}  // namespace

// Fits a separate board pose per view and camera, then reprojects the board points through it. A
// corner's residual is the larger of its two cameras' errors, so 0.3 px and 0.8 px give 0.8,
// because a correspondence can only be dropped from both cameras together. The three lists must
// match in length, view by view.
std::vector<std::vector<double>> cornerResiduals(const StereoIntrinsics& in,
                                                 const PointLists3f& objectPoints,
                                                 const PointLists2f& imagePoints1,
                                                 const PointLists2f& imagePoints2) {
    std::vector<std::vector<double>> residuals(objectPoints.size());
    const cv::Mat* k[2] = {&in.K1, &in.K2};
    const cv::Mat* d[2] = {&in.D1, &in.D2};
    const PointLists2f* seen[2] = {&imagePoints1, &imagePoints2};
    for (size_t i = 0; i < objectPoints.size(); ++i) {
        residuals[i].assign(objectPoints[i].size(), 0);
        for (int c = 0; c < 2; ++c) {
            cv::Vec3d r, t;
            cv::solvePnP(objectPoints[i], (*seen[c])[i], *k[c], *d[c], r, t, false,
                         cv::SOLVEPNP_ITERATIVE);
            std::vector<cv::Point2f> projected;
            cv::projectPoints(objectPoints[i], r, t, *k[c], *d[c], projected);
            for (size_t j = 0; j < projected.size(); ++j)
                residuals[i][j] =
                    std::max(residuals[i][j], cv::norm(projected[j] - (*seen[c])[i][j]));
        }
    }
    return residuals;
}

// Edits the caller's lists in place: on return they hold just the views and corners that the
// returned extrinsics were solved from.
StereoExtrinsics solveRobustly(const StereoIntrinsics& in, PointLists3f& objectPoints,
                               PointLists2f& imagePoints1, PointLists2f& imagePoints2,
                               std::vector<int>& poses, RobustSolveOutcome& outcome) {
    outcome = {};
    // Lists the solve cannot take go to it unchanged, so that it refuses them as it always has.
    bool consistent =
        imagePoints1.size() == objectPoints.size() && imagePoints2.size() == objectPoints.size();
    for (size_t i = 0; consistent && i < objectPoints.size(); ++i)
        consistent = objectPoints[i].size() >= 4 &&
                     imagePoints1[i].size() == objectPoints[i].size() &&
                     imagePoints2[i].size() == objectPoints[i].size();
    if (!consistent)
        return solveExtrinsics(in, objectPoints, imagePoints1, imagePoints2);
    // A shorter list is filled up with -1, so that removals can index and erase it alongside the
    // point lists.
    poses.resize(objectPoints.size(), -1);
    // Each correspondence's index in its view as captured, for the report.
    std::vector<std::vector<int>> original(objectPoints.size());
    for (size_t i = 0; i < objectPoints.size(); ++i) {
        for (size_t j = 0; j < objectPoints[i].size(); ++j)
            original[i].push_back(static_cast<int>(j));
        outcome.cornersBefore += static_cast<int>(objectPoints[i].size());
    }
    // The removal record is taken ready-made, as its text and pose are read from the entries
    // erased here. Corners removed singly from this view earlier are already counted, so
    // removedCorners adds only those still left.
    const auto removeView = [&](size_t i, ViewRemoval removal) {
        outcome.removedCorners += static_cast<int>(objectPoints[i].size());
        outcome.views.push_back(std::move(removal));
        objectPoints.erase(objectPoints.begin() + static_cast<long>(i));
        imagePoints1.erase(imagePoints1.begin() + static_cast<long>(i));
        imagePoints2.erase(imagePoints2.begin() + static_cast<long>(i));
        poses.erase(poses.begin() + static_cast<long>(i));
        original.erase(original.begin() + static_cast<long>(i));
    };

    // Corners first, each camera against its own best board pose: their residuals do not depend
    // on the extrinsics, so a stray corner is gone before it pulls the solve.
    const auto removeStrayCorners = [&] {
        const std::vector<std::vector<double>> residuals =
            cornerResiduals(in, objectPoints, imagePoints1, imagePoints2);
        // Pooled over all views, so that a bad view is measured against the others and not against
        // itself.
        std::vector<double> all;
        for (const std::vector<double>& view : residuals)
            all.insert(all.end(), view.begin(), view.end());
        const double centre = median(all);
        std::vector<double> deviations(all.size());
        for (size_t k = 0; k < all.size(); ++k)
            deviations[k] = std::abs(all[k] - centre);
        // The factor 1.4826 scales a median absolute deviation to the standard deviation of
        // normally distributed values; unlike a plain standard deviation, it is hardly moved by
        // the strays themselves.
        const double spread = 1.4826 * median(deviations);
        // The floor keeps ordinary corners when the residuals lie so close together that the
        // spread is almost zero.
        const double cornerBound = std::max(centre + kCornerMadFactor * spread, kCornerFloorPx);
        outcome.cornerBoundPx = cornerBound;
        // Backwards, so that erasing view i leaves the indices still to come in step with the
        // residuals.
        for (size_t i = residuals.size(); i-- > 0;) {
            std::vector<size_t> out;
            double sum = 0;
            for (size_t j = 0; j < residuals[i].size(); ++j) {
                sum += residuals[i][j] * residuals[i][j];
                if (residuals[i][j] > cornerBound)
                    out.push_back(j);
            }
            if (out.empty())
                continue;
            // With 20 corners, 4 strays leave 16 and the view stays; 5 would leave 15 and the
            // whole view goes. A view without strays is not tested, however few corners it has.
            if (objectPoints[i].size() - out.size() < kMinCornersPerView) {
                const double rms = std::sqrt(sum / static_cast<double>(residuals[i].size()));
                removeView(i, {poses[i], ViewRemovalReason::Outlier, rms,
                               fmt::format("{} of its {} corners stand beyond {:.2f} px",
                                           out.size(), objectPoints[i].size(), cornerBound)});
                continue;
            }
            for (size_t k = out.size(); k-- > 0;) {
                const size_t j = out[k];
                // Reports the index the corner had on entry: once corner 3 is gone, the former
                // corner 7 sits at place 6 but is still listed as 7.
                outcome.corners.push_back({poses[i], original[i][j], residuals[i][j]});
                ++outcome.removedCorners;
                objectPoints[i].erase(objectPoints[i].begin() + static_cast<long>(j));
                imagePoints1[i].erase(imagePoints1[i].begin() + static_cast<long>(j));
                imagePoints2[i].erase(imagePoints2[i].begin() + static_cast<long>(j));
                original[i].erase(original[i].begin() + static_cast<long>(j));
            }
        }
    };

    StereoExtrinsics ex;
    for (int round = 0;; ++round) {
        removeStrayCorners();
        ex = solveExtrinsics(in, objectPoints, imagePoints1, imagePoints2);
        ++outcome.solves;
        // Leaves before the view check in the last round, as removing a view now would return
        // extrinsics solved with it still included.
        if (round + 1 >= kMaxRounds)
            break;
        // Then whole views, on the solve's own view RMS: a view whose two cameras disagree (one
        // exposed later while the pair moved, a smear the capture let through) fits each camera
        // alone and shows only there.
        std::vector<double> worse(objectPoints.size());
        // One row per view and one column per camera; the worse camera decides.
        for (size_t i = 0; i < worse.size(); ++i)
            worse[i] = std::max(ex.errReprEach.at<double>(static_cast<int>(i), 0),
                                ex.errReprEach.at<double>(static_cast<int>(i), 1));
        const double typical = median(worse);
        // A multiple of the median adapts to the run's general quality, while the floor spares
        // views of a very good run that are merely less good than the rest.
        const double viewBound = std::max(kViewRmsFactor * typical, kViewRmsFloorPx);
        outcome.viewBoundPx = viewBound;
        bool removed = false;
        for (size_t i = worse.size(); i-- > 0;) {
            if (worse[i] > viewBound) {
                removeView(i, {poses[i], ViewRemovalReason::Outlier, worse[i],
                               fmt::format("its RMS {:.2f} px stands over {:.2f} px, {:.0f} times "
                                           "the median view's {:.2f} px",
                                           worse[i], viewBound, kViewRmsFactor, typical)});
                removed = true;
            }
        }
        if (!removed)
            break;
    }
    for (const std::vector<cv::Point3f>& view : objectPoints)
        outcome.cornersKept += static_cast<int>(view.size());
    // In pose order, as the operator counts them.
    std::stable_sort(outcome.views.begin(), outcome.views.end(),
                     [](const ViewRemoval& a, const ViewRemoval& b) { return a.pose < b.pose; });
    std::stable_sort(outcome.corners.begin(), outcome.corners.end(),
                     [](const CornerRemoval& a, const CornerRemoval& b) {
                         return a.pose != b.pose ? a.pose < b.pose : a.corner < b.corner;
                     });
    return ex;
}
