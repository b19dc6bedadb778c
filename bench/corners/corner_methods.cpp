// The corner pipelines side by side on rendered rigs of known truth: each rig's 24 target views
// are rendered once, the engine keeps them with the detector's corners, and every pipeline
// refines those same kept views before the same stereo solve with the stored intrinsics:
// - none: the detector's corners;
// - subpix: the engine's window refinement, each marker's window fitted to the board's gap;
// - fixed7: the vision library's cornerSubPix with a fixed 7 x 7 window, as a hand-written
//   pipeline would call it;
// - apriltag: the vision library's own edge-fitting refinement, its detector run again on each
//   kept view with that corner method (a marker it does not find keeps the detector's corners);
// - edges: the engine's edge refinement, lines fitted in undistorted coordinates.
// Printed per rig and pipeline: rotation error against the truth (deg), baseline error (%),
// reprojection RMS (px), epipolar mean (px), the refinement's time per pair (ms), the corners a
// pipeline left as detected (unref) and the markers it removed as cut off by the picture (cut);
// then the worst over the rigs beside the goals for edges.
//
// The first row of each rig, truth, solves from the true projections of the same corners: the
// floor of the solve itself (zero), against which err px, each pipeline's mean distance from
// those projections, is measured.
//
// --samples N renders every pixel from N x N samples instead of the accuracy test's 3 x 3.
// --jitter K moves every target view by up to 0.02 cm on each axis (seeded by K), which moves the
// edges in the pictures by fractions of a pixel. What the pixel grid and the rendering leave in
// the corners is fixed by where the edges fall, the same for every noise seed: it takes other
// jitters, not other seeds, to see how much of a figure is the luck of that draw.
//
// --draws N repeats every rig at jitters K, K + 1, ..., K + N - 1 and prints each pipeline's
// rotation error over the draws (mean, worst) and in how many draws another pipeline beats edges.
//
//   corner_methods [--noise DN] [--seed OFFSET] [--samples N] [--jitter K] [--draws N]
//                  [rig name ...]    (all rigs without one)
#include <fmt/format.h>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "accuracyrigs.h"
#include "bench_support.h"
#include "calibsteps.h"
#include "cornersubpix.h"
#include "edgecorners.h"
#include "enginetest.h"
#include "sim_render/rig_pose.h"

using namespace enginetest;
using benchsupport::Clock;
using benchsupport::millis;

