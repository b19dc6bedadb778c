#include "viewcheck.h"

#include <fmt/format.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Undistortion steps: the library's default of five leaves hundredths of a pixel near a wide
// lens's edge, far below the bound; a few more cost nothing at this count of points.
const cv::TermCriteria kUndistortion(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 20, 1e-6);

// How many refits of the chosen candidate on the markers that agree with it: each pulls the fit
// closer to all of them, two are enough to stop changing which markers agree.
constexpr int kRefits = 3;
// A candidate from one marker extrapolates its small square over the whole board; it gathers
// its agreeing markers with this much more room than the final bound.
constexpr double kCandidateSlack = 4.0;

// The worst distance (px) of a marker's corners from where `h` puts its board corners.
double worstDistance(const cv::Matx33d& h, const cv::Point2d* board, const cv::Point2d* seen,
                     double focal) {
    double worst = 0;
    for (int k = 0; k < 4; ++k) {
        const cv::Vec3d p = h * cv::Vec3d(board[k].x, board[k].y, 1);
        if (!(p[2] > 0))
            return std::numeric_limits<double>::infinity();
        const double dx = p[0] / p[2] - seen[k].x, dy = p[1] / p[2] - seen[k].y;
        worst = std::max(worst, std::sqrt(dx * dx + dy * dy) * focal);
    }
    return worst;
}

}  // namespace

