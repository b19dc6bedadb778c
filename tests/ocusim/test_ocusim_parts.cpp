// ocusim's modules in-process: the fault texts and what they arm, the calibration sets, the
// autopilot's flight plan and tremor, the pair-pose helpers, the pairs themselves, telemetry
// records and the command line.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstring>

#include "autopilot.h"
#include "board_model.h"
#include "calib_store.h"
#include "dputool/dputable.h"
#include "fault_injector.h"
#include "frame_maker.h"
#include "line_conditions.h"
#include "ocusim_rigs/sensor_rigs.h"
#include "options.h"
#include "pair_pose.h"
#include "stored_png.h"
#include "telemetry.h"

using namespace ocusim;

namespace {

// The rigs are built on the first call and kept until the process ends, so tests may hold
// references into them, such as a rig's truth or factory record.
const SensorRigs& rigs() {
    static const SensorRigs made = makeSensorRigs();
    return made;
}

}  // namespace

// A count at the end of a fault text says how often it fires, and without one it fires once. Each
// take call that matches uses up one, so "ignore 101 2" answers true, true, then false.
TEST(FaultInjector, CountedFaultsFireThatManyTimes) {
    FaultInjector f;
    std::string error;
    for (const char* text : {"ignore 101 2", "delay 102 250 2", "swap-tables 3", "flip-byte 103",
                             "garbage 2", "cut", "drop-after 3"})
        ASSERT_TRUE(f.apply(text, error)) << text << ": " << error;
    // Asking about another request must not spend the count: both uses armed for 101 are still
    // there after this.
    EXPECT_FALSE(f.takeIgnore(100));
    EXPECT_TRUE(f.takeIgnore(101));
    EXPECT_TRUE(f.takeIgnore(101));
    EXPECT_FALSE(f.takeIgnore(101));
    // Zero stands for no delay, which is why "delay 101 0" is refused as a fault text. Request 102
    // gets its 250 ms twice and then drops back to zero.
    EXPECT_EQ(f.takeDelayMs(101), 0);
    EXPECT_EQ(f.takeDelayMs(102), 250);
    EXPECT_EQ(f.takeDelayMs(102), 250);
    EXPECT_EQ(f.takeDelayMs(102), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(f.takeSwapTables());
    EXPECT_FALSE(f.takeSwapTables());
    EXPECT_FALSE(f.takeFlipByte(101));
    EXPECT_TRUE(f.takeFlipByte(103));
    EXPECT_FALSE(f.takeFlipByte(103));
    EXPECT_TRUE(f.takeGarbage());
    EXPECT_TRUE(f.takeGarbage());
    EXPECT_FALSE(f.takeGarbage());
    EXPECT_TRUE(f.takeCut());
    EXPECT_FALSE(f.takeCut());
    // "drop-after 3" counts frames sent, not uses: the first two pass and the third one drops the
    // link.
    EXPECT_FALSE(f.frameSentDropsLink());
    EXPECT_FALSE(f.frameSentDropsLink());
    EXPECT_TRUE(f.frameSentDropsLink());
    EXPECT_FALSE(f.frameSentDropsLink());  // disarmed after it fired
}

// "clear" disarms the pending faults but leaves the firmware values as they were set, so the
// ignore for 200 is gone while version, battery and fault mask stay.
TEST(FaultInjector, FirmwareValuesAndClear) {
    FaultInjector f;
    std::string error;
    EXPECT_EQ(f.firmware().version, 133120u);
    EXPECT_EQ(f.firmware().batteryPercent, 87);
    EXPECT_EQ(f.firmware().faultMask, 0u);
    ASSERT_TRUE(f.apply("firmware-version 0x00020703", error));
    // A negative charge is taken as it stands and is not clamped to 0.
    ASSERT_TRUE(f.apply("battery -5", error));
    ASSERT_TRUE(f.apply("fault-mask 0xFFFFFFFF", error));
    ASSERT_TRUE(f.apply("ignore 200", error));
    ASSERT_TRUE(f.apply("clear", error));
    EXPECT_FALSE(f.takeIgnore(200));
    // 0x00020703 is 2 * 65536 + 7 * 256 + 3 = 132867, so the version text may be written in hex.
    EXPECT_EQ(f.firmware().version, 132867u);
    EXPECT_EQ(f.firmware().batteryPercent, -5);
    EXPECT_EQ(f.firmware().faultMask, 0xFFFFFFFFu);
}

TEST(FaultInjector, BadFaultsAreRefusedAndArmNothing) {
    // The list covers missing arguments, counts and delays below one, words for numbers, surplus
    // words, requests a fault does not apply to, and 4294967296, which is one more than 32 bits
    // hold.
    const char* bad[] = {"",
                         "ignore",
                         "ignore 99",
                         "ignore 101 0",
                         "ignore 101 x",
                         "ignore 101 2 3",
                         "delay 101",
                         "delay 101 0",
                         "delay 101 -3",
                         "delay 104 10",
                         "flip-byte 100",
                         "flip-byte",
                         "drop-after 0",
                         "drop-after",
                         "garbage 0",
                         "cut -1",
                         "swap-tables two",
                         "firmware-version -1",
                         "firmware-version 4294967296",
                         "fault-mask zz",
                         "battery",
                         "clear now",
                         "melt"};
    FaultInjector f;
    // One injector takes all the bad texts in turn, and its description must read the same at the
    // end. A refused text that still changed something described there would show up.
    const std::string before = f.describe();
    for (const char* text : bad) {
        // A new string for each text, so that a message left by an earlier refusal cannot satisfy
        // the check.
        std::string error;
        EXPECT_FALSE(f.apply(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    EXPECT_EQ(f.describe(), before);
}

TEST(CalibStore, Set2StartsAsSet1AndUploadsReplaceOneItem) {
    CalibStore store(rigs());
    for (int id = 0; id < HalvoBase::kSensorCount; ++id) {
        const int bit = HalvoBase::sensorBit(id);
        // The result of read has two layers: the outer one says whether the item exists, the inner
        // one points at its bytes. Comparing with two stars compares contents, not pointers.
        for (const CalibItem item : {CalibItem::Param, CalibItem::Remap, CalibItem::Imu})
            EXPECT_EQ(**store.read(2, bit, item), **store.read(1, bit, item));
        // The File item has no factory content, so it reads as absent until something is uploaded.
        EXPECT_FALSE(store.read(1, bit, CalibItem::File));
    }
    const std::vector<uint8_t> upload = {1, 2, 3, 4, 5};
    // Five bytes are far fewer than a calibration record, yet the upload is taken and read back at
    // its own length: the store does not check sizes here.
    ASSERT_TRUE(store.store(2, 4, CalibItem::Param, upload));
    ASSERT_TRUE(store.store(2, 4, CalibItem::File, {9}));
    EXPECT_EQ(**store.read(2, 4, CalibItem::Param), upload);
    EXPECT_EQ(**store.read(2, 4, CalibItem::File), std::vector<uint8_t>{9});
    // Set 2 began with the same contents as set 1, so this guards against an upload to one set
    // writing through to the other.
    EXPECT_EQ((*store.read(1, 4, CalibItem::Param))->size(), sizeof(HalvoBase::CalibParam));
    EXPECT_EQ(**store.read(2, 4, CalibItem::Remap), **store.read(1, 4, CalibItem::Remap));

    // Sets other than 1 and 2 are refused. So is a sensor value that is not one single bit, such
    // as 3, or one that lies above the six sensors' bits, such as 64.
    EXPECT_FALSE(store.store(3, 4, CalibItem::Param, upload));
    EXPECT_FALSE(store.store(0, 4, CalibItem::Param, upload));
    EXPECT_FALSE(store.store(1, 3, CalibItem::Param, upload));
    EXPECT_FALSE(store.read(3, 4, CalibItem::Param));
    EXPECT_FALSE(store.read(1, 64, CalibItem::Param));
}

TEST(CalibStore, Set1RecordAsTheToolReceivesIt) {
    CalibStore store(rigs());
    HalvoBase::CalibParam record = store.set1Record(3);
    EXPECT_EQ(std::memcmp(&record, &rigs()[3].factory, sizeof record), 0);
    // A short upload to set 1: the rest of the record arrives as zeros.
    std::vector<uint8_t> shortRecord(16, 0xAB);
    // Bit 8 is the sensor with id 3, the one set1Record is asked for.
    ASSERT_TRUE(store.store(1, 8, CalibItem::Param, shortRecord));
    record = store.set1Record(3);
    // srcRows lies within the 16 uploaded bytes and shows their pattern, while M1 starts after
    // them and reads as zero. The cast is needed because 0xABABABAB does not fit a positive
    // int32_t.
    EXPECT_EQ(record.srcRows, static_cast<int32_t>(0xABABABAB));
    EXPECT_EQ(record.M1[0], 0.0);
}

// Front and rear read their chips out a quarter turn round: 400 x 640 images with the baseline
// along the image's y; the others 640 x 400 with it along x. Every pair's truth is a few tenths
// of a degree and a few millimetres off its factory record.
TEST(SensorRigs, SixPlausiblePairsThatNeedRecalibration) {
    for (const SensorRig& rig : rigs()) {
        SCOPED_TRACE(HalvoBase::sensorWord(rig.camId));
        const HalvoBase::CalibParam& p = rig.factory;
        const bool quarterTurn = rig.camId <= 1;
        EXPECT_EQ(p.srcCols, quarterTurn ? 400 : 640);
        EXPECT_EQ(p.srcRows, quarterTurn ? 640 : 400);
        const sim::StereoExtrinsics stored = sim::extrinsicsOfRecord(p);
        const cv::Vec3d& t = stored.t_cam2_cam1_cm;
        // The baseline must be longer than 7.5 cm along its own axis and stray less than 1 mm
        // along the other, whichever sign it has.
        EXPECT_GT(std::abs(t[quarterTurn ? 1 : 0]), 7.5);
        EXPECT_LT(std::abs(t[quarterTurn ? 0 : 1]), 0.1);
        // Multiplying one rotation by the transpose of the other leaves the turn between them. Its
        // angle is zero when they agree and does not depend on the axis of the drift.
        const double drift = sim::rotationAngleDeg(rig.truth.R_cam2_cam1 * stored.R_cam2_cam1.t());
        EXPECT_GT(drift, 0.1);
        EXPECT_LT(drift, 0.6);
        const double shift = cv::norm(rig.truth.t_cam2_cam1_cm - t);
        EXPECT_GT(shift, 0.1);
        EXPECT_LT(shift, 0.6);
        // The factory rectification makes the stored rotation's rectified pair row-aligned.
        cv::Matx33d r1, r2;  // the record is packed: copied out byte-wise
        std::memcpy(r1.val, &p.R1, sizeof r1.val);
        std::memcpy(r2.val, &p.R2, sizeof r2.val);
        // The product carries a direction from camera 1's rectified frame to camera 2's. When it
        // is the identity, both rectified cameras face the same way, which row alignment needs.
        EXPECT_LT(sim::rotationAngleDeg(r2 * stored.R_cam2_cam1 * r1.t()), 1e-6);
    }
    EXPECT_EQ(expectedRollDeg(0), 90);
    EXPECT_EQ(expectedRollDeg(1), -90);
    for (int id = 2; id < 6; ++id)
        EXPECT_EQ(expectedRollDeg(id), 0);
}

// A round trip: the mean pose is turned into camera 1's pose, camera 2 follows from the rig's
// truth, and the engine's mean of the two must give back the pose that was asked for.
TEST(PairPose, Cam1PutsTheEngineMeanWhereAsked) {
    for (const int camId : {0, 4}) {
        const sim::StereoExtrinsics& truth = rigs()[camId].truth;
        // The first set of angles is a plain quarter roll; the second has three different non-zero
        // angles, so a swapped axis or a wrong sign cannot cancel out.
        for (const cv::Vec3d& euler : {cv::Vec3d(0, 0, 90), cv::Vec3d(12, -20, 3)}) {
            sim::CameraPose mean;
            // The cameras stand on the negative z side of the board, so -42 is 42 cm in front of
            // it.
            mean.position_board_cm = {4, -3, -42};
            mean.R_board_cam = sim::rotationOfEuler(euler);
            const sim::CameraPose cam1 = sim::cam1ForMeanPose(mean, truth);
            const sim::CameraPose got = sim::engineMeanPose(cam1, sim::cam2PoseOf(cam1, truth));
            EXPECT_LT(cv::norm(got.position_board_cm - mean.position_board_cm), 1e-6);
            EXPECT_LT(sim::rotationAngleDeg(got.R_board_cam * mean.R_board_cam.t()), 1e-6);
            const sim::PoseView view = *sim::viewOfPose(got);
            EXPECT_LT(cv::norm(view.euler_deg - euler), 1e-6);
        }
    }
}

TEST(PairPose, PerturbedTurnsInTheCameraFrameAndShiftsOnTheBoard) {
    const sim::CameraPose pose = *sim::poseLookingAt({0, 0, -40}, {0, 0}, 0);
    // The second argument is a turn in degrees, the third a shift in cm.
    const sim::CameraPose moved = perturbed(pose, {0, 0, 2}, {0.1, 0, 0});
    EXPECT_NEAR(sim::viewOfPose(moved)->roll_deg, 2, 1e-9);  // about the optical axis
    EXPECT_LT(cv::norm(moved.position_board_cm - cv::Vec3d(0.1, 0, -40)), 1e-12);
}

TEST(BoardModel, TheToolsBoardAndTargets) {
    const BoardSpec board;
    const auto model = BoardModel::create(2, rigs()[2].factory, board);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->poses().size(), 24u);
    // Eight columns and five rows of 180 px cells make 1440 x 900. These 40 cells are numbered 0
    // to 39, which is why the command line refuses a misread at cell 40.
    EXPECT_EQ(model->boardImage().cols, 8 * 180);
    EXPECT_EQ(model->boardImage().rows, 5 * 180);
    EXPECT_EQ(model->boardImage().type(), CV_8UC1);
    // 3.96875 cm over 150 px equals 2.54 cm over 96 px.
    EXPECT_NEAR(model->cmPerScreenPixel(), 3.96875 / 150, 1e-12);  // 96 dpi
    EXPECT_GT(model->poses()[12].camZ, model->poses()[0].camZ);

    // Each spec spoils one field and keeps the others valid. NaN needs its own case because a
    // comparison such as "marker <= 0" is false for it.
    for (const BoardSpec bad :
         {BoardSpec{0, 1, 100, 20}, BoardSpec{5, -1, 100, 20}, BoardSpec{5, 1, 0, 20},
          BoardSpec{5, 1, 100, -2}, BoardSpec{NAN, 1, 100, 20}})
        EXPECT_FALSE(BoardModel::create(2, rigs()[2].factory, bad));
}

TEST(Autopilot, ApproachesHoldsAndGoesRound) {
    const auto model = BoardModel::create(0, rigs()[0].factory, BoardSpec{});
    ASSERT_TRUE(model);
    const std::vector<TargetPose>& poses = model->poses();
    const Waypoint start = restingWaypoint(poses, 90);
    // Four approach frames and three hold frames give seven per target. Frame 0 is already the
    // first step, a quarter of the approach in time; even motion would cover 0.25 of the way, so
    // the limit of 0.2 below tells easing from a straight line.
    const Autopilot pilot(poses, 90, {4, 3}, start);
    // The targets store camZ as a positive distance while a waypoint's position uses the board's
    // axes, hence the minus sign. The modulo lets k run on into the next tour.
    const auto targetOf = [&](int k) {
        const TargetPose& p = poses[k % 24];
        return Waypoint{{p.camX, p.camY, -p.camZ}, {p.fcsX, p.fcsY}, 90};
    };
    const auto near = [](const Waypoint& a, const Waypoint& b, double tol) {
        return cv::norm(a.position - b.position) < tol && cv::norm(a.focus - b.focus) < tol &&
               std::abs(a.roll - b.roll) < tol;
    };
    // One full tour of 168 frames and the first leg of the next, to see the target go back to 0
    // and the tour go up to 1. Frame 170, for example, is leg 24, phase 2: target 0, tour 1, still
    // approaching.
    for (uint64_t frame = 0; frame < 24 * 7 + 7; ++frame) {
        SCOPED_TRACE(frame);
        const AutopilotStep step = pilot.at(frame);
        const int leg = static_cast<int>(frame / 7), phase = static_cast<int>(frame % 7);
        EXPECT_EQ(step.target, leg % 24);
        EXPECT_EQ(step.tour, leg / 24);
        EXPECT_EQ(step.holding, phase >= 4);
        EXPECT_EQ(step.waypoint.roll, 90);
        // Phase 3 is the last approach frame: it is on the target already, though holding is not
        // reported until phase 4.
        if (phase >= 3) {  // the approach ends on the target
            EXPECT_TRUE(near(step.waypoint, targetOf(leg), 1e-9));
        }
    }
    // Eased: the first approach frame has barely left the start, the middle is half way.
    EXPECT_LT(cv::norm(pilot.at(0).waypoint.position - start.position),
              0.2 * cv::norm(targetOf(0).position - start.position));
    // After the last target the next tour starts from it.
    const Waypoint halfway = pilot.at(24 * 7 + 1).waypoint;
    // Frame 169 is the second of leg 24's four approach frames. The easing is symmetric, so half
    // the time is also half the way between targets 23 and 0.
    EXPECT_TRUE(near(halfway,
                     Waypoint{(targetOf(23).position + targetOf(0).position) / 2,
                              (targetOf(23).focus + targetOf(0).focus) / 2, 90},
                     1e-9));
    // Positions are negative in front of the board, so the smaller number is the one farther away.
    EXPECT_LT(start.position[2], -poses[12].camZ);  // rests beyond the far targets
}

TEST(Autopilot, TremorIsSmallSmoothAndRepeatable) {
    // The first argument picks the pattern and the second scales it: scale 0 gives none at all,
    // equal arguments give equal tremor, and another first argument gives a different one.
    const Tremor still(7, 0), hand(7, 1), again(7, 1), other(8, 1);
    double worstRotation = 0, worstShift = 0, worstStep = 0;
    cv::Vec3d previous;
    // 600 frames at 30 fps cover 20 seconds, long enough to look for peaks and jumps.
    for (int i = 0; i < 600; ++i) {
        cv::Vec3d r, s, r0, s0, r2, s2;
        still.at(i / 30.0, r0, s0);
        EXPECT_EQ(cv::norm(r0) + cv::norm(s0), 0.0);
        hand.at(i / 30.0, r, s);
        again.at(i / 30.0, r2, s2);
        // Compared exactly, not within a tolerance: two objects made alike must give the same bits
        // at the same time.
        EXPECT_EQ(r, r2);
        EXPECT_EQ(s, s2);
        worstRotation = std::max(worstRotation, cv::norm(r));
        worstShift = std::max(worstShift, cv::norm(s));
        if (i > 0)
            worstStep = std::max(worstStep, cv::norm(r - previous));
        previous = r;
    }
    // The lower bounds matter as much as the upper ones, since a tremor stuck at zero would pass
    // every other limit here.
    EXPECT_GT(worstRotation, 0.01);
    EXPECT_LT(worstRotation, 0.25);  // degrees
    EXPECT_GT(worstShift, 0.01);
    EXPECT_LT(worstShift, 0.25);  // cm
    EXPECT_LT(worstStep, 0.03);   // degrees from one frame to the next at 30 fps
    cv::Vec3d r, s, r2, s2;
    hand.at(1.0, r, s);
    other.at(1.0, r2, s2);
    EXPECT_NE(r, r2);
}

TEST(Telemetry, RecordsHaveTheirSizesAndStampsInPlace) {
    // Both tables are indexed by kind. In kinds 1 and 4 the stamp is the last eight bytes: 48 + 8
    // = 56 and 32 + 8 = 40.
    const size_t sizes[kTelemetryKinds] = {56, 56, 56, 16, 40};
    const size_t stampAt[kTelemetryKinds] = {0, 48, 0, 0, 32};
    FrameTruth pose{};
    pose.meanPosition[2] = -45;
    for (int kind = 0; kind < kTelemetryKinds; ++kind) {
        // The stamp has eight different bytes, so a wrong offset or byte order cannot produce the
        // same number by chance.
        const std::vector<uint8_t> record = telemetryRecord(kind, 0x1122334455667788ull, pose);
        ASSERT_EQ(record.size(), sizes[kind]) << telemetryName(kind);
        uint64_t stamp;
        std::memcpy(&stamp, record.data() + stampAt[kind], sizeof stamp);
        EXPECT_EQ(stamp, 0x1122334455667788ull) << telemetryName(kind);
    }
    double range;
    // Kind 3 is the stamp followed by a double holding the distance to the board in metres: a z of
    // -45 cm becomes 0.45. The temporary record lives until the end of this statement, so copying
    // from it is valid.
    std::memcpy(&range, telemetryRecord(3, 1, pose).data() + 8, sizeof range);
    EXPECT_DOUBLE_EQ(range, 0.45);
    EXPECT_TRUE(telemetryRecord(5, 1, pose).empty());
}

TEST(Telemetry, RatesFromTheCommandLine) {
    TelemetryRates rates;
    EXPECT_TRUE(rates.apply("gps=12.5"));
    EXPECT_TRUE(rates.apply("att=0"));
    EXPECT_EQ(rates.hz[2], 12.5);
    EXPECT_EQ(rates.hz[0], 0);
    // These cover a missing or empty value, numbers outside 0 to 1000, text for a number, and an
    // unknown or empty name. The check after the loop shows that the refused gps rates left 12.5
    // in place.
    for (const char* bad : {"gps", "gps=", "gps=-1", "gps=1001", "gps=x", "imu=5", "=5"})
        EXPECT_FALSE(rates.apply(bad)) << bad;
    EXPECT_EQ(rates.hz[2], 12.5);
}

namespace {

// The words are taken by value because argv needs writable strings. The program name goes in
// before the pointers are collected, since inserting later could move the strings and leave the
// pointers dangling.
bool parse(std::vector<std::string> words, Options& options, std::string& error) {
    words.insert(words.begin(), "ocusim");
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    return parseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

}  // namespace

TEST(Options, FlightTimesBecomeFrames) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"--fps", "60", "--approach-ms", "500", "--hold-ms", "250", "--port", "0",
                       "--marker-cm", "5", "--gap-px", "24", "--picture", "jpeg", "--fault",
                       "cut 2", "--no-autopilot", "--ident", std::string(64, 'k')},
                      o, error))
        << error;
    // Times become frames through the rate: 500 ms at 60 fps is 30 frames and 250 ms is 15. The
    // defaults below, 36 and 30 frames at 30 fps, are 1200 ms and 1000 ms.
    EXPECT_EQ(o.stream.timing.approachFrames, 30);
    EXPECT_EQ(o.stream.timing.holdFrames, 15);
    EXPECT_EQ(o.port, 0);
    EXPECT_EQ(o.board.markerCm, 5.0f);
    EXPECT_EQ(o.board.gapPx, 24);
    EXPECT_EQ(o.stream.picture.kind, PictureFormat::Jpeg);
    EXPECT_EQ(o.faults, std::vector<std::string>{"cut 2"});
    EXPECT_FALSE(o.autopilot);
    EXPECT_EQ(o.ident, std::string(64, 'k'));

    Options defaults;
    ASSERT_TRUE(parse({}, defaults, error));
    EXPECT_EQ(defaults.port, 5673);
    EXPECT_EQ(defaults.stream.fps, 30);
    EXPECT_EQ(defaults.stream.timing.approachFrames, 36);
    EXPECT_EQ(defaults.stream.timing.holdFrames, 30);
    EXPECT_TRUE(defaults.autopilot);
    EXPECT_EQ(defaults.ident, "ocusim virtual aircraft");
}

