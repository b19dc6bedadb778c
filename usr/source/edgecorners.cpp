#include "edgecorners.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

// Beyond this a longer profile adds noise and no edge: it covers the rise of a blur of 2 px.
constexpr double kMaxReachPx = 6;
constexpr double kMinReachPx = 1.5;
// Profile samples per pixel across the edge: two keep the reading's ripple well below the noise's
// share.
constexpr double kProfileStepPx = 0.5;
// A profile with less rise than this (grey levels) is not an edge: glare, a hand, the image edge.
constexpr double kMinContrast = 8;
// Passes over the four edges: the first samples along the detector's polygon, which may lie most
// of a pixel off, the others along the lines found, so the profiles end centred on the edge.
constexpr int kPasses = 3;
// The narrowest window a profile's rise is measured over (half width): the rise of a sharp edge
// spans about two pixels.
constexpr double kMinWindowPx = 1.5;
// The window's half width in standard deviations of the rise: all of it but a few thousandths.
constexpr double kWindowSigmas = 3;
// How far (in the rise's standard deviations) the window keeps clear of the nearest other edge
// of the board, one bit inwards or one gap outwards: its blur tail there is under 0.03 % of the
// rise's peak. A small, blurred marker's inner pattern otherwise leans on the inner half of the
// window and pushes the edge outwards by 0.01-0.02 px, by more where its inner bits are white,
// which tilts the edge and moves the far views' corners by hundredths of a pixel.
constexpr double kClearanceSigmas = 4;
// Rounds of the window: a window held clear of the inner pattern is narrow, and each round closes
// only about half of the distance from the whole profile's centroid to the edge.
constexpr int kWindowRounds = 12;
// How far short of each corner (px along the edge) the profiles stop. A blurred right-angled
// corner is the product of its two edges' blurs, so a profile across one edge near the corner
// keeps its shape and only loses height: nothing there pulls its centroid, and the profiles can
// run up to the corners, which gives the line a longer lever. One pixel is kept back for what a
// foreshortened corner's angle and the first pass's detected corners put there.
constexpr double kCornerClearancePx = 1;
// Markers per task of the library's thread pool.
constexpr size_t kMarkersPerTask = 8;

double cross(const cv::Point2d& a, const cv::Point2d& b) {
    return a.x * b.y - a.y * b.x;
}

cv::Point2d unit(const cv::Point2d& v) {
    const double n = std::hypot(v.x, v.y);
    return n > 0 ? v / n : cv::Point2d();
}

// The distortion of a normalised ray (x, y) and its 2 x 2 derivative.
cv::Point2d distortRay(const CameraLens& lens, double x, double y, cv::Matx22d* jacobian) {
    const double k1 = lens.distortion[0], k2 = lens.distortion[1], p1 = lens.distortion[2],
                 p2 = lens.distortion[3], k3 = lens.distortion[4];
    const double r2 = x * x + y * y;
    const double radial = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
    if (jacobian) {
        const double dRadial = k1 + r2 * (2 * k2 + 3 * k3 * r2);  // d radial / d r2
        *jacobian = cv::Matx22d(radial + 2 * x * x * dRadial + 2 * p1 * y + 6 * p2 * x,
                                2 * x * y * dRadial + 2 * p1 * x + 2 * p2 * y,
                                2 * x * y * dRadial + 2 * p1 * x + 2 * p2 * y,
                                radial + 2 * y * y * dRadial + 6 * p1 * y + 2 * p2 * x);
    }
    return {x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x),
            y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y};
}

}  // namespace

cv::Point2d distortPixel(const CameraLens& lens, const cv::Point2d& undistorted) {
    const cv::Point2d d = distortRay(lens, (undistorted.x - lens.cx) / lens.fx,
                                     (undistorted.y - lens.cy) / lens.fy, nullptr);
    return {lens.fx * d.x + lens.cx, lens.fy * d.y + lens.cy};
}