namespace {

// A rendered set and the screen's contrast as the camera records it.
struct Case {
    AccuracySet set;
    double gain, offsetDn;
};

// The accuracy test's four sets first (the same rigs, seeds and rendering), then rigs of other
// baselines, focal lengths, blur, noise and contrast.
std::vector<Case> cases() {
    std::vector<Case> all;
    for (const AccuracySet& s : accuracySets())
        all.push_back({s, 1, 0});
    all.push_back(
        {{"dim8", {"dim8", 8.0, {0.0013, 0.0037, -0.0022}, 1.0}, 0.6, 2.0, 900}, 0.6, 40});
    all.push_back(
        {{"wide15", {"wide15", 15.0, {-0.0028, -0.0019, 0.0041}, 0.9}, 0.7, 1.5, 1100}, 1, 0});
    all.push_back(
        {{"tele4", {"tele4", 4.0, {0.0031, -0.0026, -0.0012}, 1.5}, 0.9, 2.5, 1300}, 1, 0});
    return all;
}

const char* const kPipelines[] = {"truth", "none", "subpix", "fixed7", "apriltag", "edges"};
constexpr int kPipelineCount = 6;

struct Figures {
    double rotationDeg = 0, baselinePercent = 0, rmsPx = 0, epipolarPx = 0, msPerPair = 0;
    double cornerErrorPx = 0;  // mean distance from the true projections
    int unrefined = 0;
    int removed = 0;  // markers
};

using Markers = std::vector<std::vector<cv::Point2f>>;

// A kept pair: both grey views and, per marker both views show (camera 1's order, as the engine
// keeps them), its id.
struct Kept {
    cv::Mat grey1, grey2;
    std::vector<int> ids;
    sim::CameraPose cam1;  // the true pose the pair was rendered from
};

void detect(const HalvoCalibRt& engine, const cv::Mat& grey,
            const cv::Ptr<cv::aruco::DetectorParameters>& params, Markers& corners,
            std::vector<int>& ids) {
    Markers rejected;
    cv::aruco::detectMarkers(grey, engine.dictionary, corners, ids, params, rejected);
    cv::aruco::refineDetectedMarkers(grey, engine.board, corners, ids, rejected, cv::noArray(),
                                     cv::noArray(), 10.f, 3.f, true, cv::noArray(),
                                     cv::aruco::DetectorParameters::create());
}

// The ids of the markers the engine kept, from their object points (board-centred, y down): a
// detection run again would also find the markers the engine's view check dropped. -1 for four
// points that are not one of the board's markers.
std::vector<int> keptIds(const HalvoCalibRt& engine, const std::vector<cv::Point3f>& objects) {
    std::vector<int> ids;
    const double pitch = engine.cmMarkerSide + engine.cmMarkerGap;
    for (size_t first = 0; first + 4 <= objects.size(); first += 4) {
        float left = objects[first].x, top = objects[first].y;
        for (size_t k = first + 1; k < first + 4; ++k) {
            left = std::min(left, objects[k].x);
            top = std::min(top, objects[k].y);
        }
        const long col = std::lround((left + engine.cmCenterX) / pitch);
        const long row = std::lround((top + engine.cmCenterY) / pitch);
        const bool onBoard = col >= 0 && row >= 0 && col < engine.markersX && row < engine.markersY;
        ids.push_back(onBoard ? engine.firstMarker + static_cast<int>(row * engine.markersX + col)
                              : -1);
    }
    return ids;
}

// The AprilTag method's corners of `ids` on one view; markers it misses keep `points`'.
int aprilTagCorners(const HalvoCalibRt& engine, const cv::Mat& grey, const std::vector<int>& ids,
                    std::vector<cv::Point2f>& points) {
    cv::Ptr<cv::aruco::DetectorParameters> params = cv::aruco::DetectorParameters::create();
    *params = *engine.detectorParams;
    params->cornerRefinementMethod = cv::aruco::CORNER_REFINE_APRILTAG;
    Markers corners;
    std::vector<int> found;
    detect(engine, grey, params, corners, found);
    int missed = 0;
    for (size_t m = 0; m < ids.size(); ++m) {
        const auto at = std::find(found.begin(), found.end(), ids[m]);
        if (at == found.end()) {
            missed += 4;
            continue;
        }
        const std::vector<cv::Point2f>& c = corners[at - found.begin()];
        std::copy(c.begin(), c.end(), points.begin() + 4 * m);
    }
    return missed;
}

CameraLens lensOf(const double m[4], const double d[5]) {
    CameraLens lens{m[0], m[1], m[2], m[3], {}};
    std::copy(d, d + 5, lens.distortion.begin());
    return lens;
}

MarkerProportions proportionsOf(const HalvoCalibRt& engine) {
    return {static_cast<double>(engine.cmMarkerGap) / engine.cmMarkerSide,
            1.0 / (engine.dictionary->markerSize + 2)};
}

// Where the pair's cameras really see the kept corners: the object points projected from the
// true poses with the stored (= rendering) intrinsics.
void trueCorners(const Rig& rig, const Kept& k, const std::vector<cv::Point3f>& objects,
                 std::vector<cv::Point2f>& points1, std::vector<cv::Point2f>& points2) {
    const StereoIntrinsics in = intrinsicsOf(rig.record);
    const sim::BoardToCamera b1 = sim::boardToCamera(k.cam1);
    const sim::BoardToCamera b2 = sim::boardToCamera(sim::cam2PoseOf(k.cam1, rig.truth));
    cv::projectPoints(objects, b1.rvec_cam_board, b1.t_cam_board_cm, in.K1, in.D1, points1);
    cv::projectPoints(objects, b2.rvec_cam_board, b2.t_cam_board_cm, in.K2, in.D2, points2);
}

Figures runPipeline(int pipeline, const HalvoCalibRt& engine, const Rig& rig,
                    const std::vector<Kept>& kept) {
    Figures f;
    PointLists2f points1 = engine.imagePoints1, points2 = engine.imagePoints2;
    PointLists3f objects = engine.objectPoints;
    const MarkerProportions board = proportionsOf(engine);
    const CameraLens lens1 = lensOf(rig.record.M1, rig.record.D1);
    const CameraLens lens2 = lensOf(rig.record.M2, rig.record.D2);
    const auto start = Clock::now();
    for (size_t i = 0; i < kept.size(); ++i) {
        switch (pipeline) {
            case 0:
                trueCorners(rig, kept[i], objects[i], points1[i], points2[i]);
                break;
            case 2: {
                std::vector<ViewCorners> views{{kept[i].grey1, &points1[i], {}},
                                               {kept[i].grey2, &points2[i], {}}};
                refineMarkerCorners(views, board);
                for (const ViewCorners& v : views)
                    f.unrefined += 4 * v.outcome.markersTooSmall + v.outcome.cornersUnrefined;
                break;
            }
            case 3: {
                const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30,
                                                0.01);
                cv::cornerSubPix(kept[i].grey1, points1[i], {3, 3}, {-1, -1}, criteria);
                cv::cornerSubPix(kept[i].grey2, points2[i], {3, 3}, {-1, -1}, criteria);
                break;
            }
            case 4:
                f.unrefined += aprilTagCorners(engine, kept[i].grey1, kept[i].ids, points1[i]);
                f.unrefined += aprilTagCorners(engine, kept[i].grey2, kept[i].ids, points2[i]);
                break;
            case 5: {
                std::vector<EdgeViewCorners> views{{kept[i].grey1, lens1, &points1[i], {}},
                                                   {kept[i].grey2, lens2, &points2[i], {}}};
                refineCornersByEdges(views, board);
                for (const EdgeViewCorners& v : views)
                    f.unrefined += 4 * v.outcome.markersTooSmall + v.outcome.cornersUnrefined();
                // As the engine does: the markers a picture cuts off go.
                f.removed += static_cast<int>(removeMarkersOffPicture(
                    views[0].outcome, views[1].outcome, points1[i], points2[i], objects[i]));
                break;
            }
            default:
                break;
        }
    }
    f.msPerPair =
        pipeline == 0 ? 0 : millis(Clock::now() - start) / static_cast<double>(kept.size());
    double errorSum = 0;
    size_t errorCount = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        std::vector<cv::Point2f> true1, true2;
        trueCorners(rig, kept[i], objects[i], true1, true2);
        for (size_t j = 0; j < true1.size(); ++j) {
            errorSum += cv::norm(points1[i][j] - true1[j]) + cv::norm(points2[i][j] - true2[j]);
            errorCount += 2;
        }
    }
    f.cornerErrorPx = errorCount ? errorSum / static_cast<double>(errorCount) : 0;
    const StereoIntrinsics in = intrinsicsOf(rig.record);
    const StereoExtrinsics ex = solveExtrinsics(in, objects, points1, points2);
    const StereoRectification rect = rectifyPair(in, ex);
    const EpipolarFigures epi = measureEpipolar(in, rect, points1, points2);
    const cv::Vec3d tTrue = rig.truth.t_cam2_cam1_cm;
    f.rotationDeg = sim::rotationAngleDeg(cv::Matx33d(ex.R) * rig.truth.R_cam2_cam1.t());
    f.baselinePercent = cv::norm(cv::Vec3d(ex.T) - tTrue) / cv::norm(tTrue) * 100;
    f.rmsPx = ex.errReprAll;
    f.epipolarPx = epi.errYAll.at<double>(0);
    return f;
}