TEST(Options, BadValuesAreRefused) {
    // Many of the values sit just past a limit: 65536 for a port, 10 for the PNG level, 65
    // characters for an ident whose 64 are accepted above.
    const std::vector<std::vector<std::string>> bad = {
        {"--port", "65536"},   {"--port", "x"},
        {"--fps", "0"},        {"--fps"},
        {"--marker-cm", "0"},  {"--gap-cm", "-1"},
        {"--marker-px", "0"},  {"--picture", "gif"},
        {"--png-level", "10"}, {"--jpeg-quality", "0"},
        {"--rate", "att"},     {"--jitter", "nan"},
        {"--truth", ""},       {"--reboot-pause-ms", "-5"},
        {"--ident", ""},       {"--ident", std::string(65, 'k')},
        {"--whatever", "1"}};
    for (const auto& words : bad) {
        Options o;
        std::string error;
        EXPECT_FALSE(parse(words, o, error)) << words[0];
        EXPECT_FALSE(error.empty());
    }
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"--fps", "60", "--help"}, o, error));
    EXPECT_TRUE(o.help);
}

TEST(Options, LineConditionsHappenAtTheirPosesOnTheFirstPass) {
    Options o;
    std::string error;
    // Poses are counted from 1 here and from 0 in the frame's truth, so "--hand 2,5" means targets
    // 1 and 4. "--misread 4:1:2" shows cell 1's marker at cell 2 on target 3; without cells, as in
    // "--misread 3", the pair is 12 and 27.
    ASSERT_TRUE(parse({"--uneven-light", "0.4", "--glare", "150,-6,4,5", "--hand", "2,5", "--shake",
                       "7:9", "--shake", "15:13", "--misread", "3", "--misread", "4:1:2"},
                      o, error))
        << error;
    const LineConditions& line = o.stream.conditions;
    struct Case {
        int target, tour;
        bool hand;
        double shake;
        int shown, at;
    };
    // Target 6 is blurred on tour 0 but not on tour 1, and target -1, a pair that is not flying to
    // a target, gets no hand, shake or misread. A cell of -1 means nothing is misread.
    const Case cases[] = {
        {0, 0, false, 0, -1, -1},  {1, 0, true, 0, -1, -1},    {4, 0, true, 0, -1, -1},
        {6, 0, false, 9, -1, -1},  {14, 0, false, 13, -1, -1}, {2, 0, false, 0, 12, 27},
        {3, 0, false, 0, 1, 2},    {6, 1, false, 0, -1, -1},   {1, 2, false, 0, -1, -1},
        {-1, 0, false, 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << c.target << " tour " << c.tour);
        FrameTruth truth{};
        truth.target = c.target;
        truth.tour = c.tour;
        const FrameConditions f = conditionsOf(line, truth, 40, 25);
        EXPECT_EQ(f.scene.hand.present, c.hand);
        // The blur is in pixels and camera 2's turn in radians: 9 px corresponds to 9 / 330, about
        // 0.027 rad.
        EXPECT_EQ(f.motionBlur_px, c.shake);
        // Camera 2 a shake behind: the turn that moves its picture by the smear.
        EXPECT_NEAR(cv::norm(f.scene.cam2Turn_rad) * 330, c.shake, 1e-9);
        EXPECT_EQ(f.misreadShownCell, c.shown);
        EXPECT_EQ(f.misreadAtCell, c.at);
        // The light is the line's, on every pass.
        EXPECT_DOUBLE_EQ(f.scene.light.ramp_perCm[0], 0.4 / 40);
        EXPECT_EQ(f.scene.light.glareDn, 150);
        EXPECT_EQ(f.scene.light.glareCentre_board_cm, cv::Vec2d(-6, 4));
        EXPECT_EQ(f.scene.light.glareRadius_cm, 5);
    }

    Options plain;
    ASSERT_TRUE(parse({}, plain, error));
    FrameTruth truth{};
    EXPECT_FALSE(conditionsOf(plain.stream.conditions, truth, 40, 25).scene.any());

    // "3:5" names one cell where two are needed, "3:5:5" would show a cell's own marker in its
    // place and so change nothing, and "2," ends in an empty pose.
    const std::vector<std::vector<std::string>> bad = {
        {"--uneven-light", "1"}, {"--glare", "10,1,2"}, {"--glare", "10,1,2,0"},
        {"--hand", "0"},         {"--hand", "2,"},      {"--shake", "7"},
        {"--shake", "7:-1"},     {"--misread", "3:5"},  {"--misread", "3:5:5"},
        {"--misread", "3:1:40"}, {"--hand", "1.5"}};
    for (const auto& words : bad) {
        Options refused;
        std::string why;
        EXPECT_FALSE(parse(words, refused, why)) << words[0] << " " << words[1];
        // The message must name the option, so that the user can tell which of several was
        // refused.
        EXPECT_NE(why.find(words[0]), std::string::npos) << why;
    }
}

