/*
 * Carries out the separate steps of a stereo calibration whose intrinsics stay fixed: converting
 * the stored record, solving the pose between the cameras, rectifying, measuring the epipolar
 * error, building the remap tables and saving. The functions share no mutable state; each takes
 * the results of earlier ones as arguments. The pose must therefore be solved before rectifyPair,
 * whose result both measureEpipolar and buildRemapTables need. The writer receives pointers to all
 * these results, which must stay alive until it returns.
 */
#include "calibsteps.h"

#include "enginefiles.h"
#include "resultfiles/resultkeys.h"
#include "safewrite/safewrite.h"

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <new>

StereoIntrinsics intrinsicsOf(const HalvoBase::CalibParam& param) {
    // The stored order is fx, fy, cx, cy. Values 800, 810, 640, 360 give the rows 800 0 640, 0 810
    // 360 and 0 0 1.
    const auto camera = [](const double pinhole[4]) {
        return cv::Mat(cv::Matx33d(pinhole[0], 0, pinhole[2], 0, pinhole[1], pinhole[3], 0, 0, 1));
    };
    StereoIntrinsics in;
    in.K1 = camera(param.M1);
    in.K2 = camera(param.M2);
    // The inner Mat only wraps the record's own array; clone() gives the result its own memory, so
    // it may outlive the record. The const_cast is there because the constructor takes a non-const
    // pointer, and nothing is written through it.
    in.D1 = cv::Mat(1, 5, CV_64F, const_cast<double*>(param.D1)).clone();
    in.D2 = cv::Mat(1, 5, CV_64F, const_cast<double*>(param.D2)).clone();
    // cv::Size takes the width first, so columns come before rows.
    in.srcSize = cv::Size(param.srcCols, param.srcRows);
    in.dstSize = cv::Size(param.dstCols, param.dstRows);
    return in;
}

StereoExtrinsics solveExtrinsics(const StereoIntrinsics& in, const PointLists3f& objectPoints,
                                 const PointLists2f& imagePoints1,
                                 const PointLists2f& imagePoints2) {
    StereoExtrinsics ex;
    // stereoCalibrate takes these as input and output arguments, and copying a cv::Mat shares its
    // pixels even from a const struct. Deep copies keep the caller's intrinsics out of its reach.
    cv::Mat k1 = in.K1.clone(), d1 = in.D1.clone(), k2 = in.K2.clone(), d2 = in.D2.clone();
    // With the intrinsics fixed, only the pose of camera 2 relative to camera 1 and the board pose
    // of each view are solved. The return value is the overall RMS reprojection error in pixels;
    // errReprEach holds one row per view with a column for each camera.
    ex.errReprAll = cv::stereoCalibrate(
        objectPoints, imagePoints1, imagePoints2, k1, d1, k2, d2, in.srcSize, ex.R, ex.T, ex.E,
        ex.F, ex.errReprEach, cv::CALIB_FIX_INTRINSIC,
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-5));
    return ex;
}

StereoRectification rectifyPair(const StereoIntrinsics& in, const StereoExtrinsics& ex) {
    StereoRectification rect;
    // The zero-disparity flag gives both rectified views the same principal point. The 0 after it
    // is the scaling parameter alpha, which zooms until only valid pixels remain, at the cost of
    // cropping some of the raw image.
    cv::stereoRectify(in.K1, in.D1, in.K2, in.D2, in.srcSize, ex.R, ex.T, rect.R1, rect.R2, rect.P1,
                      rect.P2, rect.Q, cv::CALIB_ZERO_DISPARITY, 0, in.dstSize, &rect.validRect1,
                      &rect.validRect2);
    return rect;
}

namespace {
// The library's default of five fixed-point steps leaves hundredths of a pixel of error near the
// edges of a wide lens, as much as the epipolar error being measured; these steps converge.
const cv::TermCriteria kUndistortion(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-8);
}  // namespace

// Maps the corners of both cameras into the rectified images and compares them pairwise. In a
// horizontally rectified pair matching points share a row, so the y difference is the epipolar
// error and the x difference the disparity. The per-view tables hold the mean in column 0 and the
// standard deviation in column 1.
EpipolarFigures measureEpipolar(const StereoIntrinsics& in, const StereoRectification& rect,
                                const PointLists2f& imagePoints1,
                                const PointLists2f& imagePoints2) {
    EpipolarFigures fig;
    const size_t views = imagePoints1.size();
    fig.errXEach = cv::Mat::zeros(static_cast<int>(views), 2, CV_64F);
    fig.errYEach = cv::Mat::zeros(static_cast<int>(views), 2, CV_64F);
    std::vector<cv::Point2f> all;
    for (size_t i = 0; i < views; ++i) {
        std::vector<cv::Point2f> rect1, rect2, errors;
        cv::undistortPoints(imagePoints1[i], rect1, in.K1, in.D1, rect.R1, rect.P1, kUndistortion);
        cv::undistortPoints(imagePoints2[i], rect2, in.K2, in.D2, rect.R2, rect.P2, kUndistortion);
        for (size_t j = 0; j < rect1.size() && j < rect2.size(); ++j) {
            // Absolute values keep opposite errors from cancelling: -0.4 and 0.4 average to 0.4,
            // not 0.
            errors.emplace_back(std::abs(rect1[j].x - rect2[j].x),
                                std::abs(rect1[j].y - rect2[j].y));
        }
        cv::Scalar mean, deviation;
        cv::meanStdDev(errors, mean, deviation);
        const int row = static_cast<int>(i);
        fig.errXEach.at<double>(row, 0) = mean[0];
        fig.errXEach.at<double>(row, 1) = deviation[0];
        fig.errYEach.at<double>(row, 0) = mean[1];
        fig.errYEach.at<double>(row, 1) = deviation[1];
        // Must come before the moves below, which leave errors empty.
        all.insert(all.end(), errors.begin(), errors.end());
        fig.rectPoints1.push_back(std::move(rect1));
        fig.rectPoints2.push_back(std::move(rect2));
        fig.errors.push_back(std::move(errors));
    }
    cv::Scalar mean, deviation;
    // Taken over all corners together, so views with more corners weigh more: 4 corners at 0.1 and
    // 12 at 0.3 give 0.25, not 0.2.
    cv::meanStdDev(all, mean, deviation);
    fig.errXAll = (cv::Mat_<double>(1, 2) << mean[0], deviation[0]);
    fig.errYAll = (cv::Mat_<double>(1, 2) << mean[1], deviation[1]);
    return fig;
}

