// The engine object before any frame: construction, logging, log clean-up, folder listing, the
// board and the target poses.
#include <gtest/gtest.h>

#include <opencv2/aruco.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>

#include "enginetest.h"

namespace fs = std::filesystem;
using namespace enginetest;

namespace {

// Every byte is zeroed, padding included, so a test that starts here sets just the fields it needs
// and the rest read as 0.
CalibParam zeroRecord() {
    CalibParam p;
    std::memset(&p, 0, sizeof(p));
    return p;
}

}  // namespace

class EngineConstruction : public ::testing::Test {
  protected:
    // The directory carries the running test's name. As a base-class member it is built before any
    // engine a derived fixture holds and destroyed after it. The tests below write to relative
    // paths and count files exactly, so they depend on starting in an empty folder.
    ScratchDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(EngineConstruction, StartsEmptyWithTwentyFourZeroedPoses) {
    HalvoCalibRt engine;
    ASSERT_EQ(engine.poses.size(), 24u);
    for (const TargetPose& p : engine.poses)
        EXPECT_TRUE(isAllZero(p));
    EXPECT_TRUE(engine.boardImage.empty());
    // An empty cv::Mat still has a type, so this checks that the image was declared as 8-bit
    // three-channel before any board is drawn.
    EXPECT_EQ(engine.boardImage.type(), CV_8UC3);
    EXPECT_TRUE(engine.imagePoints1.empty());
    EXPECT_TRUE(engine.imagePoints2.empty());
    EXPECT_TRUE(engine.objectPoints.empty());
    EXPECT_EQ(engine.curIdx, 0);
    EXPECT_EQ(engine.holdCount, 0);
    EXPECT_EQ(engine.holdFrames, 2);
    EXPECT_EQ(engine.minMarkers, 12);
    EXPECT_EQ(engine.minCommonMarkers, 10);
    EXPECT_EQ(engine.requiredIdLeft, 18);
    EXPECT_EQ(engine.requiredIdRight, 21);
    EXPECT_EQ(engine.stateWords[0], "Board Lost");
    EXPECT_EQ(engine.stateWords[7], "Not hited");
    EXPECT_EQ(engine.stateWords[10], "Enter Next");
    EXPECT_EQ(engine.logDir, "./HalvoCalibRtLOG");
    EXPECT_TRUE(engine.logDirReady);
    EXPECT_EQ(engine.logger->name(), "HalvoCalibRt_logger");
}

TEST_F(EngineConstruction, LogFileIsNamedAfterTheCreationTime) {
    HalvoCalibRt engine;
    const std::string path = logFileOf(engine.logger);
    // regex_match must cover the whole path. The leading "./" appears twice because logDir already
    // starts with "./" and another one is put before it. The file name ends in exactly 19 digits,
    // a width the clean-up test below copies for its made-up files.
    EXPECT_TRUE(
        std::regex_match(path, std::regex(R"(\./\./HalvoCalibRtLOG/HalvoCalibRt\d{19}\.log)")))
        << path;
    EXPECT_TRUE(fs::exists(path));
}

class EngineLog : public EngineConstruction {};

TEST_F(EngineLog, EachOperationWritesItsOwnPattern) {
    HalvoCalibRt engine;
    engine.log_err("broken {}", 7);
    engine.log_info("fine {:.2f}", 1.5);
    engine.log_print("{}", "line one\nline two");
    // The file is read while the engine is still alive, so the messages have to reach the disk
    // without waiting for the logger to close.
    const std::vector<std::string> lines = readLines(logFileOf(engine.logger));
    // Three calls give four lines because the log_print text holds a line break. The exact count
    // also shows that construction writes nothing to the log.
    ASSERT_EQ(lines.size(), 4u);
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
    // The error prefix has a number after the function name and the info prefix has none. The two
    // log_print lines further down carry no prefix at all, so they are compared as plain text.
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(\[err\]\[)" + stamp + R"( HalvoCalibRt::log_err \d+\]: broken 7)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(\[info\]\[)" + stamp + R"( HalvoCalibRt::log_info\]: fine 1.50)")))
        << lines[1];
    EXPECT_EQ(lines[2], "line one");
    EXPECT_EQ(lines[3], "line two");
}

// The numbers: 10 short names, 289 long ones and the engine's own file make 300. Keeping 256
// removes 44, which are the 10 short names and the long ones with i = 0 to 33. The first survivor
// is i = 34, checked by name at the end.
TEST_F(EngineLog, InitKeepsTheNewestTwoHundredFiftySixFiles) {
    fs::create_directories("HalvoCalibRtLOG");
    std::vector<std::string> oldest;  // expected to go, in listing order
    for (int i = 0; i < 10; ++i) {    // shorter names sort first
        const std::string name = "HalvoCalibRt" + std::to_string(i) + ".log";
        writeText("HalvoCalibRtLOG/" + name, "x");
        oldest.push_back(name);
    }
    for (int i = 0; i < 289; ++i) {
        // A 1 followed by 18 padded digits gives the same 19-digit length as a real log name, so
        // among these files the name alone decides the order.
        const std::string name = fmt::format("HalvoCalibRt1{:018d}.log", i);
        writeText("HalvoCalibRtLOG/" + name, "x");
        if (oldest.size() < 44)
            oldest.push_back(name);
    }
    writeText("HalvoCalibRtLOG/other.log", "not ours");
    HalvoCalibRt engine;  // its own file makes 300 of ours
    const std::string own = fs::path(logFileOf(engine.logger)).filename().string();
    // Construction adds a file but removes none: 300 logs plus other.log. The clean-up happens in
    // the init step that follows.
    ASSERT_EQ(filesIn("HalvoCalibRtLOG").size(), 301u);

    initOnTestBoard(engine, ".", frontRig().record);
    const std::vector<std::string> left = filesIn("HalvoCalibRtLOG");
    // 256 logs are kept, and other.log remains on top of them because it does not have the log
    // name and is not counted.
    EXPECT_EQ(left.size(), 257u);
    for (const std::string& gone : oldest)
        EXPECT_FALSE(fs::exists("HalvoCalibRtLOG/" + gone)) << gone;
    EXPECT_TRUE(fs::exists("HalvoCalibRtLOG/" + own));
    EXPECT_TRUE(fs::exists("HalvoCalibRtLOG/other.log"));
    EXPECT_TRUE(fs::exists("HalvoCalibRtLOG/HalvoCalibRt1000000000000000034.log"));
}

class FolderListing : public EngineConstruction {};

TEST_F(FolderListing, OrdersByLengthThenName) {
    // The files are created out of order, and plain alphabetical sorting would give 1, 10, 2, 24.
    // Comparing length first puts 2 before 10, which keeps numbered images in numeric order.
    for (int n : {24, 2, 10, 1})
        writeText(fmt::format("halvobase_robotvision_src_{}.png", n), "x");
    writeText("other.png", "x");
    const std::vector<std::string> found = listPaths(".", "halvobase_robotvision_src_*", 0, false);
    ASSERT_EQ(found.size(), 4u);
    for (size_t i = 0; i < found.size(); ++i) {
        const int n[] = {1, 2, 10, 24};
        EXPECT_EQ(fs::path(found[i]).filename().string(),
                  fmt::format("halvobase_robotvision_src_{}.png", n[i]));
    }
}

TEST_F(FolderListing, KindSelectsFilesFoldersOrBoth) {
    fs::create_directories("sub/a_folder");
    writeText("sub/a_file", "x");
    writeText("sub/b_file_longer", "x");
    struct Case {
        int kind;
        std::vector<std::string> names;
    };
    // For kind 2 the files come first and the folders after them. One sort over both would put
    // a_folder, with 8 characters, ahead of b_file_longer, with 13, so the expected list tells the
    // two apart.
    const Case cases[] = {{0, {"a_file", "b_file_longer"}},
                          {1, {"a_folder"}},
                          {2, {"a_file", "b_file_longer", "a_folder"}}};
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const std::string& p : listPaths("sub", "*", c.kind, false)) {
            // Returned paths must use forward slashes on Windows too.
            EXPECT_EQ(p.find('\\'), std::string::npos);
            names.push_back(fs::path(p).filename().string());
        }
        EXPECT_EQ(names, c.names) << "kind " << c.kind;
    }
}

