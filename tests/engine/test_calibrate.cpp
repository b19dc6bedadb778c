// Stereo calibration over kept correspondences: the pair count rule, the result file and its
// failures. The correspondences are exact projections of a known rig, so no images are needed.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "enginetest.h"
#include "resultfiles/calibresult.h"

namespace fs = std::filesystem;
using namespace enginetest;

// Gives each test an engine initialised on the test board in a scratch folder named after the
// test, together with camera 1's poses for its targets. The correspondence lists are left for the
// test to fill.
class Calibration : public ::testing::Test {
  protected:
    Calibration() : rig(frontRig()) {
        initOnTestBoard(engine, dir.path(), rig.record);
        views = targetViews(engine, rig);
    }

    std::string engineLog() { return readText(logFileOf(engine.logger)); }

    // Declared before the engine so that the current folder has already changed when the engine is
    // constructed, and changes back after the engine is destroyed.
    ScratchDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    Rig rig;
    HalvoCalibRt engine;
    std::vector<sim::CameraPose> views;
};

// Tries both sides of the limit: of 24 targets, 11 pairs are refused and 12 are enough.
TEST_F(Calibration, NeedsHalfAsManyPairsAsTargets) {
    struct Case {
        int pairs;
        bool written;
    };
    for (const Case c : {Case{11, false}, Case{12, true}}) {
        // A new engine for each case, since addProjectedViews() appends and the 11 pairs of the
        // first case would count towards the second.
        HalvoCalibRt e;
        initOnTestBoard(e, dir.path(), rig.record);
        // Clears any earlier result, so that the file's existence speaks for this case alone.
        // Removing a missing file is no error.
        fs::remove(dir.path() + "/reproResult.yml");
        addProjectedViews(e, rig, views, c.pairs, 0.05);
        const std::string path = e.calibrate();
        EXPECT_EQ(!path.empty(), c.written) << c.pairs;
        EXPECT_EQ(fs::exists(dir.path() + "/reproResult.yml"), c.written) << c.pairs;
        const std::string log = readText(logFileOf(e.logger));
        EXPECT_EQ(countOf(log, "Calibration cannot be started because of too few match pairs"),
                  c.written ? 0u : 1u);
        if (c.written) {
            EXPECT_EQ(path, dir.path() + "/reproResult.yml");
            for (const char* step : {"Calibrate done", "Reproject done", "Remap done", "Save done"})
                EXPECT_EQ(countOf(log, step), 1u) << step;
        }
        EXPECT_EQ(e.imagePoints1.size(), static_cast<size_t>(c.pairs));  // lists left as they are
    }
}

TEST_F(Calibration, ResultFileHoldsEveryKeyInOrder) {
    addProjectedViews(engine, rig, views, 24, 0.05);
    const std::string path = engine.calibrate();
    ASSERT_FALSE(path.empty());
    const char* keys[] = {"srcRows",
                          "srcCols",
                          "dstRows",
                          "dstCols",
                          "M1",
                          "M2",
                          "D1",
                          "D2",
                          "R",
                          "t",
                          "R1",
                          "R2",
                          "P1",
                          "P2",
                          "eulerR",
                          "eulerR1",
                          "eulerR2",
                          "E",
                          "F",
                          "Q",
                          "validRect1",
                          "validRect2",
                          "errReprAll",
                          "errReprEach",
                          "errXEpiAll",
                          "errXEpiEach",
                          "errYEpiAll",
                          "errYEpiEach",
                          "point2D1",
                          "point2D2",
                          "point3D",
                          "rectPoint2D1",
                          "rectPoint2D2",
                          "epilineError",
                          "mapx1",
                          "mapy1",
                          "mapx2",
                          "mapy2"};
    // Keys of the top level start in the first column of the YAML text. Indented lines belong to
    // values, and lines starting with % or - are the directive and the document marker, so what
    // remains before the colon is the key.
    std::vector<std::string> found;
    for (const std::string& line : readLines(path)) {
        const size_t colon = line.find(':');
        if (!line.empty() && line[0] != ' ' && line[0] != '%' && line[0] != '-' &&
            colon != std::string::npos)
            found.push_back(line.substr(0, colon));
    }
    // Comparing whole vectors catches a missing, an extra and a misplaced key alike.
    EXPECT_EQ(found, std::vector<std::string>(std::begin(keys), std::end(keys)));
    EXPECT_FALSE(fs::exists(path + ".part"));
}

