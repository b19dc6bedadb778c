/*
 * Turns one solved stereo calibration into the figures a verdict is judged on. measureQuality
 * checks the shapes first, because the measuring functions index matrices and corner lists without
 * checks of their own, and then fills one QualityFigures step by step. A refused input or an
 * OpenCV exception ends it with false and the cause in `why`. Figures set before an exception stay
 * in `out`, so `out` is to be read only after true.
 */
#include "ocuquality/quality_figures.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "solve_checks_run.h"

namespace ocuquality {

namespace {

constexpr double kDegPerRad = 180.0 / CV_PI;
// The engine's own undistortion settings.
const cv::TermCriteria kUndistortion(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-8);

bool isDouble(const cv::Mat& m, int rows, int cols) {
    return m.type() == CV_64F && m.rows == rows && m.cols == cols;
}

std::string checkInputs(const QualityInputs& in) {
    const size_t views = in.objectPoints.size();
    if (views < 2)
        return "fewer than two views";
    if (in.imagePoints1.size() != views || in.imagePoints2.size() != views)
        return "the point lists differ in their number of views";
    // Equal, non-zero corner counts let the later loops use one index for both cameras, and keep
    // the divisions by the number of corners away from zero.
    for (size_t i = 0; i < views; ++i) {
        const size_t n = in.objectPoints[i].size();
        if (n == 0 || in.imagePoints1[i].size() != n || in.imagePoints2[i].size() != n)
            return "view " + std::to_string(i + 1) + " has no corners or lists of other lengths";
    }
    if (!isDouble(in.K1, 3, 3) || !isDouble(in.K2, 3, 3) || in.D1.total() != 5 ||
        in.D2.total() != 5 || in.imageSize.area() <= 0)
        return "intrinsics of the wrong shape";
    // T may be a row or a column, as only its three elements are counted; measureChange reshapes
    // it before use.
    if (!isDouble(in.R, 3, 3) || in.T.total() != 3 || !isDouble(in.R1, 3, 3) ||
        !isDouble(in.R2, 3, 3) || !isDouble(in.P1, 3, 4) || !isDouble(in.P2, 3, 4))
        return "extrinsics or rectification of the wrong shape";
    // One row for each view, with camera 1 in column 0 and camera 2 in column 1, as
    // measureReprojection reads it.
    if (!isDouble(in.errReprEach, static_cast<int>(views), 2))
        return "per-view errors of the wrong shape";
    return {};
}

// Each view's RMS per camera, each camera's RMS over all corners, the worst view.
void measureReprojection(const QualityInputs& in, QualityFigures& out) {
    double sum1 = 0, sum2 = 0, worst = 0;
    size_t corners = 0;
    for (size_t i = 0; i < in.objectPoints.size(); ++i) {
        ViewFigures view;
        view.rms1Px = in.errReprEach.at<double>(static_cast<int>(i), 0);
        view.rms2Px = in.errReprEach.at<double>(static_cast<int>(i), 1);
        view.corners = static_cast<int>(in.objectPoints[i].size());
        // A squared RMS times its corner count gives back the view's sum of squares, so views
        // weigh by their corners. With 0.3 px over 10 corners and 0.6 px over 30, the sum is 0.9 +
        // 10.8 = 11.7, and the root of 11.7 / 40 is 0.54 px, not the plain mean of 0.45.
        sum1 += view.rms1Px * view.rms1Px * view.corners;
        sum2 += view.rms2Px * view.rms2Px * view.corners;
        corners += view.corners;
        worst = std::max({worst, view.rms1Px, view.rms2Px});
        out.views.push_back(view);
    }
    out.reprojectionRms1Px = std::sqrt(sum1 / corners);
    out.reprojectionRms2Px = std::sqrt(sum2 / corners);
    // The overall RMS and the removed share are taken from the inputs as given; the other figures
    // here are computed from the views.
    out[Figure::ReprojectionRms] = in.errReprAll;
    out[Figure::WorstViewRms] = worst;
    out[Figure::CornersRemoved] = in.cornersRemovedPercent;
}

// The disagreement of the two cameras across the rectified epipolar lines, corner by corner.
void measureEpipolar(const QualityInputs& in, QualityFigures& out) {
    // The rectified baseline lies along x (rows) or y (columns) of P2's translation column.
    out.verticalPair = std::abs(in.P2.at<double>(1, 3)) > std::abs(in.P2.at<double>(0, 3));
    for (size_t i = 0; i < in.objectPoints.size(); ++i) {
        std::vector<cv::Point2f> rect1, rect2;
        // Passing R1 and P1 gives pixels of the rectified image instead of normalised coordinates,
        // so the differences below are in pixels.
        cv::undistortPoints(in.imagePoints1[i], rect1, in.K1, in.D1, in.R1, in.P1, kUndistortion);
        cv::undistortPoints(in.imagePoints2[i], rect2, in.K2, in.D2, in.R2, in.P2, kUndistortion);
        for (size_t j = 0; j < rect1.size(); ++j) {
            // Matching corners should share y in a side-by-side pair and x in a vertical one. The
            // difference along the other axis is the disparity, which is no error.
            const cv::Point2f d = rect1[j] - rect2[j];
            out.epipolarErrorsPx.push_back(std::abs(out.verticalPair ? d.x : d.y));
        }
    }
    // Sorting a copy keeps epipolarErrorsPx in the order of views and corners, the order the
    // report writes it in.
    std::vector<float> sorted = out.epipolarErrorsPx;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (float e : sorted)
        sum += e;
    out[Figure::EpipolarMean] = sum / sorted.size();
    // Nearest rank, counted from 0: 50 errors give ceil(47.5) - 1 = 47, the 48th smallest. The min
    // below holds the index inside the list.
    const size_t p95 = static_cast<size_t>(std::ceil(0.95 * sorted.size())) - 1;
    out[Figure::EpipolarP95] = sorted[std::min(p95, sorted.size() - 1)];
}

void measureChange(const QualityInputs& in, QualityFigures& out) {
    const cv::Matx33d after(in.R);
    const cv::Vec3d t(in.T.reshape(1, 3));
    out[Figure::RotationChange] = rotationBetweenDeg(after, in.beforeR);
    const double lengthBefore = cv::norm(in.beforeT), lengthAfter = cv::norm(t);
    // A set 1 without a baseline gives no change to compare: NaN, which no limit passes.
    out[Figure::BaselineChange] = std::abs(lengthAfter - lengthBefore) / lengthBefore * 100;
    // Rounding can lift the cosine of two equal directions just above 1, where acos gives NaN;
    // hence the clamp on the next line.
    const double cosine = t.dot(in.beforeT) / (lengthAfter * lengthBefore);
    out[Figure::BaselineDirectionChange] = std::acos(std::clamp(cosine, -1.0, 1.0)) * kDegPerRad;
    if (lengthBefore == 0)
        out[Figure::BaselineDirectionChange] = std::nan("");
}

}  // namespace

// The length of the rotation vector is taken as the angle in radians, so the result has no sign
// and no axis.
double rotationBetweenDeg(const cv::Matx33d& a, const cv::Matx33d& b) {
    return cv::norm(rotationOmega(a, b)) * kDegPerRad;
}

bool measureQuality(const QualityInputs& in, int threads, QualityFigures& out, std::string& why) {
    out = QualityFigures{};
    why = checkInputs(in);
    if (!why.empty())
        return false;
    // Only OpenCV's exceptions become a reason here; others pass through to the caller.
    try {
        measureReprojection(in, out);
        measureEpipolar(in, out);
        measureChange(in, out);
        measureSolveChecks(in, threads, out);
    } catch (const cv::Exception& e) {
        why = e.what();
        return false;
    }
    return true;
}

}  // namespace ocuquality
