// The verdict's predicted depth error against what the calibration really gets wrong, on runs
// against ocusim, whose truth is known: for each run folder, the result file's R, t against the
// truth file's, the error each makes at 1, 2, 5 and 10 m (on the rectified optical axis and at
// the worst corner) beside the 1 sigma the verdict predicted from the same points. One run is one
// draw: the actual error should mostly stay within 2 sigma, and be of the same size.
//
// bench_depth_truth RUN SENSOR [RUN SENSOR ...]
//   RUN     a folder with truth.yml (ocusim --truth) and temp_calidata/reproResult.yml (Ocutool
//           --calibrate SENSOR against that ocusim)
//   SENSOR  the sensor word (front, rear, bottom, right, left, top)
#include <opencv2/calib3d.hpp>

#include <cmath>
#include <cstdio>
#include <string>

#include "ocuquality/depth_error.h"
#include "ocuquality/quality_figures.h"
#include "ocuquality/stereo_bundle.h"

namespace {

bool readRun(const std::string& folder, const std::string& sensor, ocuquality::QualityInputs& in,
             cv::Matx33d& trueR, cv::Vec3d& trueT) {
    try {
        cv::FileStorage result(folder + "/temp_calidata/reproResult.yml", cv::FileStorage::READ);
        cv::FileStorage truth(folder + "/truth.yml", cv::FileStorage::READ);
        if (!result.isOpened() || !truth.isOpened())
            return false;
        int srcCols = 0, srcRows = 0, dstCols = 0, dstRows = 0;
        result["srcCols"] >> srcCols;
        result["srcRows"] >> srcRows;
        result["dstCols"] >> dstCols;
        result["dstRows"] >> dstRows;
        in.imageSize = cv::Size(srcCols, srcRows);
        in.rectifiedSize = cv::Size(dstCols, dstRows);
        result["M1"] >> in.K1;
        result["M2"] >> in.K2;
        result["D1"] >> in.D1;
        result["D2"] >> in.D2;
        result["R"] >> in.R;
        result["t"] >> in.T;
        result["R1"] >> in.R1;
        result["R2"] >> in.R2;
        result["P1"] >> in.P1;
        result["P2"] >> in.P2;
        result["errReprEach"] >> in.errReprEach;
        result["errReprAll"] >> in.errReprAll;
        result["point2D1"] >> in.imagePoints1;
        result["point2D2"] >> in.imagePoints2;
        result["point3D"] >> in.objectPoints;
        in.beforeR = cv::Matx33d(in.R);
        in.beforeT = cv::Vec3d(in.T.reshape(1, 3));
        cv::Mat R, t;
        truth[sensor]["R"] >> R;
        truth[sensor]["t"] >> t;
        if (R.empty() || t.empty())
            return false;
        trueR = cv::Matx33d(R);
        trueT = cv::Vec3d(t.reshape(1, 3));
        return true;
    } catch (const cv::Exception&) {
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: bench_depth_truth RUN SENSOR [RUN SENSOR ...]\n");
        return 2;
    }
    std::printf(
        "| Sensor | range | predicted 1 sigma, axis / corner | actual error, axis / corner |"
        " actual / sigma |\n|---|---|---|---|---|\n");
    int within2 = 0, points = 0;
    for (int a = 1; a + 1 < argc; a += 2) {
        const std::string folder = argv[a], sensor = argv[a + 1];
        ocuquality::QualityInputs in;
        cv::Matx33d trueR;
        cv::Vec3d trueT;
        if (!readRun(folder, sensor, in, trueR, trueT)) {
            std::fprintf(stderr, "bench_depth_truth: cannot read %s for %s\n", folder.c_str(),
                         sensor.c_str());
            return 1;
        }
        ocuquality::QualityFigures figures;
        std::string why;
        if (!ocuquality::measureQuality(in, 0, figures, why) || !figures.checks.depth.measured) {
            std::fprintf(stderr, "bench_depth_truth: %s: %s\n", folder.c_str(), why.c_str());
            return 1;
        }
        // The truth sees the points; the calibration measures them: its error about the truth.
        ocuquality::QualityInputs truthSees = in;
        const cv::Vec3d omega = ocuquality::rotationOmega(cv::Matx33d(in.R), trueR);
        const cv::Vec3d dt = cv::Vec3d(in.T.reshape(1, 3)) - trueT;
        truthSees.R = cv::Mat(trueR).clone();
        truthSees.T = cv::Mat(trueT).clone();
        const cv::Vec6d d(omega[0], omega[1], omega[2], dt[0], dt[1], dt[2]);
        ocuquality::DepthError actual;
        ocuquality::depthErrorOf(truthSees, d * d.t(), actual);
        const ocuquality::DepthError& predicted = figures.checks.depth;
        const ocuquality::ExtrinsicsUncertainty& u = figures.checks.uncertainty;
        std::fprintf(stderr,
                     "%s: rotation error %+.4f %+.4f %+.4f deg (sigma %.4f %.4f %.4f), "
                     "translation error %+.3f %+.3f %+.3f mm (sigma %.3f %.3f %.3f)\n",
                     sensor.c_str(), omega[0] * 180 / CV_PI, omega[1] * 180 / CV_PI,
                     omega[2] * 180 / CV_PI, u.rotationSigmaDeg[0], u.rotationSigmaDeg[1],
                     u.rotationSigmaDeg[2], dt[0] * 10, dt[1] * 10, dt[2] * 10,
                     u.translationSigmaMm[0], u.translationSigmaMm[1], u.translationSigmaMm[2]);
        for (size_t r = 0; r < predicted.ranges.size() && r < actual.ranges.size(); ++r) {
            const ocuquality::DepthAtRange &p = predicted.ranges[r], &x = actual.ranges[r];
            const double axisRatio = x.axisMm / p.axisMm, cornerRatio = x.cornerMm / p.cornerMm;
            within2 += (axisRatio <= 2) + (cornerRatio <= 2);
            points += 2;
            std::printf("| %s | %.0f m | %.1f mm / %.1f mm | %.1f mm / %.1f mm | %.2f / %.2f |\n",
                        sensor.c_str(), p.rangeM, p.axisMm, p.cornerMm, x.axisMm, x.cornerMm,
                        axisRatio, cornerRatio);
        }
    }
    std::printf("\nactual error within 2 predicted sigma: %d of %d\n", within2, points);
    return 0;
}
