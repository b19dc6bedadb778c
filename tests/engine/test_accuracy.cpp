// What the tool exists for: rigs of known truth, rendered at the engine's own 24 target poses
// with blur and noise, through the whole offline pipeline, must come back with their true
// rotation and baseline. Each set is calibrated with the detector's corners and with each
// refinement, so that they can be compared on the same pictures.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "enginetest.h"

using namespace enginetest;

namespace {

struct Figures {
    double rotationDeg = 0, baselinePercent = 0, reprojectionPx = 0, epipolarYPx = 0;
};

// Bounds of each figure, worst case over the sets below, with the worst measured in the comment.
struct Bounds {
    CornerRefinement refinement;
    Figures worst;
};
// The detector's corners sit about 0.7 px from the true ones; 24 views average most of that out
// of the extrinsics but not out of the pixel figures. Measured: rotation 0.0240 deg, baseline
// 0.120 %, reprojection 0.751 px, epipolar y 0.433 px.
constexpr Bounds kAsDetected{CornerRefinement::None, {0.032, 0.16, 0.85, 0.5}};
// Refined corners keep about 0.25 px of the blur's rounding of each corner, the same in every
// view, which leaves the extrinsics nearly untouched. Measured: rotation 0.00252 deg, baseline
// 0.0483 %, reprojection 0.285 px, epipolar y 0.073 px.
constexpr Bounds kRefined{CornerRefinement::Subpix, {0.0035, 0.065, 0.33, 0.09}};
// Corners from the marker's edges: hundreds of pixels per edge instead of a few dozen per window,
// and straight past the blur's rounding of the corners; the markers the picture cuts off are
// removed. Measured: rotation 0.00070 deg, baseline 0.0070 %, reprojection 0.029 px, epipolar y
// 0.022 px.
constexpr Bounds kByEdges{CornerRefinement::Edges, {0.0012, 0.012, 0.04, 0.028}};
constexpr const Bounds* kAllBounds[] = {&kAsDetected, &kRefined, &kByEdges};

// A rendered set: the rig, and the camera's blur and noise with the seed of the first view.
struct Case {
    const char* name;
    double baselineCm;
    cv::Vec3d trueRotation;  // Rodrigues vector, camera 1 to camera 2
    double focalScale;       // of the front rig's lenses: a narrower or a wider view
    double blurPx, noiseDn;
    uint64_t seed;
};
const Case kCases[] = {
    {"front10", 10.0, {0.0021, -0.0043, 0.0016}, 1.0, 0.8, 2.0, 100},
    {"front10sharp", 10.0, {0.0021, -0.0043, 0.0016}, 1.0, 0.5, 1.5, 300},
    {"narrow6", 6.0, {-0.0035, 0.0052, 0.0024}, 1.25, 0.8, 2.0, 500},
    {"base12", 12.0, {0.0042, 0.0018, -0.0031}, 1.0, 0.8, 2.0, 700},
};

Rig rigOf(const Case& c) {
    Rig rig = frontRig(c.baselineCm);
    for (double* m : {rig.record.M1, rig.record.M2}) {
        m[0] *= c.focalScale;
        m[1] *= c.focalScale;
    }
    cv::Rodrigues(c.trueRotation, rig.truth.R_cam2_cam1);
    return rig;
}

// The angle of a rotation from its skew-symmetric part, exact for the small angles compared here
// (the rotation-vector conversion rounds angles below about 0.0006 degrees to zero).
double smallAngleDeg(const cv::Matx33d& r) {
    const cv::Vec3d axis(r(2, 1) - r(1, 2), r(0, 2) - r(2, 0), r(1, 0) - r(0, 1));
    return std::asin(std::min(1.0, cv::norm(axis) / 2)) * 180 / CV_PI;
}

Figures figuresOf(const std::string& resultPath, const Rig& rig) {
    Figures f;
    cv::FileStorage fs(resultPath, cv::FileStorage::READ);
    if (!fs.isOpened())
        return {1e9, 1e9, 1e9, 1e9};
    cv::Mat r, t, epiY;
    fs["R"] >> r;
    fs["t"] >> t;
    fs["errYEpiAll"] >> epiY;
    const cv::Vec3d tTrue = rig.truth.t_cam2_cam1_cm;
    f.rotationDeg = smallAngleDeg(cv::Matx33d(r) * rig.truth.R_cam2_cam1.t());
    f.baselinePercent = cv::norm(cv::Vec3d(t) - tTrue) / cv::norm(tTrue) * 100;
    f.reprojectionPx = static_cast<double>(fs["errReprAll"]);
    f.epipolarYPx = epiY.at<double>(0);
    return f;
}

// TestOff over `folder` with the corner refinement chosen through its environment variable.
int testOffWith(CornerRefinement refinement, const std::string& folder) {
    setenv("OCU_CORNER_REFINEMENT", std::string(cornerRefinementWord(refinement)).c_str(), 1);
    const int result = testOffOnTestBoard(folder, 1);
    unsetenv("OCU_CORNER_REFINEMENT");
    return result;
}

}  // namespace

