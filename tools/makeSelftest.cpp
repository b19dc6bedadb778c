// makeSelftest outDir
// Renders the self-test set of the front sensor: one raw calibration record and 30 image pairs
// of the board as the environment check shows it (SelfTestBoard), the first 24 near the engine's
// own target poses, then 6 more.
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "halvocalib.h"
#include "sim_render/rig_pose.h"
#include "sim_render/stereo_renderer.h"
#include "usage_exit.h"

namespace {

// Builds a calibration record of the pair's design and renders images from slightly different true
// extrinsics, so the set holds a known gap between what the record says and what the pictures
// show. The record is made and saved first, the engine is initialised with it to give the board
// image and target poses, and the renderer then draws one side-by-side pair for each shot derived
// from those poses. Fixed numbers and a fixed random seed make the shots the same on every run.
constexpr const char* kUsage =
    "usage: makeSelftest outDir\n"
    "Writes frontCalib.dat (a raw 2168-byte calibration record of a 640 x 400 front pair) and\n"
    "halvobase_robotvision_src_1.png .. _30.png (8-bit grey pairs) into outDir.\n";

// The engine and the renderer both take their board sizes from here, which keeps the printed
// pattern and its scale in step.
constexpr SelfTestBoard kBoard;
// Sizes the array of free shots in shotsOf: extra entries there would not compile, and missing
// ones would silently become all-zero shots.
constexpr int kExtraPairs = 6;

// The record the aircraft would hold: its intrinsics and the design baseline, rectified.
CalibParam frontRecord() {
    CalibParam p;
    // Fields not filled in below go into the file as zeros.
    std::memset(&p, 0, sizeof(p));
    p.srcRows = p.dstRows = 400;
    p.srcCols = p.dstCols = 640;
    // Order is fx, fy, cx, cy, as the matrices k1 and k2 below unpack it.
    const double m1[4] = {334.6, 333.9, 321.8, 197.2}, m2[4] = {332.1, 331.7, 316.5, 203.4};
    const double d1[5] = {-0.241, 0.058, 0.0007, -0.0004, -0.0052};
    const double d2[5] = {-0.246, 0.061, -0.0003, 0.0006, -0.0058};
    std::memcpy(p.M1, m1, sizeof(m1));
    std::memcpy(p.M2, m2, sizeof(m2));
    std::memcpy(p.D1, d1, sizeof(d1));
    std::memcpy(p.D2, d2, sizeof(d2));
    const cv::Matx33d k1(m1[0], 0, m1[2], 0, m1[1], m1[3], 0, 0, 1);
    const cv::Matx33d k2(m2[0], 0, m2[2], 0, m2[1], m2[3], 0, 0, 1);
    const cv::Matx33d r = cv::Matx33d::eye();
    // Centimetres: with no rotation, this puts the second camera 10 cm along x from the first.
    const cv::Vec3d t(-10.0, 0, 0);
    cv::Mat r1, r2, p1, p2, q;
    // The Mat headers wrap p.D1 and p.D2 without copying, so the distortion must already be in the
    // record at this point.
    cv::stereoRectify(k1, cv::Mat(1, 5, CV_64F, p.D1), k2, cv::Mat(1, 5, CV_64F, p.D2), {640, 400},
                      r, t, r1, r2, p1, p2, q, cv::CALIB_ZERO_DISPARITY, 0, {640, 400});
    std::memcpy(p.R, r.val, sizeof(p.R));
    std::memcpy(p.t, t.val, sizeof(p.t));
    std::memcpy(p.R1, r1.ptr<double>(), sizeof(p.R1));
    std::memcpy(p.R2, r2.ptr<double>(), sizeof(p.R2));
    // The record keeps only fx, fy, cx, cy of each 3x4 projection; the baseline term in the last
    // column of p2 is left out, as t already carries the baseline.
    for (auto [from, to] : {std::pair{&p1, p.P1}, {&p2, p.P2}}) {
        to[0] = from->at<double>(0, 0);
        to[1] = from->at<double>(1, 1);
        to[2] = from->at<double>(0, 2);
        to[3] = from->at<double>(1, 2);
    }
    // Only the returned Euler angles, in degrees, are kept; the two matrices are outputs the call
    // insists on.
    cv::Mat upper, ortho;
    const cv::Vec3d e1 = cv::RQDecomp3x3(r1, upper, ortho), e2 = cv::RQDecomp3x3(r2, upper, ortho);
    std::memcpy(p.eulerR1, e1.val, sizeof(p.eulerR1));
    std::memcpy(p.eulerR2, e2.val, sizeof(p.eulerR2));
    return p;
}

// What the pair really is: a little off its design.
sim::StereoExtrinsics trueExtrinsics() {
    sim::StereoExtrinsics truth;
    // A rotation vector in radians, about 0.0038 long, so the cameras are turned by roughly 0.22
    // degrees against the record's identity. The baseline below is 10.04 cm against its 10.
    cv::Rodrigues(cv::Vec3d(-0.0012, 0.0031, 0.0019), truth.R_cam2_cam1);
    truth.t_cam2_cam1_cm = cv::Vec3d(-10.04, 0.021, -0.034);
    return truth;
}

// Distances are in centimetres in the board's frame. The field order matters, since shotsOf fills
// the struct by position.
struct Shot {
    cv::Vec3d centre;
    cv::Vec2d focus;
    double rollDeg;
};

// Near each target pose (as a hand-held pair would be), then a few free ones between the two
// distances.
std::vector<Shot> shotsOf(const HalvoCalibRt& engine) {
    // The draws come in a fixed order from this seed, so adding or moving one changes every shot
    // after it.
    cv::RNG rng(5311);
    std::vector<Shot> shots;
    for (const TargetPose& p : engine.poses) {
        // The engine gives distance as a positive camZ, while the board's frame has z pointing
        // into the screen, hence the minus sign for a pair in front of it.
        shots.push_back({{p.camX + rng.uniform(-1.5, 1.5), p.camY + rng.uniform(-1.5, 1.5),
                          -p.camZ + rng.uniform(-2.0, 2.0)},
                         {p.fcsX + rng.uniform(-0.4, 0.4), p.fcsY + rng.uniform(-0.4, 0.4)},
                         rng.uniform(-4.0, 4.0)});
    }
    // Pose 0 is a near one and pose 12 a far one; distances of 40 and 60, say, would give -50.
    const double mid = -(engine.poses[0].camZ + engine.poses[12].camZ) / 2;
    const Shot extra[kExtraPairs] = {
        {{-5, 3, mid}, {6, -4}, 9},      {{6, -4, mid - 3}, {-8, 5}, -12},
        {{0, 5, mid + 2}, {0, -7}, 3},   {{-8, 0, mid}, {10, 2}, 15},
        {{4, 4, mid - 5}, {-3, -3}, -6}, {{0, 0, mid}, {0, 0}, 0},
    };
    shots.insert(shots.end(), std::begin(extra), std::end(extra));
    return shots;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> exitCode = tools::usageExit(argc, argv, 1, kUsage))
        return *exitCode;
    const std::string out = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    const CalibParam record = frontRecord();
    std::ofstream(out + "/frontCalib.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(&record), sizeof(record));

    HalvoCalibRt engine;  // the board and the target poses exactly as the check will see them
    // Must come before getBoardImage and before the poses are read in shotsOf.
    engine.init(0, out, record, kBoard.pixMarkerSide, kBoard.pixMarkerGap, kBoard.cmMarkerSide,
                kBoard.cmMarkerGap, false);
    sim::StereoRenderer renderer;
    const sim::StereoExtrinsics truth = trueExtrinsics();
    // The second argument is the size of one board pixel in centimetres. The rig gets the record
    // together with the true extrinsics, not the record's own.
    if (!renderer.setBoard(engine.getBoardImage(), kBoard.cmMarkerSide / kBoard.pixMarkerSide) ||
        !renderer.setRig(record, truth)) {
        std::fputs("makeSelftest: the renderer refused the board or the rig\n", stderr);
        return 1;
    }
    renderer.setQuality({3, true});
    const std::vector<Shot> shots = shotsOf(engine);
    const std::vector<int> png = {cv::IMWRITE_PNG_COMPRESSION, 9};
    for (size_t i = 0; i < shots.size(); ++i) {
        sim::SensorModel sensor;
        sensor.defocusSigma_px = 0.6;
        sensor.gain = 0.92;
        sensor.offset_dn = 6;
        sensor.noiseSigma_dn = 0;
        sensor.noiseSeed = 1000 + i;
        cv::Mat pair;
        const Shot& s = shots[i];
        // File numbers start at 1, so shot 0 becomes _1.png and the last of the 30 becomes
        // _30.png.
        const std::string path =
            out + "/halvobase_robotvision_src_" + std::to_string(i + 1) + ".png";
        // The pair centred on the shot, as a hand would hold it.
        const sim::CameraPose cam1 =
            sim::cam1AroundCentre(sim::poseLookingAt(s.centre, s.focus, s.rollDeg).value(), truth);
        // The first failure ends the run with status 1; pairs written before it stay in the
        // folder.
        if (!renderer.render(cam1, sensor, pair) || !cv::imwrite(path, pair, png)) {
            std::fprintf(stderr, "makeSelftest: cannot make %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("makeSelftest: %zu pairs and frontCalib.dat in %s\n", shots.size(), out.c_str());
    return 0;
}