bool undistortPixel(const CameraLens& lens, const cv::Point2d& pixel, cv::Point2d& undistorted) {
    if (!(lens.fx > 0 && lens.fy > 0))
        return false;
    const cv::Point2d target((pixel.x - lens.cx) / lens.fx, (pixel.y - lens.cy) / lens.fy);
    cv::Point2d ray = target;
    for (int step = 0; step < 30; ++step) {
        cv::Matx22d j;
        const cv::Point2d miss = distortRay(lens, ray.x, ray.y, &j) - target;
        const double det = j(0, 0) * j(1, 1) - j(0, 1) * j(1, 0);
        if (!(det > 0))
            return false;  // folded back: no one-to-one ray here
        const cv::Point2d delta((j(1, 1) * miss.x - j(0, 1) * miss.y) / det,
                                (j(0, 0) * miss.y - j(1, 0) * miss.x) / det);
        ray -= delta;
        if (std::hypot(delta.x, delta.y) < 1e-12)
            break;
    }
    const cv::Point2d miss = distortRay(lens, ray.x, ray.y, nullptr) - target;
    if (!(std::hypot(miss.x * lens.fx, miss.y * lens.fy) < 1e-6))
        return false;
    undistorted = {lens.fx * ray.x + lens.cx, lens.fy * ray.y + lens.cy};
    return true;
}

double edgeProfileReach(double edgePx, const MarkerProportions& board) {
    if (!(board.gapToSide > 0 && board.bitToSide > 0 && edgePx > 0))
        return 0;
    // Nine tenths: the detector's edge may lie a few tenths of a pixel off, the profile must not
    // touch the neighbour even then.
    const double reach = 0.9 * edgePx * std::min(board.gapToSide / 2, board.bitToSide);
    if (!(reach >= kMinReachPx))
        return 0;
    return std::min(reach, kMaxReachPx);
}

namespace {

struct Line {
    cv::Point2d point, direction;  // undistorted px; direction of unit length
};

// Total least squares, then once more without the points beyond three robust deviations (a speck
// of dust, the profile that caught a corner's blur).
bool fitLine(std::vector<cv::Point2d>& points, Line& line) {
    for (int round = 0; round < 2; ++round) {
        if (points.size() < 3)
            return false;
        cv::Point2d mean(0, 0);
        for (const cv::Point2d& p : points)
            mean += p;
        mean /= static_cast<double>(points.size());
        double sxx = 0, sxy = 0, syy = 0;
        for (const cv::Point2d& p : points) {
            const cv::Point2d d = p - mean;
            sxx += d.x * d.x;
            sxy += d.x * d.y;
            syy += d.y * d.y;
        }
        const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
        line = {mean, {std::cos(angle), std::sin(angle)}};
        if (round == 1)
            break;
        std::vector<double> residuals;
        for (const cv::Point2d& p : points)
            residuals.push_back(std::abs(cross(line.direction, p - mean)));
        std::vector<double> sorted = residuals;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double bound = std::max(3 * 1.4826 * sorted[sorted.size() / 2], 0.05);
        size_t kept = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            if (residuals[i] <= bound)
                points[kept++] = points[i];
        }
        if (kept == points.size())
            break;
        points.resize(kept);
    }
    return true;
}

bool intersect(const Line& a, const Line& b, cv::Point2d& at) {
    const double sine = cross(a.direction, b.direction);
    if (std::abs(sine) < 0.2)  // a marker's edges meet near right angles in any usable view
        return false;
    at = a.point + a.direction * (cross(b.point - a.point, b.direction) / sine);
    return true;
}

// The weights of cubic convolution (a = -1/2) for the four pixels around a position `t` past the
// second one (t in [0, 1)).
void cubicWeights(double t, double w[4]) {
    const double t2 = t * t, t3 = t2 * t;
    w[0] = -0.5 * t3 + t2 - 0.5 * t;
    w[1] = 1.5 * t3 - 2.5 * t2 + 1;
    w[2] = -1.5 * t3 + 2 * t2 + 0.5 * t;
    w[3] = 0.5 * t3 - 0.5 * t2;
}

