// ocusim's moved lens: the option's text, the rig it changes (the rendered lens, never the record
// the aircraft serves) and what the truth file says of it.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstring>
#include <filesystem>

#include "moved_lens.h"
#include "ocusim_rigs/sensor_rigs.h"
#include "options.h"
#include "truth_file.h"

namespace {

TEST(MovedLens, OptionTextIsReadOrRefused) {
    struct Case {
        const char* text;
        bool ok;
        // Compared only in rows with ok set; the zeros in refused rows are filler.
        int camId, camera;
        double focal, cx, cy;
    };
    // The two shifts are optional and come out as 0, as in "bottom:2:0.5". The refused rows cover
    // camera 3, an unknown pair name, no focal value, 25 percent, a shift of 60, a sixth field,
    // and text or nan in place of a number.
    const Case cases[] = {
        {"front:2:0.3:1.5", true, 0, 2, 0.3, 1.5, 0}, {"top:1:-0.5:0:-2", true, 5, 1, -0.5, 0, -2},
        {"bottom:2:0.5", true, 2, 2, 0.5, 0, 0},      {"front:3:0.3", false, 0, 0, 0, 0, 0},
        {"nose:1:0.3", false, 0, 0, 0, 0, 0},         {"front:1", false, 0, 0, 0, 0, 0},
        {"front:1:25", false, 0, 0, 0, 0, 0},         {"front:1:0.3:60", false, 0, 0, 0, 0, 0},
        {"front:1:0.3:1:1:1", false, 0, 0, 0, 0, 0},  {"front:1:abc", false, 0, 0, 0, 0, 0},
        {"front:1:nan", false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ocusim::MovedLens lens;
        std::string error;
        ASSERT_EQ(ocusim::parseMovedLens(c.text, lens, error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(lens.camId, c.camId) << c.text;
        EXPECT_EQ(lens.camera, c.camera) << c.text;
        EXPECT_DOUBLE_EQ(lens.focalPercent, c.focal) << c.text;
        EXPECT_DOUBLE_EQ(lens.cxPx, c.cx) << c.text;
        EXPECT_DOUBLE_EQ(lens.cyPx, c.cy) << c.text;
    }
    // Through the command line as well, and a bad one says which option.
    std::string arg0 = "ocusim", name = "--moved-lens", good = "rear:2:0.5:1", bad = "rear:9:0";
    // argv holds non-const char*, so the words are named strings whose data() can be written to
    // and which outlive the call.
    char* goodArgv[] = {arg0.data(), name.data(), good.data()};
    ocusim::Options options;
    std::string error;
    ASSERT_TRUE(ocusim::parseOptions(3, goodArgv, options, error)) << error;
    ASSERT_EQ(options.movedLenses.size(), 1u);
    EXPECT_EQ(options.movedLenses[0].camId, 1);
    char* badArgv[] = {arg0.data(), name.data(), bad.data()};
    EXPECT_FALSE(ocusim::parseOptions(3, badArgv, options, error));
    EXPECT_NE(error.find("--moved-lens"), std::string::npos) << error;
}

TEST(MovedLens, ChangesTheRenderedLensOnlyAndTheTruthSaysSo) {
    ocusim::SensorRigs rigs = ocusim::makeSensorRigs();
    // Copied before the move, as the reference for every comparison below.
    const ocusim::SensorRigs untouched = rigs;
    ocusim::MovedLens lens;
    lens.camId = 0;
    lens.camera = 2;
    lens.focalPercent = 0.3;
    lens.cxPx = 1.5;
    ocusim::applyMovedLens(lens, rigs);
    // Four doubles per camera matrix: the two focal lengths at 0 and 1, the principal point's x
    // and y at 2 and 3.
    double m2[4], stored[4], m1[4], m1Before[4];
    std::memcpy(m2, rigs[0].lens.M2, sizeof m2);
    std::memcpy(stored, untouched[0].factory.M2, sizeof stored);
    std::memcpy(m1, rigs[0].lens.M1, sizeof m1);
    std::memcpy(m1Before, untouched[0].lens.M1, sizeof m1Before);
    // 0.3 percent makes the factor 1 + 0.3 / 100 = 1.003 for both focal lengths. The 1.5 px is
    // added to cx alone; cyPx was never set, so cy must stay.
    EXPECT_NEAR(m2[0], stored[0] * 1.003, 1e-9);
    EXPECT_NEAR(m2[1], stored[1] * 1.003, 1e-9);
    EXPECT_NEAR(m2[2], stored[2] + 1.5, 1e-9);
    EXPECT_NEAR(m2[3], stored[3], 1e-9);
    EXPECT_EQ(std::memcmp(m1, m1Before, sizeof m1), 0);
    // What the aircraft serves stays the factory record; the other pairs are as they were.
    EXPECT_EQ(std::memcmp(&rigs[0].factory, &untouched[0].factory, sizeof rigs[0].factory), 0);
    EXPECT_TRUE(rigs[0].lensMoved);
    // Starts at 1 because pair 0 is the moved one; in the others the rendered lens must still
    // equal the factory record byte for byte.
    for (int id = 1; id < HalvoBase::kSensorCount; ++id) {
        EXPECT_FALSE(rigs[id].lensMoved) << id;
        EXPECT_EQ(std::memcmp(&rigs[id].lens, &rigs[id].factory, sizeof rigs[id].lens), 0) << id;
    }

    // The process id keeps test processes running at the same time from sharing one file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("moved_lens_truth_" + std::to_string(::getpid()) + ".yml"))
                                 .string();
    ASSERT_TRUE(ocusim::writeTruthFile(path, rigs));
    cv::FileStorage fs(path, cv::FileStorage::READ);
    cv::Mat M2, storedM2;
    // Here M2 is a matrix, not the record's four numbers: the focal length is at (0, 0) and cx at
    // (0, 2).
    fs["front"]["M2"] >> M2;
    fs["front"]["storedM2"] >> storedM2;
    EXPECT_EQ(static_cast<int>(fs["front"]["lensMoved"]), 1);
    EXPECT_EQ(static_cast<int>(fs["rear"]["lensMoved"]), 0);
    // A pair whose lens has not moved has no storedM2, so its M2 is the only one to read.
    EXPECT_TRUE(fs["rear"]["storedM2"].empty());
    EXPECT_NEAR(M2.at<double>(0, 0), stored[0] * 1.003, 1e-9);
    EXPECT_NEAR(M2.at<double>(0, 2), stored[2] + 1.5, 1e-9);
    EXPECT_NEAR(storedM2.at<double>(0, 0), stored[0], 1e-9);
    fs.release();
    std::filesystem::remove(path);
}

}  // namespace