// A folder that does not exist yields an empty list instead of an exception, so callers need no
// check beforehand.
TEST_F(FolderListing, MissingFolderGivesNothing) {
    EXPECT_TRUE(listPaths("no_such_folder", "*", 2, false).empty());
}

class MarkerBoard : public EngineConstruction {
  protected:
    HalvoCalibRt engine;
};

TEST_F(MarkerBoard, ImageSizeFollowsTheCellSize) {
    struct Case {
        int side, gap;
        cv::Size image;
        int pixWidth, pixHeight;
    };
    // The board is 8 cells wide and 5 high. The image uses cells of side + 2 * (gap / 2) in whole
    // numbers, while pixWidth and pixHeight use side + gap. For 100 and 21 that is 8 * 120 = 960
    // against 8 * 121 = 968, and 5 * 120 = 600 against 5 * 121 = 605. With an even gap both agree.
    const Case cases[] = {{100, 20, {960, 600}, 960, 600},
                          {100, 21, {960, 600}, 968, 605},  // odd gap: cells of side + 20
                          {150, 30, {1440, 900}, 1440, 900}};
    for (const Case& c : cases) {
        HalvoCalibRt e;
        e.init(0, ".", frontRig().record, c.side, c.gap, 5, 1, false);
        EXPECT_EQ(e.getBoardImage().size(), c.image) << c.side << "/" << c.gap;
        EXPECT_EQ(e.getBoardImage().type(), CV_8UC3);
        EXPECT_EQ(e.pixBoardWidth, c.pixWidth);
        EXPECT_EQ(e.pixBoardHeight, c.pixHeight);
    }
}