// A link planted where a writer might put its temporary file, or at the result's own name, is
// never written through: the file it points at keeps its bytes and the result is a file of its
// own.
TEST_F(Calibration, PlantedLinksAreNotWrittenThrough) {
    addProjectedViews(engine, rig, views, 12, 0.05);
    const std::string path = dir.path() + "/reproResult.yml";
    const std::string victim = dir.path() + "/victim";
    writeText(victim, "untouched\n");
    for (const std::string& link : {path + ".part", path}) {
        // Both names must be free, because create_symlink() throws on an existing one. In the
        // second round this takes away the first round's result and its .part link; removing a
        // link leaves its target alone.
        fs::remove(path);
        fs::remove(path + ".part");
        fs::create_symlink(victim, link);
        ASSERT_EQ(engine.calibrate(), path) << link;
        // Compared inside EXPECT_TRUE, so that a failure does not print the whole text of a result
        // file.
        EXPECT_TRUE(readText(victim) == "untouched\n") << link;  // not the result written into it
        EXPECT_FALSE(fs::is_symlink(path)) << link;
        cv::FileStorage result(path, cv::FileStorage::READ);
        ASSERT_TRUE(result.isOpened()) << link;
        EXPECT_EQ(static_cast<int>(result["srcRows"]), rig.record.srcRows) << link;
        if (link != path) {  // a link at another name is neither used nor removed
            EXPECT_TRUE(fs::is_symlink(link)) << link;
        }
    }
}

