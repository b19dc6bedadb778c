// The guidance rule alone: a frame's mean pose against one target pose, each bound from both
// sides, the order of the corrections when several are due, and what the rule ignores.
#include <gtest/gtest.h>

#include <string>

#include "halvocalib/guidancerule.h"

namespace {

// Tolerances that are exact in binary, so that a value on a bound is exactly on it.
TargetPose target() {
    TargetPose p{};
    p.camX = 2;
    p.camY = -3;
    p.camZ = 40;
    p.fcsX = 1;
    p.fcsY = -2;
    p.errX = 1.5;
    p.errY = 1;
    p.errZ = 2.5;
    p.errFcsX = 0.75;
    p.errFcsY = 0.5;
    return p;
}

struct Case {
    const char* name;
    double camX, camY, distance;  // the frame's mean camera position; camZ is -distance
    double fcsX, fcsY;
    GuideState expected;
};

// Target: x 0.5..3.5, y -4..-2, distance 37.5..42.5, focus x 0.25..1.75, focus y -2.5..-1.5.
const Case kCases[] = {
    {"OnTarget", 2, -3, 40, 1, -2, HoldOn},
    {"EveryValueOnItsLowerBound", 0.5, -4, 37.5, 0.25, -2.5, HoldOn},
    {"EveryValueOnItsUpperBound", 3.5, -2, 42.5, 1.75, -1.5, HoldOn},
    {"NearerThanTheNearBound", 2, -3, 37.4, 1, -2, TooNear},
    {"FurtherThanTheFarBound", 2, -3, 42.6, 1, -2, TooFar},
    {"AboveTheTopBound", 2, -4.1, 40, 1, -2, TooHigh},
    {"BelowTheBottomBound", 2, -1.9, 40, 1, -2, TooLow},
    {"LeftOfTheLeftBound", 0.4, -3, 40, 1, -2, TooLeft},
    {"RightOfTheRightBound", 3.6, -3, 40, 1, -2, TooRight},
    {"AimLeftOfTheSpot", 2, -3, 40, 0.2, -2, NotHit},
    {"AimRightOfTheSpot", 2, -3, 40, 1.8, -2, NotHit},
    {"AimAboveTheSpot", 2, -3, 40, 1, -2.6, NotHit},
    {"AimBelowTheSpot", 2, -3, 40, 1, -1.4, NotHit},
    // Each tolerance belongs to its own axis: off by more than a narrower one of another axis.
    {"XOffByMoreThanYsTolerance", 3.2, -3, 40, 1, -2, HoldOn},
    {"DistanceOffByMoreThanXsTolerance", 2, -3, 42.2, 1, -2, HoldOn},
    {"AimXOffByMoreThanAimYsTolerance", 2, -3, 40, 1.6, -2, HoldOn},
    // Several corrections due: distance first, then height, then side, then aim.
    {"TooNearAndTooHighAndTooLeft", -5, -9, 30, 9, 9, TooNear},
    {"TooFarAndTooLowAndTooRight", 9, 5, 50, -9, -9, TooFar},
    {"TooHighAndTooRightAndAimOff", 9, -9, 40, 9, 9, TooHigh},
    {"TooLowAndTooLeftAndAimOff", -5, 5, 40, -9, -9, TooLow},
    {"TooLeftAndAimOff", -5, -3, 40, 9, 9, TooLeft},
    {"TooRightAndAimOff", 9, -3, 40, -9, -9, TooRight},
    // A camera behind the board plane is at a negative distance: nearer than any target.
    {"BehindTheBoardPlane", 2, -3, -40, 1, -2, TooNear},
};

FrameResult frameOf(const Case& c) {
    FrameResult f{};
    f.camX = c.camX;
    f.camY = c.camY;
    f.camZ = -c.distance;
    f.fcsX = c.fcsX;
    f.fcsY = c.fcsY;
    return f;
}

class GuidanceRule : public ::testing::TestWithParam<Case> {};

TEST_P(GuidanceRule, NamesTheFirstCorrectionDue) {
    const Case& c = GetParam();
    EXPECT_EQ(guidanceOf(frameOf(c), target()), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Frames, GuidanceRule, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// The rule reads only the mean pose's position and focus: the angles, each camera's own pose and
// the state the frame already carries change nothing, and the target's angles are ignored too.
TEST(GuidanceRuleInputs, OnlyTheMeanPositionAndFocusCount) {
    for (const Case& c : kCases) {
        FrameResult f = frameOf(c);
        f.state = NiceDone;
        f.fcsX1 = f.fcsY1 = f.fcsX2 = f.fcsY2 = 99;
        f.camX1 = f.camY1 = f.camZ1 = f.camX2 = f.camY2 = f.camZ2 = -99;
        for (int i = 0; i < 3; ++i)
            f.euler[i] = f.euler1[i] = f.euler2[i] = 170;
        TargetPose t = target();
        t.camRoll = t.camPitch = t.camYaw = 45;
        t.errPitch = t.errRoll = t.errYaw = 0;
        EXPECT_EQ(guidanceOf(f, t), c.expected) << c.name;
    }
}

}  // namespace