TEST_F(MarkerBoard, SharesItsPixelsWithTheEngine) {
    initOnTestBoard(engine, ".", frontRig().record);
    // Equal data pointers mean that the returned image is not a deep copy: writing into it changes
    // the engine's board as well.
    EXPECT_EQ(engine.getBoardImage().data, engine.boardImage.data);
}

TEST_F(MarkerBoard, CornerMarkersCarryTheCornerIds) {
    initOnTestBoard(engine, ".", frontRig().record);
    cv::Mat padded;
    // The detector finds a marker by the contrast of its dark border with a light surround, so
    // white is added around the board to give the outer markers a clear margin.
    cv::copyMakeBorder(engine.getBoardImage(), padded, 40, 40, 40, 40, cv::BORDER_CONSTANT,
                       cv::Scalar::all(255));
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    cv::aruco::detectMarkers(padded, engine.dictionary, corners, ids, engine.detectorParams);
    ASSERT_EQ(ids.size(), 40u);
    // The marker nearest each image corner, by its first (top-left) corner.
    const cv::Point2f imageCorners[] = {
        {0, 0},
        {static_cast<float>(padded.cols), 0},
        {0, static_cast<float>(padded.rows)},
        {static_cast<float>(padded.cols), static_cast<float>(padded.rows)}};
    // Ids run row by row with 8 to a row, so the top row is 0 to 7 and the bottom row 32 to 39.
    const int expected[] = {0, 7, 32, 39};
    for (int k = 0; k < 4; ++k) {
        // The order of detected markers is not fixed, so a linear search picks the one nearest to
        // each image corner instead of relying on an index.
        size_t best = 0;
        for (size_t i = 1; i < ids.size(); ++i) {
            if (cv::norm(corners[i][0] - imageCorners[k]) <
                cv::norm(corners[best][0] - imageCorners[k]))
                best = i;
        }
        EXPECT_EQ(ids[best], expected[k]) << "corner " << k;
    }
}

TEST_F(MarkerBoard, CentimetreSizesOfTheDefaults) {
    initOnTestBoard(engine, ".", frontRig().record);
    // The board measures 48 by 30 cm, from 8 by 5 cells of 6 cm. Both centre values lie 0.5 cm
    // short of half the board: 24 - 0.5 and 15 - 0.5.
    EXPECT_FLOAT_EQ(engine.cmCenterX, 23.5f);
    EXPECT_FLOAT_EQ(engine.cmCenterY, 14.5f);
    EXPECT_FLOAT_EQ(engine.cmBoardWidth, 48.f);
    EXPECT_FLOAT_EQ(engine.cmBoardHeight, 30.f);
    ASSERT_FALSE(engine.board.empty());
    EXPECT_EQ(engine.board->ids.size(), 40u);
}

class TargetPoses : public EngineConstruction {
  protected:
    // A record whose largest board-filling distance M is exactly 50 cm (horizontal, camera 1).
    static CalibParam recordWithFill50() {
        CalibParam p = zeroRecord();
        p.srcCols = p.dstCols = 640;
        p.srcRows = p.dstRows = 400;
        const double fx = 50.0 * 320 / 24;  // halfW 24 cm over tan(hfov / 2) = 320 / fx
        // The order is fx, fy, cx, cy. With fx = 666.67 the horizontal distance is 24 * 666.67 /
        // 320 = 50. The vertical one is 15 * 600 / 200 = 45, so it cannot become the maximum.
        const double m[4] = {fx, fx * 0.9, 320, 200};
        std::memcpy(p.M1, m, sizeof(m));
        std::memcpy(p.M2, m, sizeof(m));
        // Camera 2 gets a shorter horizontal focal length and so a distance of 47.5 cm. Taking the
        // wrong camera, or a mean of both, would then give a visibly different target distance.
        p.M2[0] = fx * 0.95;
        return p;
    }
};

