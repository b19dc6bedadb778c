#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>

#include "solve_checks_run.h"

namespace ocuquality {

namespace {

constexpr double kRangesM[] = {1, 2, 5, 10};
constexpr int kMapCols = 32;
// Central differences: small against the uncertainty's effect, large against the rounding of
// the iterative undistortion (1e-8 px).
constexpr double kStepRad = 1e-5, kStepCm = 1e-4;

struct Rectification {
    cv::Mat R1, R2, P1, P2;
};

// The rectification the engine would have made had it found R, t moved by (omega, dt).
Rectification rectifiedWith(const QualityInputs& in, const cv::Size& size, const cv::Vec6d& d) {
    cv::Matx33d dR;
    cv::Rodrigues(cv::Vec3d(d[0], d[1], d[2]), dR);
    const cv::Mat R(dR * cv::Matx33d(in.R));
    const cv::Mat T(cv::Vec3d(in.T.reshape(1, 3)) + cv::Vec3d(d[3], d[4], d[5]));
    Rectification r;
    cv::Mat Q;
    cv::stereoRectify(in.K1, in.D1, in.K2, in.D2, in.imageSize, R, T, r.R1, r.R2, r.P1, r.P2, Q,
                      cv::CALIB_ZERO_DISPARITY, 0, size);
    return r;
}

const cv::TermCriteria kUndistortion(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-8);

// What the pair measures of the points seen at raw1, raw2 through the rectification `r`: depth
// (cm, along the rectified axis) and the disparity across the epipolar lines (px).
void measure(const QualityInputs& in, const Rectification& r, bool vertical,
             const std::vector<cv::Point2d>& raw1, const std::vector<cv::Point2d>& raw2,
             std::vector<double>& depth, std::vector<double>& across) {
    std::vector<cv::Point2d> p1, p2;
    cv::undistortPoints(raw1, p1, in.K1, in.D1, r.R1, r.P1, kUndistortion);
    cv::undistortPoints(raw2, p2, in.K2, in.D2, r.R2, r.P2, kUndistortion);
    const int along = vertical ? 1 : 0;
    // Zero-disparity rectification: P2's last column is (f Tx, f Ty, 0) and depth is
    // -P2(along, 3) over the disparity along the baseline.
    const double fT = r.P2.at<double>(along, 3);
    depth.resize(p1.size());
    across.resize(p1.size());
    for (size_t i = 0; i < p1.size(); ++i) {
        const cv::Point2d d = p1[i] - p2[i];
        depth[i] = -fT / (vertical ? d.y : d.x);
        across[i] = vertical ? d.x : d.y;
    }
}

}  // namespace

void depthErrorOf(const QualityInputs& in, const cv::Matx66d& covariance, DepthError& out) {
    out = DepthError{};
    const cv::Size size = in.rectifiedSize.area() > 0 ? in.rectifiedSize : in.imageSize;
    const Rectification base = rectifiedWith(in, size, cv::Vec6d());
    const bool vertical = std::abs(base.P2.at<double>(1, 3)) > std::abs(base.P2.at<double>(0, 3));
    const double f = base.P1.at<double>(0, 0), cx = base.P1.at<double>(0, 2),
                 cy = base.P1.at<double>(1, 2);
    out.focalPx = f;
    out.baselineMm = std::abs(base.P2.at<double>(vertical ? 1 : 0, 3)) / f * 10;
    out.rectifiedSize = size;
    out.mapCols = kMapCols;
    out.mapRows = std::max(
        1, static_cast<int>(std::lround(kMapCols * size.height / static_cast<double>(size.width))));
    out.mapRangeM = kDepthLimitRangeM;

    // The points: for each range the axis and the four corners, then the map's cell centres.
    struct Seen {
        double u, v, rangeCm;
    };
    std::vector<Seen> points;
    const double w = size.width - 1.0, h = size.height - 1.0;
    for (double range : kRangesM) {
        for (const cv::Point2d& p : {cv::Point2d(cx, cy), cv::Point2d(0, 0), cv::Point2d(w, 0),
                                     cv::Point2d(0, h), cv::Point2d(w, h)})
            points.push_back({p.x, p.y, range * 100});
    }
    const size_t mapStart = points.size();
    for (int r = 0; r < out.mapRows; ++r) {
        for (int c = 0; c < out.mapCols; ++c)
            points.push_back({(c + 0.5) * size.width / out.mapCols,
                              (r + 0.5) * size.height / out.mapRows, out.mapRangeM * 100});
    }
    // Where the cameras see them: back through camera 1's rectification, then each camera's
    // lens. The solved R, t stand for the truth; the covariance says how far off they may be.
    const cv::Matx33d R1t = cv::Matx33d(base.R1).t(), R(in.R);
    const cv::Vec3d T(in.T.reshape(1, 3));
    std::vector<cv::Point3d> cam1, cam2;
    for (const Seen& s : points) {
        const cv::Vec3d p =
            R1t * cv::Vec3d((s.u - cx) / f * s.rangeCm, (s.v - cy) / f * s.rangeCm, s.rangeCm);
        cam1.emplace_back(p);
        cam2.emplace_back(R * p + T);
    }
    std::vector<cv::Point2d> raw1, raw2;
    const cv::Vec3d zero;
    cv::projectPoints(cam1, zero, zero, in.K1, in.D1, raw1);
    cv::projectPoints(cam2, zero, zero, in.K2, in.D2, raw2);

    // Jacobians of depth and across-line disparity in (omega, t), by central differences.
    const size_t n = points.size();
    std::vector<cv::Vec6d> jDepth(n), jAcross(n);
    std::vector<double> depthPlus, acrossPlus, depthMinus, acrossMinus;
    for (int k = 0; k < 6; ++k) {
        cv::Vec6d d;
        d[k] = k < 3 ? kStepRad : kStepCm;
        measure(in, rectifiedWith(in, size, d), vertical, raw1, raw2, depthPlus, acrossPlus);
        measure(in, rectifiedWith(in, size, -d), vertical, raw1, raw2, depthMinus, acrossMinus);
        for (size_t i = 0; i < n; ++i) {
            jDepth[i][k] = (depthPlus[i] - depthMinus[i]) / (2 * d[k]);
            jAcross[i][k] = (acrossPlus[i] - acrossMinus[i]) / (2 * d[k]);
        }
    }
    const auto sigma = [&](const cv::Vec6d& j) {
        return std::sqrt(std::max(0.0, (j.t() * covariance * j)(0)));
    };
    for (size_t r = 0; r < std::size(kRangesM); ++r) {
        DepthAtRange d;
        d.rangeM = kRangesM[r];
        const double rangeMm = d.rangeM * 1000;
        d.axisMm = sigma(jDepth[5 * r]) * 10;
        d.axisPercent = d.axisMm / rangeMm * 100;
        for (int c = 1; c <= 4; ++c)
            d.cornerMm = std::max(d.cornerMm, sigma(jDepth[5 * r + c]) * 10);
        d.cornerPercent = d.cornerMm / rangeMm * 100;
        out.ranges.push_back(d);
    }
    for (size_t i = mapStart; i < n; ++i)
        out.mapPx.push_back(static_cast<float>(sigma(jAcross[i])));
    out.measured = std::all_of(out.ranges.begin(), out.ranges.end(), [](const DepthAtRange& d) {
        return std::isfinite(d.axisMm) && std::isfinite(d.cornerMm);
    });
}

}  // namespace ocuquality