// The comparisons are exact, so calibration must hold the intrinsics fixed and the file must carry
// enough digits to restore each double.
TEST_F(Calibration, StoredIntrinsicsComeBackUnchanged) {
    addProjectedViews(engine, rig, views, 24, 0.05);
    // This local name hides the std::filesystem alias for the rest of the test.
    cv::FileStorage fs(engine.calibrate(), cv::FileStorage::READ);
    ASSERT_TRUE(fs.isOpened());
    cv::Mat m1, m2, d1, d2;
    fs["M1"] >> m1;
    fs["M2"] >> m2;
    fs["D1"] >> d1;
    fs["D2"] >> d2;
    const CalibParam& p = rig.record;
    EXPECT_EQ(m1.at<double>(0, 0), p.M1[0]);
    EXPECT_EQ(m1.at<double>(1, 1), p.M1[1]);
    // The record's flat fx, fy, cx, cy go to (0,0), (1,1), (0,2) and (1,2) of the 3 x 3 matrix.
    EXPECT_EQ(m1.at<double>(0, 2), p.M1[2]);
    EXPECT_EQ(m1.at<double>(1, 2), p.M1[3]);
    EXPECT_EQ(m2.at<double>(0, 0), p.M2[0]);
    EXPECT_EQ(m2.at<double>(1, 2), p.M2[3]);
    ASSERT_EQ(d1.total(), 5u);
    ASSERT_EQ(d2.total(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(d1.at<double>(i), p.D1[i]);
        EXPECT_EQ(d2.at<double>(i), p.D2[i]);
    }
    EXPECT_EQ(static_cast<int>(fs["srcCols"]), 640);
    EXPECT_EQ(static_cast<int>(fs["dstRows"]), 400);
}

TEST_F(Calibration, PerViewFiguresHaveOneEntryPerPair) {
    addProjectedViews(engine, rig, views, 24, 0.05);
    cv::FileStorage fs(engine.calibrate(), cv::FileStorage::READ);
    ASSERT_TRUE(fs.isOpened());
    for (const char* key : {"errXEpiEach", "errYEpiEach", "errReprEach"}) {
        cv::Mat m;
        fs[key] >> m;
        EXPECT_EQ(m.rows, 24) << key;
        EXPECT_EQ(m.cols, 2) << key;
    }
    for (const char* key : {"errXEpiAll", "errYEpiAll"}) {
        cv::Mat m;
        fs[key] >> m;
        // cv::Size takes the width first: one row of two columns.
        EXPECT_EQ(m.size(), cv::Size(2, 1)) << key;
        EXPECT_EQ(m.type(), CV_64F) << key;
    }
    for (const char* key :
         {"epilineError", "rectPoint2D1", "rectPoint2D2", "point2D1", "point2D2"}) {
        const cv::FileNode lists = fs[key];
        ASSERT_EQ(lists.size(), 24u) << key;
        size_t view = 0;
        for (const cv::FileNode& list : lists) {
            std::vector<cv::Point2f> points;
            list >> points;
            // Views differ in how many markers both cameras see, so each list is measured against
            // its own view's object points. A list of the wrong length would no longer pair up
            // with the corners.
            EXPECT_EQ(points.size(), engine.objectPoints[view++].size()) << key;
        }
    }
    std::vector<std::vector<cv::Point3f>> objects;
    fs["point3D"] >> objects;
    // The corners pass through text and must come back equal to the last bit of each float.
    EXPECT_EQ(objects, engine.objectPoints);
    cv::Mat mapx1;
    fs["mapx1"] >> mapx1;
    EXPECT_EQ(mapx1.size(), cv::Size(640, 400));
    EXPECT_EQ(mapx1.type(), CV_32FC1);
}

TEST_F(Calibration, FortyCornersPerViewGiveListsOfForty) {
    // Views that kept ten markers: every list of the view has 40 entries.
    addProjectedViews(engine, rig, views, 24, 0.05);
    for (size_t i = 0; i < engine.objectPoints.size(); ++i) {
        // Guards the resizing below: a shorter list would be filled up with points at the origin
        // instead of being cut. Forty entries are the first ten markers with four corners each.
        ASSERT_GE(engine.objectPoints[i].size(), 40u) << i;
        engine.imagePoints1[i].resize(40);
        engine.imagePoints2[i].resize(40);
        engine.objectPoints[i].resize(40);
    }
    cv::FileStorage fs(engine.calibrate(), cv::FileStorage::READ);
    ASSERT_TRUE(fs.isOpened());
    const cv::FileNode lists = fs["epilineError"];
    ASSERT_EQ(lists.size(), 24u);
    for (const cv::FileNode& list : lists) {
        std::vector<cv::Point2f> errors;
        list >> errors;
        EXPECT_EQ(errors.size(), 40u);
    }
    cv::Mat each;
    fs["errYEpiEach"] >> each;
    EXPECT_EQ(each.rows, 24);
}

// Without noise, what remains is mainly the rounding of the projected points to float, which
// allows tight bounds. The record's nominal pose would miss them by far: its rotation matrix is
// about 0.007 away in norm and its translation about 0.06 cm.
TEST_F(Calibration, RecoversTheTrueRelativePose) {
    addProjectedViews(engine, rig, views, 24, 0.0);
    cv::FileStorage fs(engine.calibrate(), cv::FileStorage::READ);
    ASSERT_TRUE(fs.isOpened());
    cv::Mat r, t;
    fs["R"] >> r;
    fs["t"] >> t;
    EXPECT_LT(cv::norm(r - cv::Mat(rig.truth.R_cam2_cam1)), 1e-6);
    EXPECT_LT(cv::norm(t - cv::Mat(rig.truth.t_cam2_cam1_cm)), 1e-5);
    EXPECT_LT(static_cast<double>(fs["errReprAll"]), 1e-3);
    CalibParam back;
    // Reads the same file through the result reader as well, so that writer and reader are checked
    // against each other.
    ASSERT_TRUE(HalvoBase::readCalibResult(fs, back));
    EXPECT_LT(back.errYEpi[0][0], 1e-3);  // rectified rows agree
    // Rectification gives both cameras one focal length, which is the first element of each
    // projection matrix.
    EXPECT_NEAR(back.P1[0], back.P2[0], 1e-9);
}

TEST_F(Calibration, UnwritableResultFolderGivesNoPath) {
    addProjectedViews(engine, rig, views, 12, 0.05);
    // Changed after initialisation, so the missing folder is met when the result is saved. Twelve
    // pairs meet the minimum, which rules out a refusal for too few.
    engine.calibDir = dir.path() + "/missing/folder";
    EXPECT_EQ(engine.calibrate(), "");
    // The failed save must not create the folder on its way.
    EXPECT_FALSE(fs::exists(engine.calibDir));
    const std::string log = engineLog();
    EXPECT_EQ(countOf(log, "[err]"), 1u);
    EXPECT_EQ(countOf(log, "The calibration result was not saved"), 1u);
    EXPECT_EQ(countOf(log, "Save done"), 0u);
}

TEST_F(Calibration, VisionLibraryErrorGivesNoPathAndNoFile) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        void (*spoil)(HalvoCalibRt&);
    };
    // The first case breaks the match between the cameras in one view. The second keeps all counts
    // equal, so it gets past a mere comparison of lengths and fails on having too few points.
    const Case cases[] = {
        {"corner counts differ", [](HalvoCalibRt& e) { e.imagePoints2[3].pop_back(); }},
        {"three corners per view", [](HalvoCalibRt& e) {
             for (auto* lists : {&e.imagePoints1, &e.imagePoints2}) {
                 for (auto& list : *lists)
                     list.resize(3);  // too few for any pose
             }
             for (auto& list : e.objectPoints)
                 list.resize(3);
         }}};
    for (const Case& c : cases) {
        HalvoCalibRt e;
        initOnTestBoard(e, dir.path(), rig.record);
        addProjectedViews(e, rig, views, 12, 0.05);
        c.spoil(e);
        // An exception that escaped calibrate() would end the test here; the error has to arrive
        // as an empty path and one log line.
        EXPECT_EQ(e.calibrate(), "") << c.name;
        EXPECT_FALSE(fs::exists(dir.path() + "/reproResult.yml")) << c.name;
        EXPECT_FALSE(fs::exists(dir.path() + "/reproResult.yml.part")) << c.name;
        const std::string log = readText(logFileOf(e.logger));
        EXPECT_EQ(linesWith(log, "Calibration failed: ").size(), 1u) << c.name;
    }
}