// Cubic convolution reading of an 8-bit image, the pixels beyond its border repeated; the caller
// keeps (x, y) inside [0, cols - 1) x [0, rows - 1). Cubic, not bilinear: a bilinear reading's
// error follows the pixel grid, and where an edge runs nearly along a pixel row or column that
// error is the same along much of the edge, so it tilts the line fitted; the cubic's is several
// times smaller.
double greyAt(const cv::Mat& grey, double x, double y) {
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    double wx[4], wy[4];
    cubicWeights(x - x0, wx);
    cubicWeights(y - y0, wy);
    int cols[4];
    for (int i = 0; i < 4; ++i)
        cols[i] = std::clamp(x0 - 1 + i, 0, grey.cols - 1);
    double sum = 0;
    for (int j = 0; j < 4; ++j) {
        const uchar* row = grey.ptr<uchar>(std::clamp(y0 - 1 + j, 0, grey.rows - 1));
        sum += wy[j] * (wx[0] * row[cols[0]] + wx[1] * row[cols[1]] + wx[2] * row[cols[2]] +
                        wx[3] * row[cols[3]]);
    }
    return sum;
}

bool inside(const cv::Mat& grey, const cv::Point2d& p, double margin = 0) {
    return p.x >= margin && p.y >= margin && p.x < grey.cols - 1 - margin &&
           p.y < grey.rows - 1 - margin;
}

// Where the edge crosses a profile (px from its middle, outwards positive): the centroid of the
// profile's rise, which is where a sharp step of the same grey levels would stand, unbiased for any
// symmetric blur. It is taken over a window centred on the edge and three of the rise's standard
// deviations wide on each side, found in a few rounds from the whole profile: a profile reaches
// within a pixel or two of the marker's inner pattern and of the neighbouring edge, and their blur
// would otherwise pull the centroid by hundredths of a pixel, differently for every marker. The
// window also stays kClearanceSigmas short of `clearance`, the distance from this edge to the
// nearest other edge of the board. NaN when the window holds too little of the rise.
double edgeOffset(const std::vector<double>& profile, double step, double reach, double rise,
                  double clearance) {
    const size_t steps = profile.size() - 1;
    double centre = 0, window = reach;
    for (int round = 0; round < kWindowRounds; ++round) {
        double mass = 0, moment = 0, spread = 0;
        for (size_t j = 0; j < steps; ++j) {
            const double s = -reach + (j + 0.5) * step;
            // Samples at the window's border count in part, so the centroid moves smoothly.
            const double weight =
                std::clamp((window - std::abs(s - centre)) / step + 0.5, 0.0, 1.0);
            const double g = weight * (profile[j + 1] - profile[j]);
            mass += g;
            moment += g * s;
            spread += g * s * s;
        }
        if (!(mass > 0.5 * rise))
            return std::nan("");
        centre = moment / mass;
        const double sigma = std::sqrt(std::max(0.0, spread / mass - centre * centre));
        window = std::clamp(std::min(kWindowSigmas * sigma, clearance - kClearanceSigmas * sigma),
                            std::min(kMinWindowPx, reach), reach);
    }
    return centre;
}

// The edge from corner a to corner b (undistorted px) with `outward` pointing from the black
// square to the white gap: one edge point per pixel of its length in the image, up to a pixel
// short of the corners, each undistorted. False when fewer than half the profiles (or fewer than
// four) found the edge; `offPicture` then says whether most of them left the picture or, finding
// nothing, ran up to its border (an edge the picture cuts off, sought where the detector's contour
// met the border).
bool sampleEdge(const cv::Mat& grey, const CameraLens& lens, const cv::Point2d& a,
                const cv::Point2d& b, const cv::Point2d& outward, double reach,
                const MarkerProportions& board, std::vector<cv::Point2d>& points,
                bool& offPicture) {
    points.clear();
    offPicture = false;
    const double lengthPx = cv::norm(distortPixel(lens, b) - distortPixel(lens, a));
    // To the marker's inner pattern or the neighbouring marker, whichever is nearer.
    const double clearance = lengthPx * std::min(board.gapToSide, board.bitToSide);
    const double margin = kCornerClearancePx;
    const int count = static_cast<int>(lengthPx - 2 * margin) + 1;
    if (count < 4)
        return false;
    int atBorder = 0;
    const int steps = static_cast<int>(std::lround(2 * reach / kProfileStepPx));
    const double step = 2 * reach / steps;
    std::vector<double> profile(steps + 1);
    for (int i = 0; i < count; ++i) {
        const double t = (margin + (lengthPx - 2 * margin) * i / std::max(1, count - 1)) / lengthPx;
        const cv::Point2d onLine = a + (b - a) * t;
        const cv::Point2d at = distortPixel(lens, onLine);
        const cv::Point2d across = unit(distortPixel(lens, onLine + outward * 0.5) -
                                        distortPixel(lens, onLine - outward * 0.5));
        const cv::Point2d first = at - across * reach, last = at + across * reach;
        if (!inside(grey, first) || !inside(grey, last)) {
            ++atBorder;
            continue;
        }
        const bool nearBorder = !inside(grey, first, 1.5) || !inside(grey, last, 1.5);
        for (int j = 0; j <= steps; ++j) {
            const cv::Point2d p = first + across * (j * step);
            profile[j] = greyAt(grey, p.x, p.y);
        }
        const double rise = profile[steps] - profile[0];
        const double contrast = (profile[steps] + profile[steps - 1] - profile[0] - profile[1]) / 2;
        if (!(contrast >= kMinContrast && rise > 0)) {
            atBorder += nearBorder;
            continue;
        }
        const double offset = edgeOffset(profile, step, reach, rise, clearance);
        if (!(std::abs(offset) <= reach - 0.5)) {
            atBorder += nearBorder;
            continue;  // the rise at the profile's end: not this edge, or not found whole
        }
        cv::Point2d undistorted;
        if (undistortPixel(lens, at + across * offset, undistorted))
            points.push_back(undistorted);
    }
    if (static_cast<int>(points.size()) >= std::max(4, count / 2))
        return true;
    offPicture = 2 * atBorder > count;
    return false;
}

