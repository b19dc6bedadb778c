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
#include <regex>
#include <set>
#include <string>

#include "accuracyrigs.h"
#include "enginetest.h"
#include "sim_render/rig_pose.h"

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
// removed. Measured: rotation 0.00075 deg, baseline 0.0079 %, reprojection 0.026 px, epipolar y
// 0.018 px.
constexpr Bounds kByEdges{CornerRefinement::Edges, {0.0012, 0.012, 0.03, 0.021}};
constexpr const Bounds* kAllBounds[] = {&kAsDetected, &kRefined, &kByEdges};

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
    f.rotationDeg = sim::rotationAngleDeg(cv::Matx33d(r) * rig.truth.R_cam2_cam1.t());
    f.baselinePercent = cv::norm(cv::Vec3d(t) - tTrue) / cv::norm(tTrue) * 100;
    f.reprojectionPx = static_cast<double>(fs["errReprAll"]);
    f.epipolarYPx = epiY.at<double>(0);
    return f;
}

// What a run's report.json says of its corners: the method, the markers it counts as cut off by
// the picture, and the distinct markers (pose and id) its list of removals gives that reason.
struct CornerReport {
    std::string method;
    int markersCutOff = -1;
    size_t cutOffListed = 0;
};

CornerReport cornerReportOf(const std::string& path) {
    CornerReport r;
    const std::string text = readText(path);
    std::smatch m;
    if (std::regex_search(text, m,
                          std::regex(R"re("corner_refinement": \{"method": "(\w+)", )re"
                                     R"re("corners_refined": \d+, "corners_unrefined": \d+, )re"
                                     R"re("markers_cut_off": (\d+)\})re"))) {
        r.method = m[1];
        r.markersCutOff = std::stoi(m[2]);
    }
    std::set<std::pair<int, int>> cut;
    const std::regex listed(
        R"re(\{"pose": (\d+), "camera": \d, "id": (\d+), [^}]*"reason": "cut off by the picture's border"\})re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), listed);
         it != std::sregex_iterator(); ++it)
        cut.insert({std::stoi((*it)[1]), std::stoi((*it)[2])});
    r.cutOffListed = cut.size();
    return r;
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
    for (const AccuracySet& c : accuracySets()) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.path() + "/" + c.name;
        std::filesystem::create_directories(folder);
        const Rig rig = rigOf(c.rig);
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
            // The report names the method, and lists each marker cut off by the picture.
            const CornerReport corners = cornerReportOf(folder + "/report.json");
            EXPECT_EQ(corners.method, word);
            EXPECT_EQ(corners.cutOffListed, static_cast<size_t>(corners.markersCutOff)) << word;
            if (b->refinement == CornerRefinement::Edges && std::string(c.name) == "narrow6") {
                EXPECT_GT(corners.markersCutOff, 0);  // the bottom of the picture cuts some off
            }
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
