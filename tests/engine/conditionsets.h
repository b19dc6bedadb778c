// Sets of the 24 target views rendered under a production line's conditions, for the tests and
// the benchmark that measure what the view checks and the robust solve bring. Each set is a
// folder as the offline driver reads it: the pairs and the rig's record.
#pragma once

#include <string>
#include <vector>

#include "enginetest.h"

namespace enginetest {

enum class LineCondition { Clean, Noise6, Blur12, UnevenGlare, Hand6, Shaken2, Misread, All };

struct ConditionInfo {
    LineCondition condition;
    const char* name;   // for folders and tables
    const char* words;  // as the table says it
};
extern const ConditionInfo kLineConditions[8];

// What each condition puts where (views count from 0): the hand over views 2, 6, 10, 14, 18 and
// 22, motion blurs of 9 and 13 px on views 6 and 14, marker cell 27 showing marker 12 on view 9.
constexpr int kHandViews[] = {2, 6, 10, 14, 18, 22};
struct Shake {
    int view;
    double px;
};
constexpr Shake kShakes[] = {{6, 9.0}, {14, 13.0}};
constexpr int kMisreadView = 9, kMisreadShown = 12, kMisreadAt = 27;

// The blur and noise of a clean set: those of the accuracy test's first rig.
constexpr double kCleanBlurPx = 0.8, kCleanNoiseDn = 2.0;

// Renders the 24 target views of `rig` under `condition` into `folder` (created), with the
// record as frontCalib.dat; `seed` the noise of the first view. False when a pair cannot be
// rendered or written.
bool renderConditionSet(const std::string& folder, const Rig& rig, LineCondition condition,
                        uint64_t seed = 100);

}  // namespace enginetest
