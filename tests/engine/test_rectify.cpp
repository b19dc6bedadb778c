// Rectification of stored pairs with the tables of a result file.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>

#include "enginetest.h"

namespace fs = std::filesystem;
using namespace enginetest;

// Calibrates the test rig once, then applies the result file to small folders of stored pairs and
// checks the engine's log, the names in the rect subfolder and the pixels written. The path of the
// result file is the one thing the tests share; each has its own scratch folder and engine. Tests
// that need a real result first assert that this path is not empty, so a failed calibration shows
// up there and not as a puzzling rectification error.
class Rectification : public ::testing::Test {
  protected:
    // One calibration of the test rig serves every test of the program.
    static void SetUpTestSuite() {
        ScratchDir shared("shared_result");
        const Rig rig = frontRig();
        HalvoCalibRt engine;
        initOnTestBoard(engine, shared.path(), rig.record);
        addProjectedViews(engine, rig, targetViews(engine, rig), 12, 0.05);
        // The tests read this file after `shared` and the local engine have gone out of scope, so
        // the folder has to stay on disk beyond the life of its ScratchDir object.
        resultPath = new std::string(engine.calibrate());
    }
    static void TearDownTestSuite() { delete resultPath; }

    std::string engineLog() { return readText(logFileOf(engine.logger)); }

    void writePair(const std::string& name) {
        // A failed ASSERT leaves this helper, not the calling test, which would carry on without
        // the picture.
        ASSERT_TRUE(cv::imwrite(dir.path() + "/" + name, testPair(640, 400)));
    }

    static std::string* resultPath;
    ScratchDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    HalvoCalibRt engine;
};
std::string* Rectification::resultPath = nullptr;

TEST_F(Rectification, ProcessesPairsInNumberOrder) {
    ASSERT_FALSE(resultPath->empty());
    // Written out of order and with numbers of one and two digits, so neither creation order nor
    // text order (1, 10, 2, 24) matches the expected 1, 2, 10, 24.
    for (int n : {24, 2, 10, 1})
        writePair(fmt::format("halvobase_robotvision_src_{}.png", n));
    // Does not match the pair names, so it must add neither a log line nor an output.
    writePair("unrelated.png");
    EXPECT_TRUE(engine.rectifyImages(*resultPath, dir.path()));
    // The log lines stand in the order of processing, which the file names in the output folder
    // cannot show.
    const std::vector<std::string> done = linesWith(engineLog(), "Succeeded in undistorting");
    ASSERT_EQ(done.size(), 4u);
    const int order[] = {1, 2, 10, 24};
    for (size_t i = 0; i < done.size(); ++i) {
        EXPECT_NE(
            done[i].find(fmt::format("{}/halvobase_robotvision_src_{}.png", dir.path(), order[i])),
            std::string::npos)
            << done[i];
    }
    // This listing is in text order, hence 10 before 2.
    EXPECT_EQ(filesIn(dir.path() + "/rect"),
              (std::vector<std::string>{"rectified_halvobase_robotvision_src_1.png",
                                        "rectified_halvobase_robotvision_src_10.png",
                                        "rectified_halvobase_robotvision_src_2.png",
                                        "rectified_halvobase_robotvision_src_24.png"}));
}