// The tables have the size of the rectified image, and each entry holds the raw image position to
// sample for that pixel, as cv::remap expects.
RemapTables buildRemapTables(const StereoIntrinsics& in, const StereoRectification& rect) {
    RemapTables maps;
    cv::initUndistortRectifyMap(in.K1, in.D1, rect.R1, rect.P1, in.dstSize, CV_32FC1, maps.mapx1,
                                maps.mapy1);
    cv::initUndistortRectifyMap(in.K2, in.D2, rect.R2, rect.P2, in.dstSize, CV_32FC1, maps.mapx2,
                                maps.mapy2);
    return maps;
}

// Returns the three Euler angles in degrees. The two factor matrices are required outputs of the
// call and are dropped.
cv::Vec3d eulerOf(const cv::Mat& rotation) {
    cv::Mat upper, ortho;
    return cv::RQDecomp3x3(rotation, upper, ortho);
}

namespace {

// Every pointer in the content is dereferenced unchecked, so all must be set. M1 and M2 are
// written as full 3 x 3 matrices, unlike the four pinhole values of the stored record.
void writeContent(cv::FileStorage& fs, const CalibResultFile& c) {
    const HalvoBase::CalibParam& p = *c.stored;
    const StereoExtrinsics& ex = *c.extrinsics;
    const StereoRectification& rect = *c.rectification;
    const EpipolarFigures& epi = *c.epipolar;
    const RemapTables& maps = *c.maps;
    namespace key = HalvoBase::resultkey;
    fs << key::srcRows << p.srcRows << key::srcCols << p.srcCols << key::dstRows << p.dstRows
       << key::dstCols << p.dstCols;
    fs << key::M1 << c.intrinsics->K1 << key::M2 << c.intrinsics->K2;
    fs << key::D1 << c.intrinsics->D1 << key::D2 << c.intrinsics->D2;
    fs << key::R << ex.R << key::t << ex.T;
    fs << key::R1 << rect.R1 << key::R2 << rect.R2 << key::P1 << rect.P1 << key::P2 << rect.P2;
    fs << key::eulerR << eulerOf(ex.R) << key::eulerR1 << eulerOf(rect.R1) << key::eulerR2
       << eulerOf(rect.R2);
    fs << key::E << ex.E << key::F << ex.F << key::Q << rect.Q;
    fs << key::validRect1 << rect.validRect1 << key::validRect2 << rect.validRect2;
    fs << key::errReprAll << ex.errReprAll << key::errReprEach << ex.errReprEach;
    fs << key::errXEpiAll << epi.errXAll << key::errXEpiEach << epi.errXEach;
    fs << key::errYEpiAll << epi.errYAll << key::errYEpiEach << epi.errYEach;
    fs << key::point2D1 << *c.imagePoints1 << key::point2D2 << *c.imagePoints2 << key::point3D
       << *c.objectPoints;
    fs << key::rectPoint2D1 << epi.rectPoints1 << key::rectPoint2D2 << epi.rectPoints2
       << key::epilineError << epi.errors;
    fs << key::mapx1 << maps.mapx1 << key::mapy1 << maps.mapy1 << key::mapx2 << maps.mapx2
       << key::mapy2 << maps.mapy2;
}

}  // namespace

// Returns an empty string on success, otherwise the reason for the failure.
std::string writeCalibResultFile(const std::string& path, const CalibResultFile& content) {
    // The vision library opens a file by name, following whatever link is there; so the file is
    // laid out in memory and written through safewrite, which opens only a name it creates.
    std::string text;
    try {
        // In memory mode the name opens no file; it only indicates the format.
        cv::FileStorage fs(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY |
                                       cv::FileStorage::FORMAT_YAML);
        if (!fs.isOpened())
            return "cannot lay out the result for " + path;
        writeContent(fs, content);
        // Closes the storage and hands over its text, so nothing can be added after this.
        text = fs.releaseAndGetString();
    } catch (const cv::Exception& e) {
        return errorText(e);
    } catch (const std::bad_alloc&) {
        return "no memory to lay out the result for " + path;
    }
    std::string why;
    if (!safewrite::replaceFile(path, text.data(), text.size(), &why))
        return "cannot write the result into " + path + ": " + why;
    return {};
}