// A frame under a condition differs from the clean one, and the next clean frame is clean again:
// the misread board does not stay on the screen.
TEST(FrameMaker, ConditionsChangeOnlyTheirFrames) {
    constexpr int kFront = 0;
    const std::shared_ptr<const BoardModel> board =
        BoardModel::create(kFront, rigs()[kFront].factory, BoardSpec{});
    ASSERT_TRUE(board);
    sim::SensorModel look;
    FrameMaker maker(rigs(), PictureFormat{}, look);
    const sim::CameraPose cam1 = *sim::poseLookingAt({0, 0, -45}, {0, 0}, 90);
    std::vector<uint8_t> picture;
    // All the make calls use the same pose and the same number 1, leaving the condition as the one
    // difference between the pictures.
    ASSERT_TRUE(maker.make(kFront, board, cam1, 1, picture));
    // Copying a cv::Mat shares its pixels, so without the clone a later make could overwrite the
    // reference it is compared with.
    const cv::Mat clean = maker.pair().clone();
    FrameConditions misread, shaken;
    misread.misreadShownCell = 12;
    misread.misreadAtCell = 27;
    shaken.motionBlur_px = 6;
    for (const FrameConditions* c : {&misread, &shaken}) {
        ASSERT_TRUE(maker.make(kFront, board, cam1, 1, picture, *c));
        // The L1 norm adds up the grey differences over all pixels, so the limit asks for a real
        // change; the maximum norm of 0 further down asks for every pixel to be identical.
        EXPECT_GT(cv::norm(maker.pair(), clean, cv::NORM_L1), 1000.0);
        ASSERT_TRUE(maker.make(kFront, board, cam1, 1, picture));
        EXPECT_EQ(cv::norm(maker.pair(), clean, cv::NORM_INF), 0.0);
    }
}