TEST_F(Rectification, WritesBothRemappedHalvesSideBySide) {
    ASSERT_FALSE(resultPath->empty());
    writePair("halvobase_robotvision_src_3.png");
    engine.rectifyImages(*resultPath, dir.path());
    // Reading unchanged keeps the single channel; the default mode would expand it to three and
    // defeat the type check below.
    const cv::Mat out = cv::imread(dir.path() + "/rect/rectified_halvobase_robotvision_src_3.png",
                                   cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.size(), cv::Size(1280, 400));
    EXPECT_EQ(out.type(), CV_8UC1);

    cv::FileStorage fs(*resultPath, cv::FileStorage::READ);
    cv::Mat mapx1, mapy1, mapx2, mapy2, grey, left, right;
    fs["mapx1"] >> mapx1;
    fs["mapy1"] >> mapy1;
    fs["mapx2"] >> mapx2;
    fs["mapy2"] >> mapy2;
    cv::cvtColor(testPair(640, 400), grey, cv::COLOR_BGR2GRAY);
    // The tables hold coordinates within one camera's image, so each half is cut out and remapped
    // by itself. Interpolation and border value must equal the engine's, because the comparison
    // below allows no difference at all.
    cv::remap(grey.colRange(0, 640), left, mapx1, mapy1, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    cv::remap(grey.colRange(640, 1280), right, mapx2, mapy2, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              0);
    EXPECT_EQ(cv::norm(out.colRange(0, 640), left, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(out.colRange(640, 1280), right, cv::NORM_INF), 0);
}

TEST_F(Rectification, UnusableResultFileWritesNothing) {
    // The four cases are a file that does not exist, one with sizes but no tables, one with broken
    // syntax, and one with just the first of the four tables.
    writeText(dir.path() + "/sizes_only.yml", "%YAML:1.0\n---\nsrcRows: 400\nsrcCols: 640\n");
    writeText(dir.path() + "/garbage.yml", "%YAML:1.0\n---\nmapx1: [1, 2\n  ]]]\n");
    writeText(dir.path() + "/half.yml",
              "%YAML:1.0\n---\nmapx1: !!opencv-matrix\n  rows: 1\n  cols: 2\n  dt: f\n"
              "  data: [ 1., 2. ]\n");
    writePair("halvobase_robotvision_src_1.png");
    for (const char* name : {"missing.yml", "sizes_only.yml", "garbage.yml", "half.yml"}) {
        HalvoCalibRt e;
        // The call returns true even though nothing is rectified, so the log line is what tells
        // the two outcomes apart.
        EXPECT_TRUE(e.rectifyImages(dir.path() + "/" + name, dir.path())) << name;
        const std::string log = readText(logFileOf(e.logger));
        EXPECT_EQ(linesWith(log, "No images rectified: ").size(), 1u) << name;
        EXPECT_EQ(countOf(log, "Succeeded in undistorting"), 0u) << name;
        // The folder is shared by all four cases, so a rect folder made by one would also fail
        // those after it.
        EXPECT_FALSE(fs::exists(dir.path() + "/rect")) << name;
    }
}

TEST_F(Rectification, SkipsAPairThatCannotBeDecoded) {
    ASSERT_FALSE(resultPath->empty());
    writePair("halvobase_robotvision_src_1.png");
    // The name fits the pattern but the content cannot be decoded. Its place between two good
    // pairs shows that the loop carries on after it.
    writeText(dir.path() + "/halvobase_robotvision_src_2.png", "not a picture");
    writePair("halvobase_robotvision_src_3.png");
    engine.rectifyImages(*resultPath, dir.path());
    const std::string log = engineLog();
    EXPECT_EQ(countOf(log, "Succeeded in undistorting"), 2u);
    EXPECT_EQ(linesWith(log, "halvobase_robotvision_src_2.png: not a readable image pair").size(),
              1u);
    EXPECT_EQ(filesIn(dir.path() + "/rect"),
              (std::vector<std::string>{"rectified_halvobase_robotvision_src_1.png",
                                        "rectified_halvobase_robotvision_src_3.png"}));
}

TEST_F(Rectification, WithoutPairsOnlyTheFolderAppears) {
    ASSERT_FALSE(resultPath->empty());
    // The test never creates this folder, so the call has to make both it and the rect folder
    // inside. With an unusable result file no rect folder is made.
    const std::string empty = dir.path() + "/nothing_here";
    EXPECT_TRUE(engine.rectifyImages(*resultPath, empty));
    EXPECT_TRUE(fs::is_directory(empty + "/rect"));
    EXPECT_TRUE(filesIn(empty + "/rect").empty());
}