TEST(Accuracy, RecoversTheTrueExtrinsicsFromRenderedTargets) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ScratchDir dir("accuracy");
    Figures worst[std::size(kAllBounds)];
    std::printf("%-14s %-7s %10s %10s %10s %10s\n", "set", "corners", "rot deg", "base %", "RMS px",
                "epi y px");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.path() + "/" + c.name;
        std::filesystem::create_directories(folder);
        const Rig rig = rigOf(c);
        writeRecord(folder + "/frontCalib.dat", rig.record);
        {
            HalvoCalibRt engine;  // the poses the driver's engine will compute
            initOnTestBoard(engine, folder, rig.record);
            PairCamera camera(engine, rig, 3);
            const std::vector<sim::CameraPose> views = targetViews(engine, rig);
            for (size_t i = 0; i < views.size(); ++i) {
                const cv::Mat pair = camera.shoot(views[i], c.seed + i, c.blurPx, c.noiseDn);
                cv::imwrite(fmt::format("{}/halvobase_robotvision_src_{}.png", folder, i + 1),
                            pair);
            }
        }
        for (size_t i = 0; i < std::size(kAllBounds); ++i) {
            const Bounds* b = kAllBounds[i];
            const std::string word(cornerRefinementWord(b->refinement));
            ASSERT_EQ(testOffWith(b->refinement, folder), 0) << word;
            const std::string kept = folder + "/reproResult_" + word + ".yml";
            std::filesystem::rename(folder + "/reproResult.yml", kept);
            cv::FileStorage fs(kept, cv::FileStorage::READ);
            cv::Mat each;
            fs["errReprEach"] >> each;
            EXPECT_EQ(each.rows, 24) << word;
            const Figures f = figuresOf(kept, rig);
            std::printf("%-14s %-7s %10.5f %10.4f %10.3f %10.3f\n", c.name, word.c_str(),
                        f.rotationDeg, f.baselinePercent, f.reprojectionPx, f.epipolarYPx);
            Figures& w = worst[i];
            w.rotationDeg = std::max(w.rotationDeg, f.rotationDeg);
            w.baselinePercent = std::max(w.baselinePercent, f.baselinePercent);
            w.reprojectionPx = std::max(w.reprojectionPx, f.reprojectionPx);
            w.epipolarYPx = std::max(w.epipolarYPx, f.epipolarYPx);
            EXPECT_LT(f.rotationDeg, b->worst.rotationDeg) << word;
            EXPECT_LT(f.baselinePercent, b->worst.baselinePercent) << word;
            EXPECT_LT(f.reprojectionPx, b->worst.reprojectionPx) << word;
            EXPECT_LT(f.epipolarYPx, b->worst.epipolarYPx) << word;
        }
    }
    for (size_t i = 0; i < std::size(kAllBounds); ++i) {
        const Bounds* b = kAllBounds[i];
        const Figures& w = worst[i];
        const std::string word(cornerRefinementWord(b->refinement));
        std::printf("%-14s %-7s %10.5f %10.4f %10.3f %10.3f\n", "worst", word.c_str(),
                    w.rotationDeg, w.baselinePercent, w.reprojectionPx, w.epipolarYPx);
        RecordProperty("rotationErrorDeg_" + word, std::to_string(w.rotationDeg));
        RecordProperty("baselineErrorPercent_" + word, std::to_string(w.baselinePercent));
        RecordProperty("reprojectionRmsPx_" + word, std::to_string(w.reprojectionPx));
        RecordProperty("epipolarYMeanPx_" + word, std::to_string(w.epipolarYPx));
    }
}