double shortestEdgeOfMarker(const std::vector<cv::Point2f>& corners, size_t first) {
    double shortest = std::numeric_limits<double>::infinity();
    for (size_t k = 0; k < 4; ++k)
        shortest = std::min(shortest, cv::norm(corners[first + k] - corners[first + (k + 1) % 4]));
    return shortest;
}

// One marker's four corners, from corners[first] on, refined in place.
void refineMarker(const cv::Mat& grey, const CameraLens& lens, const MarkerProportions& board,
                  std::vector<cv::Point2f>& corners, size_t first, EdgeRefinementOutcome& outcome) {
    const int offPictureBefore = outcome.cornersOffPicture;
    const double reach = edgeProfileReach(shortestEdgeOfMarker(corners, first), board);
    if (reach == 0) {
        ++outcome.markersTooSmall;
        return;
    }
    std::array<cv::Point2d, 4> u;
    for (size_t k = 0; k < 4; ++k) {
        if (!undistortPixel(lens, corners[first + k], u[k])) {
            outcome.cornersEdgeLost += 4;
            return;
        }
    }
    std::array<bool, 4> edgeFound{true, true, true, true};
    std::array<bool, 4> edgeOffPicture{false, false, false, false};
    std::array<Line, 4> lines;
    std::vector<cv::Point2d> points;
    for (int pass = 0; pass < kPasses; ++pass) {
        const cv::Point2d centre = (u[0] + u[1] + u[2] + u[3]) / 4;
        for (size_t k = 0; k < 4; ++k) {
            const cv::Point2d &a = u[k], &b = u[(k + 1) % 4];
            cv::Point2d outward = unit(cv::Point2d(b.y - a.y, a.x - b.x));
            if (outward.dot((a + b) / 2 - centre) < 0)
                outward = -outward;
            if (edgeFound[k])
                edgeFound[k] = sampleEdge(grey, lens, a, b, outward, reach, board, points,
                                          edgeOffPicture[k]) &&
                               fitLine(points, lines[k]);
        }
        for (size_t k = 0; k < 4; ++k) {
            const size_t before = (k + 3) % 4;
            cv::Point2d at;
            if (edgeFound[before] && edgeFound[k] && intersect(lines[before], lines[k], at))
                u[k] = at;
        }
    }
    for (size_t k = 0; k < 4; ++k) {
        cv::Point2f& corner = corners[first + k];
        const size_t before = (k + 3) % 4;
        if (edgeOffPicture[before] || edgeOffPicture[k]) {
            ++outcome.cornersOffPicture;
            continue;
        }
        if (!edgeFound[before] || !edgeFound[k]) {
            ++outcome.cornersEdgeLost;
            continue;
        }
        const cv::Point2d refined = distortPixel(lens, u[k]);
        if (!(cv::norm(refined - cv::Point2d(corner)) <= reach)) {
            ++outcome.cornersMovedFar;
            continue;
        }
        corner = cv::Point2f(refined);
    }
    if (outcome.cornersOffPicture > offPictureBefore)
        outcome.markersOffPicture.push_back(static_cast<int>(first / 4));
    outcome.longestReachPx = std::max(outcome.longestReachPx, reach);
}

