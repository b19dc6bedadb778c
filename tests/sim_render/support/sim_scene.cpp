/*
 * Builds a synthetic stereo scene with known truth and measures how far rendered views stray from
 * it. The board's geometry and the camera record give the expected pixel positions: corners in
 * board centimetres go through the pose and the lens model of one camera. One measurement compares
 * them with the corners the ArUco detector finds, the other with edges located from grey levels
 * alone, so a detector bias can be told from a rendering error. Both number markers row by row and
 * rely on the same corner order, clockwise from the top left.
 */
#include "sim_scene.h"

#include "halvocalib.h"

#include <cmath>
#include <limits>
#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace simtest {

cv::Mat makeBoardImage(int side_px, int gap_px) {
    std::vector<cv::Mat> markers;
    return renderMarkerBoard(0, kMarkersY, kMarkersX, side_px, gap_px,
                             cv::aruco::DICT_ARUCO_ORIGINAL, markers);
}

// With 100 px sides, 20 px gaps and 0.05 cm per pixel, a cell is 120 px and the board 960 x 600
// px. Marker 9 sits in column 1, row 1, so its first corner is at pixel (130, 130), which gives
// (-17.5, -8.5) cm; y grows downwards. The gap is halved in integers, so an odd one loses a pixel.
std::vector<cv::Point3d> markerCorners_board_cm(int id, int side_px, int gap_px,
                                                double cmPerPixel) {
    const int margin = gap_px / 2, cell = side_px + 2 * margin;
    const double width = kMarkersX * cell, height = kMarkersY * cell;
    const double u0 = (id % kMarkersX) * cell + margin, v0 = (id / kMarkersX) * cell + margin;
    auto at = [&](double u, double v) {
        return cv::Point3d((u - width / 2) * cmPerPixel, (v - height / 2) * cmPerPixel, 0);
    };
    return {at(u0, v0), at(u0 + side_px, v0), at(u0 + side_px, v0 + side_px), at(u0, v0 + side_px)};
}

std::multiset<int> markerIdsIn(const cv::Mat& grey) {
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    cv::aruco::detectMarkers(
        grey, cv::aruco::getPredefinedDictionary(cv::aruco::DICT_ARUCO_ORIGINAL), corners, ids);
    std::multiset<int> valid;
    // Duplicates are kept on purpose, so a caller can notice a marker that was detected twice.
    for (int id : ids) {
        if (id >= 0 && id < kMarkersX * kMarkersY)
            valid.insert(id);
    }
    return valid;
}

HalvoBase::CalibParam sensorRecord() {
    HalvoBase::CalibParam p{};
    p.srcRows = p.dstRows = 400;
    p.srcCols = p.dstCols = 640;
    // The order is fx, fy, cx, cy, as the camera matrices below read it; the distortion follows
    // OpenCV's k1, k2, p1, p2, k3. Changing either order would bend every projection.
    const double m1[4] = {381.2, 380.6, 322.4, 197.3}, m2[4] = {383.5, 383.1, 316.9, 202.6};
    const double d1[5] = {-0.281, 0.092, 3.1e-4, -2.2e-4, -0.0121};
    const double d2[5] = {-0.274, 0.087, -1.8e-4, 2.6e-4, -0.0109};
    std::copy(m1, m1 + 4, p.M1);
    std::copy(m2, m2 + 4, p.M2);
    std::copy(d1, d1 + 5, p.D1);
    std::copy(d2, d2 + 5, p.D2);
    const sim::StereoExtrinsics e = trueExtrinsics();
    std::copy(e.R_cam2_cam1.val, e.R_cam2_cam1.val + 9, p.R);
    std::copy(e.t_cam2_cam1_cm.val, e.t_cam2_cam1_cm.val + 3, p.t);
    return p;
}

sim::StereoExtrinsics trueExtrinsics() {
    sim::StereoExtrinsics e;
    // The rotation vector is in radians, about 0.0049 or 0.28 degrees in all. The negative x of
    // the translation puts camera 2 to the right of camera 1.
    cv::Rodrigues(cv::Vec3d(0.0021, -0.0043, 0.0012), e.R_cam2_cam1);
    e.t_cam2_cam1_cm = cv::Vec3d(-10.02, 0.041, -0.087);
    return e;
}