TEST_F(TargetPoses, TolerancesAndFocusPointsOfTheDefaults) {
    HalvoCalibRt engine;
    initOnTestBoard(engine, ".", frontRig().record);
    // Twelve focus points in centimetres from the board centre, in the order the targets are
    // visited. The far half uses the same twelve again, hence k % 12.
    const double focus[12][2] = {{9, 0},   {-9, 0}, {-21, 0}, {-18, -9}, {-9, -12}, {9, -12},
                                 {18, -9}, {21, 0}, {18, 9},  {9, 12},   {-9, 12},  {-18, 9}};
    for (int k = 0; k < 24; ++k) {
        const TargetPose& p = engine.poses[k];
        SCOPED_TRACE(k);
        EXPECT_DOUBLE_EQ(p.errX, 6.0);
        EXPECT_DOUBLE_EQ(p.errY, 6.0);
        EXPECT_DOUBLE_EQ(p.errZ, 6.0);
        EXPECT_DOUBLE_EQ(p.errFcsX, 1.25);
        EXPECT_DOUBLE_EQ(p.errFcsY, 1.25);
        EXPECT_NEAR(p.fcsX, focus[k % 12][0], 1e-6);
        EXPECT_NEAR(p.fcsY, focus[k % 12][1], 1e-6);
        EXPECT_EQ(p.camX, 0);
        EXPECT_EQ(p.camY, 0);
        EXPECT_GT(p.camZ, 0);
        EXPECT_EQ(p.camRoll + p.camPitch + p.camYaw + p.errPitch + p.errRoll + p.errYaw, 0);
    }
}

TEST_F(TargetPoses, FarEntriesRepeatTheNearOnesExceptTheDistance) {
    HalvoCalibRt engine;
    initOnTestBoard(engine, ".", frontRig().record);
    for (int k = 0; k < 12; ++k) {
        TargetPose farPose = engine.poses[k + 12];
        EXPECT_GT(farPose.camZ, engine.poses[k].camZ);
        farPose.camZ = engine.poses[k].camZ;
        // Once the distance is made equal the two poses must match byte for byte, so a field added
        // to TargetPose is covered without touching this test.
        EXPECT_EQ(std::memcmp(&farPose, &engine.poses[k], sizeof(farPose)), 0) << k;
    }
}

TEST_F(TargetPoses, DistancesScaleWithTheSensor) {
    struct Case {
        int camId;
        double nearZ, farZ;
    };
    // With M = 50 cm the first three ids give 1.2 * 50 = 60 and 1.6 * 50 = 80, and the other three
    // give 1.4 * 50 = 70 and 1.9 * 50 = 95.
    const Case cases[] = {{0, 60, 80}, {1, 60, 80}, {2, 60, 80},
                          {3, 70, 95}, {4, 70, 95}, {5, 70, 95}};
    for (const Case& c : cases) {
        HalvoCalibRt engine;
        initOnTestBoard(engine, ".", recordWithFill50(), false, c.camId);
        EXPECT_NEAR(engine.poses[0].camZ, c.nearZ, 1e-9) << "camId " << c.camId;
        EXPECT_NEAR(engine.poses[11].camZ, c.nearZ, 1e-9) << "camId " << c.camId;
        EXPECT_NEAR(engine.poses[12].camZ, c.farZ, 1e-9) << "camId " << c.camId;
        EXPECT_NEAR(engine.poses[23].camZ, c.farZ, 1e-9) << "camId " << c.camId;
        const std::string log = readText(logFileOf(engine.logger));
        // The number is left-aligned in ten characters, so the trailing spaces are part of the
        // text searched for.
        EXPECT_EQ(linesWith(log, fmt::format("nearZ: {:<10.3f}", c.nearZ)).size(), 1u);
        EXPECT_EQ(linesWith(log, fmt::format("farZ: {:<10.3f}", c.farZ)).size(), 1u);
        EXPECT_EQ(countOf(log, "givenPose"), 24u);
    }
}

TEST_F(TargetPoses, ZeroedRecordGivesInfiniteDistances) {
    HalvoCalibRt engine;
    // init still returns true for a record of zeros. The distances become infinite and are logged
    // as "inf", so success here does not mean that the targets can be reached.
    EXPECT_TRUE(initOnTestBoard(engine, ".", zeroRecord()));
    EXPECT_TRUE(std::isinf(engine.poses[0].camZ));
    EXPECT_TRUE(std::isinf(engine.poses[12].camZ));
    const std::string log = readText(logFileOf(engine.logger));
    EXPECT_EQ(linesWith(log, "nearZ: inf").size(), 1u) << log.substr(0, 300);
    EXPECT_EQ(linesWith(log, "farZ: inf").size(), 1u);
    EXPECT_EQ(linesWith(log, "srcRows: 0").size(), 1u);  // the record dump came first
}