void merge(EdgeRefinementOutcome& into, const EdgeRefinementOutcome& part) {
    into.markersTooSmall += part.markersTooSmall;
    into.cornersEdgeLost += part.cornersEdgeLost;
    into.cornersOffPicture += part.cornersOffPicture;
    // The tasks come in the order of their markers.
    into.markersOffPicture.insert(into.markersOffPicture.end(), part.markersOffPicture.begin(),
                                  part.markersOffPicture.end());
    into.cornersMovedFar += part.cornersMovedFar;
    into.longestReachPx = std::max(into.longestReachPx, part.longestReachPx);
}

}  // namespace

void refineCornersByEdges(std::vector<EdgeViewCorners>& views, const MarkerProportions& board) {
    struct Task {
        size_t view, first, last;  // markers [first, last)
    };
    std::vector<Task> tasks;
    for (size_t v = 0; v < views.size(); ++v) {
        const EdgeViewCorners& view = views[v];
        CV_Assert(view.corners && view.corners->size() % 4 == 0);
        CV_Assert(view.grey.type() == CV_8UC1 || view.corners->empty());
        views[v].outcome = EdgeRefinementOutcome{};
        views[v].outcome.corners = static_cast<int>(view.corners->size());
        const size_t markers = view.corners->size() / 4;
        for (size_t m = 0; m < markers; m += kMarkersPerTask)
            tasks.push_back({v, m, std::min(markers, m + kMarkersPerTask)});
    }
    // Each task writes its own markers' corners and its own outcome; the library's errors are
    // handed to this thread, which throws them as the library would.
    std::vector<EdgeRefinementOutcome> parts(tasks.size());
    std::vector<std::string> errors(tasks.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(tasks.size())), [&](const cv::Range& range) {
        for (int t = range.start; t < range.end; ++t) {
            const Task& task = tasks[t];
            EdgeViewCorners& view = views[task.view];
            try {
                for (size_t m = task.first; m < task.last; ++m)
                    refineMarker(view.grey, view.lens, board, *view.corners, 4 * m, parts[t]);
            } catch (const cv::Exception& e) {
                errors[t] = e.what();
            }
        }
    });
    for (size_t t = 0; t < tasks.size(); ++t) {
        if (!errors[t].empty())
            CV_Error(cv::Error::StsError, errors[t]);
        merge(views[tasks[t].view].outcome, parts[t]);
    }
}

EdgeRefinementOutcome refineCornersByEdges(const cv::Mat& grey, const CameraLens& lens,
                                           const MarkerProportions& board,
                                           std::vector<cv::Point2f>& corners) {
    std::vector<EdgeViewCorners> views{{grey, lens, &corners, {}}};
    refineCornersByEdges(views, board);
    return views[0].outcome;
}

size_t removeMarkersOffPicture(const EdgeRefinementOutcome& o1, const EdgeRefinementOutcome& o2,
                               std::vector<cv::Point2f>& points1, std::vector<cv::Point2f>& points2,
                               std::vector<cv::Point3f>& objects) {
    std::vector<int> cut = o1.markersOffPicture;
    cut.insert(cut.end(), o2.markersOffPicture.begin(), o2.markersOffPicture.end());
    std::sort(cut.begin(), cut.end());
    cut.erase(std::unique(cut.begin(), cut.end()), cut.end());
    for (auto m = cut.rbegin(); m != cut.rend(); ++m) {
        const size_t first = 4 * static_cast<size_t>(*m);
        if (first + 4 > points1.size() || first + 4 > points2.size() || first + 4 > objects.size())
            continue;
        points1.erase(points1.begin() + first, points1.begin() + first + 4);
        points2.erase(points2.begin() + first, points2.begin() + first + 4);
        objects.erase(objects.begin() + first, objects.begin() + first + 4);
    }
    return cut.size();
}
