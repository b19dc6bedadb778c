/*
 * Loads a calibration record and numbered picture pairs from the source tree, sets an engine up
 * with that record and feeds it the pairs.
 */
#include "selftest_set.h"

#include <fstream>

namespace benchsupport {

std::string selfTestFolder() {
    return std::string(OCU_SOURCE_DIR) + "/theme/selftest/front";
}

CalibParam selfTestRecord() {
    // Zeroed first, so a file that is absent or too short leaves the unread bytes at zero.
    CalibParam p{};
    std::ifstream(selfTestFolder() + "/frontCalib.dat", std::ios::binary)
        .read(reinterpret_cast<char*>(&p), sizeof(p));
    return p;
}

cv::Mat selfTestPair(int n, int imreadFlags) {
    return cv::imread(selfTestFolder() + "/halvobase_robotvision_src_" + std::to_string(n) + ".png",
                      imreadFlags);
}

void initSelfTestEngine(HalvoCalibRt& engine, const std::string& calibDir) {
    engine.init(0, calibDir, selfTestRecord(), kPixSide, kPixGap, kCmSide, kCmGap, false);
}

void keepSelfTestPairs(HalvoCalibRt& engine) {
    FrameResult result;
    // Tries pairs 1 to 30 and skips absent ones; the stop depends on what the engine holds, not on
    // pairs handed over.
    for (int n = 1; n <= 30 && engine.imagePoints1.size() < engine.poses.size(); ++n) {
        cv::Mat pair = selfTestPair(n);
        if (!pair.empty())
            engine.processFrame(pair, result, false, false);
    }
}

void initFullAnalysisEngine(HalvoCalibRt& engine) {
    initSelfTestEngine(engine, ".");
    engine.curIdx = 12;
}

}  // namespace benchsupport