// The command line: rig names, and for experiments the camera noise of every rig replaced and the
// noise seeds moved, so that a figure can be told from the luck of one noise draw.
struct Options {
    std::vector<std::string> rigs;  // all without one
    double noiseDn = -1;            // the rigs' own when negative
    uint64_t seedOffset = 0;
    int samplesPerAxis = 3;  // the accuracy test's rendering
    int jitter = 0;          // none
    int draws = 1;           // jitters jitter, jitter + 1, ... for the rotation over draws
    bool help = false, bad = false;
};

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if ((arg == "--samples" || arg == "--jitter" || arg == "--draws") && i + 1 < argc) {
            const long least = arg == "--jitter" ? 0 : 1;
            const long most = arg == "--samples" ? 8 : arg == "--draws" ? 100 : 1000000;
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < least || value > most)
                o.bad = true;
            else
                (arg == "--samples" ? o.samplesPerAxis
                 : arg == "--draws" ? o.draws
                                    : o.jitter) = static_cast<int>(value);
        } else if ((arg == "--noise" || arg == "--seed") && i + 1 < argc) {
            char* end = nullptr;
            const double value = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(value >= 0 && value <= 1e6)) {
                o.bad = true;
            } else if (arg == "--noise") {
                o.noiseDn = value;
            } else {
                o.seedOffset = static_cast<uint64_t>(value);
            }
        } else if (!arg.empty() && arg[0] == '-') {
            o.bad = true;
        } else {
            o.rigs.push_back(arg);
        }
    }
    return o;
}