TEST_F(Calibration, RepeatedCallOverwritesTheFile) {
    addProjectedViews(engine, rig, views, 12, 0.05);
    const std::string first = engine.calibrate();
    ASSERT_FALSE(first.empty());
    // calibrate() leaves the lists as they are, so these 12 pairs join the first 12. The 24 rows
    // expected below show that the second result replaced the first, which had 12.
    addProjectedViews(engine, rig, views, 12, 0.05);
    ASSERT_EQ(engine.calibrate(), first);
    cv::FileStorage fs(first, cv::FileStorage::READ);
    cv::Mat each;
    fs["errReprEach"] >> each;
    EXPECT_EQ(each.rows, 24);
}

TEST_F(Calibration, EpipolarDoneGoesToTheSharedLog) {
    addProjectedViews(engine, rig, views, 12, 0.05);
    ASSERT_FALSE(engine.calibrate().empty());
    // The shared log collects lines from every engine in the process, so the test looks at the
    // last match and does not count them. The engine's own log must hold none.
    const std::string shared = readText(sharedLogFile());
    const std::vector<std::string> lines = linesWith(shared, "Epipolar done");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("[info]["), std::string::npos);
    EXPECT_NE(lines.back().find(" HalvoCalibRt::calibrate]: Epipolar done"), std::string::npos);
    EXPECT_EQ(countOf(engineLog(), "Epipolar done"), 0u);
}
