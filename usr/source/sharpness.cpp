#include "sharpness.h"

#include <algorithm>
#include <cmath>

namespace {

// Below this window (px either side of an edge) a marker is too small to tell its edge's spread.
constexpr double kMinHalfWindow_px = 1.5;
constexpr double kStep_px = 0.5;

float greyAt(const cv::Mat& grey, double x, double y) {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    if (x0 < 0 || y0 < 0 || x0 + 1 >= grey.cols || y0 + 1 >= grey.rows)
        return -1.f;
    const float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
    const uchar* r0 = grey.ptr<uchar>(y0);
    const uchar* r1 = grey.ptr<uchar>(y0 + 1);
    return (1 - fy) * ((1 - fx) * r0[x0] + fx * r0[x0 + 1]) +
           fy * ((1 - fx) * r1[x0] + fx * r1[x0 + 1]);
}

// The spread (px, a box of L measures L) of the rise across one edge line at `at`, going outwards
// along `normal` (unit) over +-halfWindow; negative when the line leaves the image or shows no
// rise.
double riseWidth(const cv::Mat& grey, cv::Point2d at, cv::Point2d normal, double halfWindow) {
    const int steps = static_cast<int>(std::floor(halfWindow / kStep_px));
    double sum = 0, first = 0, second = 0;
    float previous =
        greyAt(grey, at.x - steps * kStep_px * normal.x, at.y - steps * kStep_px * normal.y);
    if (previous < 0)
        return -1;
    for (int i = -steps + 1; i <= steps; ++i) {
        const double s = i * kStep_px;
        const float here = greyAt(grey, at.x + s * normal.x, at.y + s * normal.y);
        if (here < 0)
            return -1;
        const double slope = std::max(0.f, here - previous);
        const double mid = s - 0.5 * kStep_px;
        sum += slope;
        first += slope * mid;
        second += slope * mid * mid;
        previous = here;
    }
    if (!(sum > 0))
        return -1;
    const double mean = first / sum;
    const double variance = std::max(0.0, second / sum - mean * mean);
    return std::sqrt(12 * variance);
}

}  // namespace

Sharpness measureSharpness(const cv::Mat& view,
                           const std::vector<std::vector<cv::Point2f>>& corners, double gapToSide,
                           double bitToSide) {
    Sharpness out;
    if (view.empty() || view.type() != CV_8UC1)
        return out;
    std::vector<double> widths;
    for (const std::vector<cv::Point2f>& c : corners) {
        if (c.size() != 4)
            continue;
        cv::Point2d centre;
        double side = 0;
        for (int k = 0; k < 4; ++k) {
            centre += cv::Point2d(c[k]) * 0.25;
            side += 0.25 * cv::norm(c[(k + 1) % 4] - c[k]);
        }
        // Inwards inside the black border bit, outwards inside the white gap to the next marker.
        const double halfWindow = 0.9 * side * std::min(bitToSide, gapToSide);
        if (halfWindow < kMinHalfWindow_px)
            continue;
        double widest = -1;
        for (int k = 0; k < 4; ++k) {
            const cv::Point2d a = c[k], b = c[(k + 1) % 4];
            const cv::Point2d along = b - a;
            const double length = cv::norm(along);
            if (length < 1)
                continue;
            cv::Point2d normal(-along.y / length, along.x / length);
            if (normal.dot((a + b) * 0.5 - centre) < 0)
                normal = -normal;
            // Three lines across the edge's middle part, away from the corners; their median.
            double w[3];
            int n = 0;
            for (const double t : {0.35, 0.5, 0.65}) {
                const double width = riseWidth(view, a + along * t, normal, halfWindow);
                if (width >= 0)
                    w[n++] = width;
            }
            if (n == 0)
                continue;
            // The median of up to three.
            const double middle =
                n == 1   ? w[0]
                : n == 2 ? 0.5 * (w[0] + w[1])
                         : std::max(std::min(w[0], w[1]), std::min(std::max(w[0], w[1]), w[2]));
            widest = std::max(widest, middle);
        }
        if (widest >= 0)
            widths.push_back(widest);
    }
    out.markers = static_cast<int>(widths.size());
    if (!widths.empty()) {
        std::nth_element(widths.begin(), widths.begin() + widths.size() / 2, widths.end());
        out.edgeWidthPx = widths[widths.size() / 2];
    }
    return out;
}