// The stored PNG decodes to exactly its pixels, whatever the size: one pixel, rows that cross
// the 65535-byte blocks of the zlib stream, a whole pair.
TEST(StoredPng, DecodesToItsPixels) {
    cv::RNG rng(3);
    // Each PNG row has a filter byte in front, so 257 x 255 gives 258 * 255 = 65790 bytes, just
    // over one block, and a row of 65535 pixels takes 65536 bytes, one more than a block holds.
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(3, 2), cv::Size(257, 255),
                                cv::Size(65535, 2), cv::Size(800, 640), cv::Size(1280, 400)}) {
        SCOPED_TRACE(size);
        cv::Mat grey(size, CV_8UC1);
        // The upper bound is exclusive, so the pixels take values from 0 to 255.
        rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
        std::vector<uint8_t> png;
        ASSERT_TRUE(encodeStoredPng(grey, png));
        // Unchanged keeps the picture's own type; the default flag would turn it into three
        // channels and hide a wrong format.
        const cv::Mat back = cv::imdecode(png, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(back.type(), CV_8UC1);
        ASSERT_EQ(back.size(), size);
        EXPECT_EQ(cv::norm(back, grey, cv::NORM_INF), 0);
    }
    std::vector<uint8_t> png;
    // An empty picture, three channels and 16-bit pixels are refused: the encoder takes 8-bit grey
    // and nothing else among these.
    EXPECT_FALSE(encodeStoredPng(cv::Mat(), png));
    EXPECT_FALSE(encodeStoredPng(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(0)), png));
    EXPECT_FALSE(encodeStoredPng(cv::Mat(4, 4, CV_16UC1, cv::Scalar::all(0)), png));
}