// Detected corner j is compared with projected corner j of the same id, so no nearest-point search
// can hide a swapped corner. The record's R and t are not read: the pose must already be that of
// the chosen camera.
CornerErrors cornerErrors(const cv::Mat& view, const HalvoBase::CalibParam& param, int camera,
                          const sim::CameraPose& pose, int side_px, int gap_px, double cmPerPixel) {
    const cv::Ptr<cv::aruco::Dictionary> dictionary =
        cv::aruco::getPredefinedDictionary(cv::aruco::DICT_ARUCO_ORIGINAL);
    const cv::Ptr<cv::aruco::DetectorParameters> parameters =
        cv::aruco::DetectorParameters::create();
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    cv::aruco::detectMarkers(view, dictionary, corners, ids);

    const double* m = camera == 2 ? param.M2 : param.M1;
    const double* d = camera == 2 ? param.D2 : param.D1;
    const cv::Matx33d k(m[0], 0, m[2], 0, m[1], m[3], 0, 0, 1);
    // This header borrows the record's array without copying it, so param must outlive it; the
    // cast is needed only because cv::Mat takes a non-const pointer.
    const cv::Mat dist(1, 5, CV_64F, const_cast<double*>(d));
    const sim::BoardToCamera toCamera = sim::boardToCamera(pose);

    CornerErrors errors;
    double sum = 0, inward = 0, centreSum = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] < 0 || ids[i] >= kMarkersX * kMarkersY)
            continue;
        std::vector<cv::Point2d> expected;
        cv::projectPoints(markerCorners_board_cm(ids[i], side_px, gap_px, cmPerPixel),
                          toCamera.rvec_cam_board, toCamera.t_cam_board_cm, k, dist, expected);
        const cv::Point2d centre = (expected[0] + expected[1] + expected[2] + expected[3]) * 0.25;
        const cv::Point2d found = (cv::Point2d(corners[i][0]) + cv::Point2d(corners[i][1]) +
                                   cv::Point2d(corners[i][2]) + cv::Point2d(corners[i][3])) *
                                  0.25;
        centreSum += cv::norm(found - centre);
        for (int j = 0; j < 4; ++j) {
            const cv::Point2d error = cv::Point2d(corners[i][j]) - expected[j];
            const double e = cv::norm(error);
            const cv::Point2d towardsCentre = centre - expected[j];
            // Projects the error on the unit vector to the centre. With the centre at (50, 50),
            // the expected corner at (0, 0) and an error of (1, 1), this adds 100 / 70.7, about
            // 1.41 px inward.
            inward += error.dot(towardsCentre) / cv::norm(towardsCentre);
            sum += e;
            errors.max_px = std::max(errors.max_px, e);
        }
        ++errors.markers;
    }
    // No markers gives zero errors, which looks like a perfect result, so callers must check the
    // count too.
    errors.mean_px = errors.markers ? sum / (4.0 * errors.markers) : 0;
    errors.meanInward_px = errors.markers ? inward / (4.0 * errors.markers) : 0;
    errors.meanCentre_px = errors.markers ? centreSum / errors.markers : 0;
    return errors;
}