ViewCheck keepMarkersOnTheBoard(std::vector<std::vector<cv::Point2f>>& corners,
                                std::vector<int>& ids, const cv::aruco::GridBoard& board,
                                const cv::Mat& K, const cv::Mat& D, double bound_px) {
    ViewCheck check;
    check.markers = static_cast<int>(ids.size());
    // Each marker's board corners (x, y of the board's own frame) and undistorted image corners.
    std::vector<std::array<cv::Point2d, 4>> onBoard, seen;
    std::vector<int> index;  // into corners/ids; markers the board does not have are dropped
    std::vector<cv::Point2f> all;
    for (size_t i = 0; i < ids.size(); ++i) {
        const auto it = std::find(board.ids.begin(), board.ids.end(), ids[i]);
        if (it == board.ids.end() || corners[i].size() != 4) {
            check.dropped.push_back({ids[i], std::numeric_limits<double>::infinity()});
            continue;
        }
        const std::vector<cv::Point3f>& object = board.objPoints[it - board.ids.begin()];
        std::array<cv::Point2d, 4> b;
        for (int k = 0; k < 4; ++k)
            b[k] = {object[k].x, object[k].y};
        onBoard.push_back(b);
        index.push_back(static_cast<int>(i));
        all.insert(all.end(), corners[i].begin(), corners[i].end());
    }
    const int n = static_cast<int>(index.size());
    if (n < 4) {
        check.dropped.clear();
        return check;
    }
    std::vector<cv::Point2f> undistorted;
    cv::undistortPoints(all, undistorted, K, D, cv::noArray(), cv::noArray(), kUndistortion);
    for (int m = 0; m < n; ++m) {
        std::array<cv::Point2d, 4> s;
        for (int k = 0; k < 4; ++k)
            s[k] = undistorted[4 * m + k];
        seen.push_back(s);
    }
    const double focal = 0.5 * (K.at<double>(0, 0) + K.at<double>(1, 1));

    const auto agreeing = [&](const cv::Matx33d& h, double bound, std::vector<double>& dist) {
        dist.resize(n);
        int count = 0;
        for (int m = 0; m < n; ++m) {
            dist[m] = worstDistance(h, onBoard[m].data(), seen[m].data(), focal);
            count += dist[m] <= bound;
        }
        return count;
    };
    const auto fitOn = [&](const std::vector<double>& dist, double bound, cv::Matx33d& h) {
        std::vector<cv::Point2f> from, to;
        for (int m = 0; m < n; ++m) {
            if (dist[m] > bound)
                continue;
            for (int k = 0; k < 4; ++k) {
                from.emplace_back(static_cast<float>(onBoard[m][k].x),
                                  static_cast<float>(onBoard[m][k].y));
                to.emplace_back(static_cast<float>(seen[m][k].x), static_cast<float>(seen[m][k].y));
            }
        }
        if (from.size() < 8)
            return false;
        const cv::Mat fitted = cv::findHomography(from, to, 0);
        if (fitted.empty())
            return false;
        h = cv::Matx33d(fitted);
        return true;
    };

    // Where a fit puts every marker's corners in the picture, through the stored lens: the
    // distances in pixels, which a wide lens's edge would otherwise stretch or shrink.
    std::vector<cv::Point3f> rays(4 * n);
    std::vector<cv::Point2f> projected;
    const auto pixelDistances = [&](const cv::Matx33d& h, std::vector<double>& dist) {
        for (int m = 0; m < n; ++m) {
            for (int k = 0; k < 4; ++k) {
                const cv::Vec3d p = h * cv::Vec3d(onBoard[m][k].x, onBoard[m][k].y, 1);
                rays[4 * m + k] = p[2] > 0 ? cv::Point3f(static_cast<float>(p[0] / p[2]),
                                                         static_cast<float>(p[1] / p[2]), 1.f)
                                           : cv::Point3f(0, 0, -1);  // behind: no image
            }
        }
        cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, D, projected);
        dist.assign(n, 0);
        for (int m = 0; m < n; ++m) {
            for (int k = 0; k < 4; ++k) {
                const double d = rays[4 * m + k].z > 0
                                     ? cv::norm(projected[4 * m + k] - all[4 * m + k])
                                     : std::numeric_limits<double>::infinity();
                dist[m] = std::max(dist[m], d);
            }
        }
    };

    // The candidate most markers agree with, each marker's own square proposing one; judged on
    // undistorted coordinates scaled by the focal length, which is close enough with the room a
    // candidate gets.
    const double candidateBound = kCandidateSlack * bound_px;
    int best = -1;
    cv::Matx33d bestH;
    std::vector<double> dist;
    for (int m = 0; m < n && best < n; ++m) {
        cv::Point2f src[4], dst[4];
        for (int k = 0; k < 4; ++k) {
            src[k] = cv::Point2f(static_cast<float>(onBoard[m][k].x),
                                 static_cast<float>(onBoard[m][k].y));
            dst[k] =
                cv::Point2f(static_cast<float>(seen[m][k].x), static_cast<float>(seen[m][k].y));
        }
        const cv::Matx33d h(cv::getPerspectiveTransform(src, dst));
        const int count = agreeing(h, candidateBound, dist);
        if (count > best) {
            best = count;
            bestH = h;
        }
    }
    if (best < 2) {
        check.dropped.clear();
        return check;
    }
    cv::Matx33d h = bestH;
    agreeing(h, candidateBound, dist);
    for (int round = 0; round < kRefits; ++round) {
        if (!fitOn(dist, round == 0 ? candidateBound : bound_px, h)) {
            check.dropped.clear();
            return check;
        }
        pixelDistances(h, dist);
    }
    check.homography = h;
    check.fitted = true;

    // Of two copies of one id, only the nearer may stay.
    std::vector<bool> keep(n);
    for (int m = 0; m < n; ++m)
        keep[m] = dist[m] <= bound_px;
    for (int a = 0; a < n; ++a) {
        for (int b = a + 1; b < n; ++b) {
            if (ids[index[a]] == ids[index[b]] && keep[a] && keep[b])
                keep[dist[a] <= dist[b] ? b : a] = false;
        }
    }
    std::vector<std::vector<cv::Point2f>> keptCorners;
    std::vector<int> keptIds;
    for (int m = 0; m < n; ++m) {
        if (keep[m]) {
            keptCorners.push_back(corners[index[m]]);
            keptIds.push_back(ids[index[m]]);
            check.worstKept_px = std::max(check.worstKept_px, dist[m]);
        } else {
            check.dropped.push_back({ids[index[m]], dist[m]});
        }
    }
    corners = std::move(keptCorners);
    ids = std::move(keptIds);
    return check;
}

std::string describeDropped(const std::vector<DroppedMarker>& dropped) {
    std::string text;
    for (const DroppedMarker& d : dropped) {
        if (!text.empty())
            text += ", ";
        text += std::isfinite(d.offBy_px) ? fmt::format("id {} ({:.1f} px off)", d.id, d.offBy_px)
                                          : fmt::format("id {} (not on the board)", d.id);
    }
    return text;
}