// Set 1's tables are the rectification set 1's record describes, entry for entry.
TEST(SensorRigs, FactoryTablesFollowTheFactoryRecord) {
    for (const int camId : {0, 2}) {
        SCOPED_TRACE(camId);
        const HalvoBase::CalibParam& p = rigs()[camId].factory;
        const std::vector<uint8_t> tables = makeFactoryTables(camId);
        const size_t table = dpu::tableSize(p.dstCols, p.dstRows);
        // Camera 1's table comes first and camera 2's follows directly, each with its own header,
        // so the second starts one table size in.
        ASSERT_EQ(tables.size(), 2 * table);
        for (int camera = 0; camera < 2; ++camera) {
            double m[4], d[5], r[9], q[4];  // the record is packed: copied out byte-wise
            std::memcpy(m, camera == 0 ? p.M1 : p.M2, sizeof m);
            std::memcpy(d, camera == 0 ? p.D1 : p.D2, sizeof d);
            std::memcpy(r, camera == 0 ? p.R1 : p.R2, sizeof r);
            std::memcpy(q, camera == 0 ? p.P1 : p.P2, sizeof q);
            // The record keeps a camera matrix as four numbers in the order fx, fy, cx, cy, so
            // m[1] goes on the diagonal and m[2] into the last column.
            const cv::Matx33d k(m[0], 0, m[2], 0, m[1], m[3], 0, 0, 1);
            const cv::Matx33d rectified(q[0], 0, q[2], 0, q[1], q[3], 0, 0, 1);
            cv::Mat mapx, mapy;
            cv::initUndistortRectifyMap(k, cv::Mat(1, 5, CV_64F, d), cv::Mat(3, 3, CV_64F, r),
                                        rectified, cv::Size(p.dstCols, p.dstRows), CV_32FC1, mapx,
                                        mapy);
            // Skips the tables of earlier cameras and then this table's header.
            const uint8_t* entries = tables.data() + camera * table + dpu::kHeaderSize;
            // A sparse grid is enough to catch a wrong formula, and the uneven steps keep the
            // samples from falling into the same columns and rows of any regular pattern.
            for (int y = 0; y < p.dstRows; y += 37) {
                for (int x = 0; x < p.dstCols; x += 29) {
                    uint32_t entry;
                    // Entries are four bytes each, row by row: with 640 columns, x = 29 and y = 37
                    // would be at byte 4 * (37 * 640 + 29) = 94836.
                    std::memcpy(&entry, entries + 4 * (static_cast<size_t>(y) * p.dstCols + x),
                                sizeof entry);
                    EXPECT_EQ(entry, dpu::tableEntry(mapx.at<float>(y, x), mapy.at<float>(y, x)))
                        << x << "," << y;
                }
            }
        }
    }
}