namespace {

// Bilinear read of an 8-bit image at a continuous position (pixel centres at integers); NaN
// outside.
double readAt(const cv::Mat& image, cv::Point2d p) {
    // Both neighbours must exist, so in a 640 px wide image x = 639 already gives NaN. At x = 2.25
    // on a row with 100 in column 2 and 200 in column 3 the result is 125.
    const int x0 = static_cast<int>(std::floor(p.x)), y0 = static_cast<int>(std::floor(p.y));
    if (x0 < 0 || y0 < 0 || x0 + 1 >= image.cols || y0 + 1 >= image.rows)
        return std::numeric_limits<double>::quiet_NaN();
    const double fx = p.x - x0, fy = p.y - y0;
    auto at = [&](int x, int y) { return static_cast<double>(image.at<uchar>(y, x)); };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
           fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

}  // namespace

EdgeErrors edgeErrors(const cv::Mat& view, const HalvoBase::CalibParam& param, int camera,
                      const sim::CameraPose& pose, int side_px, int gap_px, double cmPerPixel,
                      double blackDn, double whiteDn) {
    const double* m = camera == 2 ? param.M2 : param.M1;
    const double* d = camera == 2 ? param.D2 : param.D1;
    const cv::Matx33d k(m[0], 0, m[2], 0, m[1], m[3], 0, 0, 1);
    const cv::Mat dist(1, 5, CV_64F, const_cast<double*>(d));
    const sim::BoardToCamera toCamera = sim::boardToCamera(pose);
    // The black border is a seventh of the marker; stay well inside it and inside the margin.
    const double reach_cm = std::min(side_px / 7.0, gap_px / 2.0) * cmPerPixel * 0.8;

    EdgeErrors errors;
    double sumAbs = 0, sumSigned = 0;
    for (int id = 0; id < kMarkersX * kMarkersY; ++id) {
        const std::vector<cv::Point3d> c = markerCorners_board_cm(id, side_px, gap_px, cmPerPixel);
        const cv::Point3d centre = (c[0] + c[1] + c[2] + c[3]) * 0.25;
        for (int e = 0; e < 4; ++e) {
            const cv::Point3d a = c[e], b = c[(e + 1) % 4];
            for (double f : {0.3, 0.5, 0.7}) {
                const cv::Point3d onEdge = a + (b - a) * f;
                // Removes the part along the edge, leaving the perpendicular. For an edge from (0,
                // 0) to (5, 0) with centre (2.5, 2.5) and f = 0.3, (-1, -2.5) becomes (0, -2.5),
                // which points away from the marker.
                cv::Point3d outward =
                    onEdge - centre - (b - a) * ((onEdge - centre).dot(b - a) / (b - a).dot(b - a));
                outward *= 1.0 / cv::norm(outward);
                const std::vector<cv::Point3d> board = {onEdge - outward * reach_cm, onEdge,
                                                        onEdge + outward * reach_cm};
                std::vector<cv::Point2d> img;
                cv::projectPoints(board, toCamera.rvec_cam_board, toCamera.t_cam_board_cm, k, dist,
                                  img);
                // Between two flat levels the area under the normalised profile puts the edge
                // where a step with that area would be, free of the sampling phase that biases a
                // half-way crossing read from interpolated pixels.
                const double inside = readAt(view, img[0]), outside = readAt(view, img[2]);
                const double span = whiteDn - blackDn;
                // The comparisons are negated so that NaN from a point outside the image is
                // skipped as well. With levels 20 and 220 each end may be off by less than 4.
                if (!(std::abs(inside - blackDn) < 0.02 * span) ||
                    !(std::abs(outside - whiteDn) < 0.02 * span))
                    continue;  // not a clean black-to-white step here (too small, or clipped)
                constexpr int steps = 400;
                double area = 0;
                bool complete = true;
                for (int i = 0; i <= steps && complete; ++i) {
                    const double value =
                        readAt(view, img[0] + (img[2] - img[0]) * (double(i) / steps));
                    complete = !std::isnan(value);
                    area += (i == 0 || i == steps ? 0.5 : 1.0) * (value - blackDn) / span / steps;
                }
                if (!complete)
                    continue;
                // The area is the white share of the profile, so the edge lies at 1 - area from
                // the black end. For an 8 px profile with area 0.45 that is 4.4 px; a projected
                // edge at 4.0 px gives an error of +0.4, outwards.
                const cv::Point2d measured = img[0] + (img[2] - img[0]) * (1 - area);
                const cv::Point2d normal = (img[2] - img[0]) * (1.0 / cv::norm(img[2] - img[0]));
                const double signedError = (measured - img[1]).dot(normal);
                sumAbs += std::abs(signedError);
                sumSigned += signedError;
                errors.max_px = std::max(errors.max_px, std::abs(signedError));
                ++errors.points;
            }
        }
    }
    // Without a measured point the means stay 0, so callers must check the number of points before
    // trusting them.
    if (errors.points) {
        errors.meanAbs_px = sumAbs / errors.points;
        errors.meanSigned_px = sumSigned / errors.points;
    }
    return errors;
}

}  // namespace simtest