bool wanted(const Case& c, const Options& o) {
    return o.rigs.empty() || std::find(o.rigs.begin(), o.rigs.end(), c.set.name) != o.rigs.end();
}

// Renders a rig's target views (moved by `jitter`, none at 0), lets the engine keep them with the
// detector's corners, and keeps both grey views of every pair it kept. False (after saying why on
// stderr) when the views do not make a run.
bool keepViews(const Case& c, const Rig& rig, const Options& options, int jitter,
               const std::string& scratch, HalvoCalibRt& engine, std::vector<Kept>& kept) {
    initOnTestBoard(engine, scratch, rig.record);
    engine.cornerRefinement = CornerRefinement::None;
    PairCamera camera(engine, rig, options.samplesPerAxis);
    std::vector<sim::CameraPose> views = targetViews(engine, rig);
    if (jitter > 0) {
        cv::RNG rng(static_cast<uint64_t>(jitter));
        for (sim::CameraPose& v : views) {
            for (int axis = 0; axis < 3; ++axis)
                v.position_board_cm[axis] += rng.uniform(-0.02, 0.02);
        }
    }
    sim::SensorModel sensor;
    sensor.defocusSigma_px = c.set.blurPx;
    sensor.noiseSigma_dn = c.set.noiseDn;
    if (options.noiseDn >= 0)
        sensor.noiseSigma_dn = options.noiseDn;
    sensor.gain = c.gain;
    sensor.offset_dn = c.offsetDn;
    for (size_t i = 0; i < views.size(); ++i) {
        sensor.noiseSeed = c.set.seed + options.seedOffset + i;
        const cv::Mat pair = camera.shoot(views[i], sensor);
        FrameResult r;
        const int before = engine.curIdx;
        engine.processFrame(pair.clone(), r, false, false);
        if (engine.curIdx == before)
            continue;
        Kept k;
        k.cam1 = views[i];
        cv::cvtColor(pair.colRange(0, rig.record.srcCols), k.grey1, cv::COLOR_BGR2GRAY);
        cv::cvtColor(pair.colRange(rig.record.srcCols, pair.cols), k.grey2, cv::COLOR_BGR2GRAY);
        k.ids = keptIds(engine, engine.objectPoints.back());
        if (4 * k.ids.size() != engine.imagePoints1.back().size() ||
            std::count(k.ids.begin(), k.ids.end(), -1) > 0) {
            std::fprintf(stderr, "%s: view %zu: the engine kept points of no marker\n", c.set.name,
                         i + 1);
            return false;
        }
        kept.push_back(std::move(k));
    }
    if (kept.size() < 12) {
        std::fprintf(stderr, "%s: only %zu views kept\n", c.set.name, kept.size());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    if (options.help || options.bad) {
        std::printf(
            "usage: corner_methods [--noise DN] [--seed OFFSET] [--samples N (1-8)] "
            "[--jitter K] [--draws N] [rig ...]\nrigs:");
        for (const Case& c : cases())
            std::printf(" %s", c.set.name);
        std::printf("\n");
        return options.bad ? 2 : 0;
    }
    ScratchDir dir("corner_methods");
    Figures worst[kPipelineCount];
    bool rotationBest = true;
    // Over the draws: each rig's rotation errors per pipeline, and the draws edges lost.
    std::string drawsTable;
    int drawsRun = 0, drawsLost = 0;
    bool meanBest = true;
    // The engine's set-up prints its target poses; the table is printed after all rigs.
    std::string table = fmt::format(
        "{:<12} {:<9} {:>9} {:>8} {:>7} {:>7} {:>7} {:>8} {:>6} {:>6}\n", "rig", "pipeline",
        "rot deg", "base %", "RMS px", "epi px", "err px", "ms/pair", "unref", "cut");
    int rigs = 0;
    for (const Case& c : cases()) {
        if (!wanted(c, options))
            continue;
        ++rigs;
        const Rig rig = rigOf(c.set.rig);
        HalvoCalibRt engine;
        std::vector<Kept> kept;
        if (!keepViews(c, rig, options, options.jitter, dir.path(), engine, kept))
            return 1;
        Figures f[kPipelineCount];
        for (int p = 0; p < kPipelineCount; ++p) {
            f[p] = runPipeline(p, engine, rig, kept);
            table += fmt::format(
                "{:<12} {:<9} {:9.5f} {:8.4f} {:7.3f} {:7.3f} {:7.3f} {:8.2f} {:6d} {:6d}\n",
                c.set.name, kPipelines[p], f[p].rotationDeg, f[p].baselinePercent, f[p].rmsPx,
                f[p].epipolarPx, f[p].cornerErrorPx, f[p].msPerPair, f[p].unrefined, f[p].removed);
            Figures& w = worst[p];
            w.rotationDeg = std::max(w.rotationDeg, f[p].rotationDeg);
            w.baselinePercent = std::max(w.baselinePercent, f[p].baselinePercent);
            w.rmsPx = std::max(w.rmsPx, f[p].rmsPx);
            w.epipolarPx = std::max(w.epipolarPx, f[p].epipolarPx);
            w.cornerErrorPx = std::max(w.cornerErrorPx, f[p].cornerErrorPx);
            w.msPerPair = std::max(w.msPerPair, f[p].msPerPair);
            w.unrefined = std::max(w.unrefined, f[p].unrefined);
            w.removed = std::max(w.removed, f[p].removed);
        }
        // The true corners are the floor the others are measured against, not a pipeline.
        for (int p = 1; p + 1 < kPipelineCount; ++p) {
            if (f[p].rotationDeg < f[kPipelineCount - 1].rotationDeg) {
                rotationBest = false;
                table += fmt::format("{:<12} {} is more accurate in rotation than edges\n",
                                     c.set.name, kPipelines[p]);
            }
        }
        if (options.draws > 1) {
            std::vector<double> rotations[kPipelineCount];
            for (int p = 1; p < kPipelineCount; ++p)
                rotations[p].push_back(f[p].rotationDeg);
            for (int d = 1; d < options.draws; ++d) {
                HalvoCalibRt again;
                std::vector<Kept> keptAgain;
                if (!keepViews(c, rig, options, options.jitter + d, dir.path(), again, keptAgain))
                    return 1;
                for (int p = 1; p < kPipelineCount; ++p)
                    rotations[p].push_back(runPipeline(p, again, rig, keptAgain).rotationDeg);
            }
            const std::vector<double>& edges = rotations[kPipelineCount - 1];
            const auto mean = [](const std::vector<double>& v) {
                double sum = 0;
                for (double x : v)
                    sum += x;
                return sum / static_cast<double>(v.size());
            };
            int lost = 0;
            for (size_t d = 0; d < edges.size(); ++d) {
                bool beaten = false;
                for (int p = 1; p + 1 < kPipelineCount; ++p)
                    beaten = beaten || rotations[p][d] < edges[d];
                lost += beaten;
            }
            drawsRun += static_cast<int>(edges.size());
            drawsLost += lost;
            for (int p = 1; p < kPipelineCount; ++p) {
                const double m = mean(rotations[p]);
                const double w = *std::max_element(rotations[p].begin(), rotations[p].end());
                drawsTable +=
                    fmt::format("{:<12} {:<9} {:9.5f} {:9.5f}\n", c.set.name, kPipelines[p], m, w);
                if (p + 1 < kPipelineCount && m < mean(edges))
                    meanBest = false;
            }
            drawsTable += fmt::format("{:<12} another pipeline beats edges in {} of {} draws\n",
                                      c.set.name, lost, edges.size());
        }
    }
    if (rigs == 0) {
        std::fprintf(stderr, "no rig of that name; --help lists them\n");
        return 2;
    }
    std::printf("\n%s\nworst over %d rigs\n", table.c_str(), rigs);
    for (int p = 0; p < kPipelineCount; ++p) {
        const Figures& w = worst[p];
        std::printf("%-12s %-9s %9.5f %8.4f %7.3f %7.3f %7.3f %8.2f %6d %6d\n", "worst",
                    kPipelines[p], w.rotationDeg, w.baselinePercent, w.rmsPx, w.epipolarPx,
                    w.cornerErrorPx, w.msPerPair, w.unrefined, w.removed);
    }
    const Figures& e = worst[kPipelineCount - 1];
    std::printf("\nedges against its goals (worst over the rigs)\n");
    std::printf("rotation error   %9.5f deg  goal <= 0.003   %s\n", e.rotationDeg,
                e.rotationDeg <= 0.003 ? "met" : "MISSED");
    std::printf("baseline error   %9.4f %%    goal <= 0.03    %s\n", e.baselinePercent,
                e.baselinePercent <= 0.03 ? "met" : "MISSED");
    std::printf("reprojection RMS %9.3f px   goal <= 0.2     %s\n", e.rmsPx,
                e.rmsPx <= 0.2 ? "met" : "MISSED");
    std::printf("epipolar mean    %9.3f px   goal <= 0.08    %s\n", e.epipolarPx,
                e.epipolarPx <= 0.08 ? "met" : "MISSED");
    std::printf("most accurate in rotation on every rig: %s\n", rotationBest ? "met" : "MISSED");
    if (options.draws > 1) {
        std::printf("\nrotation error over %d draws (jitter %d to %d)\n%-12s %-9s %9s %9s\n%s",
                    options.draws, options.jitter, options.jitter + options.draws - 1, "rig",
                    "pipeline", "mean deg", "worst deg", drawsTable.c_str());
        std::printf(
            "edges lowest mean rotation error on every rig: %s; another pipeline more "
            "accurate in rotation in %d of %d rig draws\n",
            meanBest ? "met" : "MISSED", drawsLost, drawsRun);
    }
    return 0;
}
