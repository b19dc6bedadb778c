// The committed self-test set of the front sensor (theme/selftest/front) as the engine's and the
// calibration dialog's benchmarks use it: its record, its pairs, and the board the offline
// driver runs it with.
#pragma once

#include <opencv2/imgcodecs.hpp>

#include <string>

#include "halvocalib.h"

namespace benchsupport {

// The board of the set's pictures: marker side and gap in board-image pixels and in cm.
constexpr int kPixSide = SelfTestBoard::pixMarkerSide, kPixGap = SelfTestBoard::pixMarkerGap;
constexpr float kCmSide = SelfTestBoard::cmMarkerSide, kCmGap = SelfTestBoard::cmMarkerGap;

std::string selfTestFolder();

// The sensor record stored with the set (all zero when it cannot be read).
CalibParam selfTestRecord();

// Pair n (from 1) as one side-by-side picture, read with these imread flags; empty when absent.
cv::Mat selfTestPair(int n, int imreadFlags = cv::IMREAD_COLOR);

// Sets the engine up for the set's record and board, writing its files into calibDir.
void initSelfTestEngine(HalvoCalibRt& engine, const std::string& calibDir);

// As above, writing into the current folder, and with the engine past half its target poses: pair
// 1 is then a near pair against a far target, which runs the full analysis and keeps nothing.
void initFullAnalysisEngine(HalvoCalibRt& engine);

// Hands the set's pairs to the engine in order until it holds a pair for each of its target
// poses or the set ends.
void keepSelfTestPairs(HalvoCalibRt& engine);

}  // namespace benchsupport
