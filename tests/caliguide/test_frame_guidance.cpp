/*
 * Feeds made-up camera frames to caliguide::CFrameGuidance and checks which hint, stage and beep
 * come out, along with the text helpers and the sensor table around it. A frame passes first
 * through the roll test, then through distance and sideways tests against the pose at the capture
 * index; reaching the position enters stage 2, in which captures sound. At capture 12 the guidance
 * switches to the second half and has to reach stage 2 again. The accepted roll, the position and
 * the stage carry over from frame to frame, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "caliguide/CaliSensorTable.h"
#include "caliguide/FrameGuidance.h"
#include "uibase/InternationalTextSupport.h"

using caliguide::CFrameGuidance;

namespace {

constexpr int kEnglish = 2;
constexpr int kChinese = 1;

QString english(int id) {
    return LanguageText(id, kEnglish);
}

// 24 poses as the engine lays them out for a 5 cm marker: on the centre line, near then far.
std::vector<TargetPose> makePoses(double nearZ = 60, double farZ = 80, double err = 6) {
    std::vector<TargetPose> poses(24, TargetPose{});
    for (size_t i = 0; i < poses.size(); ++i) {
        // Indices 0 to 11 get the near distance and 12 to 23 the far one, so capture 12, where the
        // second half starts, is also where the expected distance changes.
        poses[i].camZ = i < 12 ? nearZ : farZ;
        poses[i].errX = poses[i].errY = poses[i].errZ = err;
        poses[i].fcsX = 9;
    }
    return poses;
}

// A frame that sees the board with the pair at (x, y, -z) and the given roll.
FrameResult seen(double x, double y, double z, double roll, int state = HoldOn) {
    FrameResult r{};
    r.state = state;
    r.camX = x;
    r.camY = y;
    // A frame's camZ is negative while a pose's is positive, hence the sign: a z of 60 sits
    // exactly on a near pose.
    r.camZ = -z;
    r.euler[2] = roll;
    return r;
}

FrameResult lost() {
    // All fields are zero, the state included, which the guidance takes for a frame without the
    // board.
    return FrameResult{};
}

class FrameGuidanceTest : public ::testing::Test {
  protected:
    // The callback writes to stages, which is declared after guide and so not yet built while
    // guide is constructed. Reset runs in the body, when all members exist.
    FrameGuidanceTest() : guide(english, [this](int stage) { stages.push_back(stage); }) {
        guide.Reset(1);
    }

    CFrameGuidance guide;
    std::vector<int> stages;
    std::vector<TargetPose> poses = makePoses();
};

TEST(ReplaceDegreeNumber, Cases) {
    struct Case {
        QString text;
        int n;
        QString expected;
    };
    const QString deg(QChar(0x00B0));
    // Only the digits directly in front of the last degree sign change, whatever their number: 090
    // becomes 0 and 90 becomes 123. In a190° the 1 at index 1 is protected, so just the 90 goes
    // and a17° is left.
    const Case cases[] = {
        {"Rotate the aircraft 90" + deg + " in clockwise direction", 47,
         "Rotate the aircraft 47" + deg + " in clockwise direction"},
        {"no degree sign at all", 5, "no degree sign at all"},
        {"90" + deg + " at the start", 5, "90" + deg + " at the start"},  // sign at 2
        {"ab90" + deg, 7, "ab7" + deg},
        {"a190" + deg, 7, "a17" + deg},  // the first two characters are never part of it
        {"abc" + deg, 3, "abc" + deg},   // no number in front of the sign
        {"ab9 " + deg, 3, "ab9 " + deg},
        {"x 10" + deg + " then 90" + deg, 12, "x 10" + deg + " then 12" + deg},  // last sign
        {"turn 090" + deg, 0, "turn 0" + deg},
        {"turn 90" + deg, 123, "turn 123" + deg},
    };
    for (const Case& c : cases)
        EXPECT_EQ(caliguide::ReplaceDegreeNumber(c.text, c.n), c.expected) << c.text.toStdString();
}

TEST(ReplaceDegreeNumber, BothLanguagesOfTheRotateTexts) {
    for (int language : {kEnglish, kChinese}) {
        for (int id : {60, 61}) {
            const QString text = LanguageText(id, language);
            ASSERT_TRUE(text.contains(QStringLiteral("90°"))) << id;
            const QString replaced = caliguide::ReplaceDegreeNumber(text, 47);
            EXPECT_TRUE(replaced.contains(QStringLiteral("47°"))) << replaced.toStdString();
            EXPECT_FALSE(replaced.contains(QStringLiteral("90"))) << replaced.toStdString();
        }
    }
}

TEST(PoseProgressText, FormatsOutOf24) {
    EXPECT_EQ(caliguide::PoseProgressText(0), QStringLiteral("0/24"));
    EXPECT_EQ(caliguide::PoseProgressText(13), QStringLiteral("13/24"));
    EXPECT_EQ(caliguide::PoseProgressText(24), QStringLiteral("24/24"));
}

TEST_F(FrameGuidanceTest, RollCheckCases) {
    struct Case {
        int camMask;
        double roll;
        int textId;   // 0: accepted
        int degrees;  // in place of 90
    };
    // The figures follow from an expected roll of 90 for mask 1, -90 for mask 2 and 0 for masks 4,
    // 8 and 32. A difference of exactly 30 passes, as 120 does for mask 1; 59.5 is 30.5 off and
    // shows 30. Text 60 is for a roll below the expected one, 61 for one above. Masks that name no
    // sensor accept any roll.
    const Case cases[] = {
        {1, 45, 60, 45}, {1, 130, 61, 40},    {1, 75, 0, 0},    {1, 120, 0, 0},  {1, 59.5, 60, 30},
        {2, -100, 0, 0}, {2, 0, 61, 90},      {2, -30, 61, 60}, {4, 31, 61, 31}, {8, -31, 60, 31},
        {16, 30, 0, 0},  {32, -170, 60, 170}, {64, 170, 0, 0},  {0, 90, 0, 0},   {3, -90, 0, 0},
    };
    for (const Case& c : cases) {
        guide.Reset(c.camMask);
        const QString hint = guide.GetRotateHint(seen(0, 0, 60, c.roll));
        if (c.textId == 0) {
            EXPECT_TRUE(hint.isEmpty()) << c.camMask << " " << c.roll;
            EXPECT_TRUE(guide.orientationOk()) << c.camMask << " " << c.roll;
        } else {
            EXPECT_EQ(hint, caliguide::ReplaceDegreeNumber(english(c.textId), c.degrees))
                << c.camMask << " " << c.roll;
            EXPECT_FALSE(guide.orientationOk());
        }
    }
}

TEST_F(FrameGuidanceTest, AcceptedRollStaysAcceptedAndGoesOnToPosition) {
    // 75 degrees is within 30 of the front pair's 90: the same frame is judged for position.
    EXPECT_EQ(guide.UpdateGuideHint(seen(0, 0, 50, 75), 0, poses), english(55));
    EXPECT_TRUE(guide.orientationOk());
    // Turned away afterwards: no rotate hint any more, the position decides.
    EXPECT_EQ(guide.UpdateGuideHint(seen(0, 0, 60, 0), 0, poses), QString());
    EXPECT_TRUE(guide.inPosition());
}

TEST_F(FrameGuidanceTest, RotateHintHoldsBackThePositionTests) {
    // The distance is exactly right here, but a roll of 0 is 90 off, so the frame is not judged
    // for position and stage 2 is not reported.
    EXPECT_EQ(guide.UpdateGuideHint(seen(0, 0, 60, 0), 0, poses),
              caliguide::ReplaceDegreeNumber(english(60), 90));
    EXPECT_FALSE(guide.inPosition());
    EXPECT_FALSE(guide.rotateStage());
    EXPECT_TRUE(stages.empty());
}

TEST_F(FrameGuidanceTest, PositionHintTable) {
    struct Case {
        double x, y, z;
        int textId;  // 0: in position
    };
    // Out of position the tolerance is half of errZ/errY/errX = 6: 3 cm.
    const Case cases[] = {
        {0, 0, 56.9, 55},  {0, 0, 63.1, 54}, {0, 3.1, 60, 56}, {0, -3.1, 60, 57},
        {-3.1, 0, 60, 59}, {3.1, 0, 60, 58}, {3, -3, 57, 0},   {-2.9, 2.9, 62.9, 0},
    };
    for (const Case& c : cases) {
        // Once in position the tolerance widens to 6, which would let the 3.1 cases pass, so each
        // starts from Reset.
        guide.Reset(1);
        const QString hint = guide.UpdateGuideHint(seen(c.x, c.y, c.z, 90), 0, poses);
        EXPECT_EQ(hint, c.textId == 0 ? QString() : english(c.textId))
            << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(guide.inPosition(), c.textId == 0) << c.x << " " << c.y << " " << c.z;
    }
}

TEST_F(FrameGuidanceTest, DistanceHysteresis) {
    // errZ 6: out of position more than 3 cm off gives the hint; once in, up to 6 cm is fine.
    EXPECT_EQ(guide.UpdateGuideHint(seen(0, 0, 63.5, 90), 0, poses), english(54));
    EXPECT_EQ(guide.UpdateGuideHint(seen(0, 0, 62.9, 90), 0, poses), QString());
    EXPECT_TRUE(guide.inPosition());
    EXPECT_EQ(guide.UpdateGuideHint(seen(0, 0, 65.9, 90), 0, poses), QString());
    EXPECT_EQ(guide.UpdateGuideHint(seen(0, 0, 54.1, 90), 0, poses), QString());
    EXPECT_EQ(guide.UpdateGuideHint(seen(0, 0, 66.1, 90), 0, poses), english(54));
    EXPECT_FALSE(guide.inPosition());
    // Out again: back to the narrow tolerance.
    EXPECT_EQ(guide.UpdateGuideHint(seen(0, 0, 64, 90), 0, poses), english(54));
}

TEST_F(FrameGuidanceTest, SidewaysHysteresisUsesTheWideToleranceOnceIn) {
    ASSERT_EQ(guide.UpdateGuideHint(seen(0, 0, 60, 90), 0, poses), QString());
    EXPECT_EQ(guide.UpdateGuideHint(seen(5.9, -5.9, 60, 90), 0, poses), QString());
    EXPECT_EQ(guide.UpdateGuideHint(seen(6.1, 0, 60, 90), 0, poses), english(58));
}

TEST_F(FrameGuidanceTest, DistanceHintComesFirst) {
    // With several axes off, one hint is shown: distance first, then y, then x. 40 is 20 short of
    // the pose; 59 is 1 off and passes, so y = -20 is next; y = 1 passes too and leaves x = 20.
    EXPECT_EQ(guide.UpdateGuideHint(seen(20, -20, 40, 90), 0, poses), english(55));
    EXPECT_EQ(guide.UpdateGuideHint(seen(20, -20, 59, 90), 0, poses), english(57));
    EXPECT_EQ(guide.UpdateGuideHint(seen(20, 1, 59, 90), 0, poses), english(58));
}

TEST_F(FrameGuidanceTest, UsesThePoseAtTheIndex) {
    // Index 13 is a far pose (80 cm): being at the near distance asks to move backward.
    guide.UpdateGuideHint(seen(0, 0, 60, 90), 0, poses);
    EXPECT_EQ(guide.UpdateGuideHint(seen(0, 0, 60, 90), 13, poses), english(55));
}

TEST_F(FrameGuidanceTest, BoardLostAsksToPointTheLensAndKeepsTheFlags) {
    const struct {
        int camMask;
        int textId;
    } cases[] = {{1, 48}, {2, 49}, {32, 50}, {4, 51}, {16, 52}, {8, 53}, {64, 0}, {0, 0}};
    for (const auto& c : cases) {
        guide.Reset(c.camMask);
        // Get in position first (roll accepted for every mask with its own expected roll).
        const double roll = caliguide::caliSensorInfo(c.camMask) != nullptr
                                ? caliguide::caliSensorInfo(c.camMask)->expectedRollDeg
                                : 0;
        guide.UpdateGuideHint(seen(0, 0, 60, roll), 0, poses);
        ASSERT_TRUE(guide.inPosition());
        // Getting into position has just reported stage 2; clearing it lets the check below catch
        // a report caused by the lost frame alone.
        stages.clear();
        EXPECT_EQ(guide.UpdateGuideHint(lost(), 0, poses),
                  c.textId == 0 ? QString() : english(c.textId));
        EXPECT_TRUE(guide.orientationOk());
        EXPECT_TRUE(guide.inPosition());
        EXPECT_TRUE(guide.rotateStage());
        EXPECT_TRUE(stages.empty());
    }
}

TEST_F(FrameGuidanceTest, LastCaptureGivesAnEmptyHintAndLooksUpNoPose) {
    // Index 23 is the last pose, at the far distance, so 80 is in position. The vector has no
    // element 24, so an EnterNext frame has to be answered before the pose is read.
    guide.UpdateGuideHint(seen(0, 0, 80, 90), 23, poses);
    ASSERT_TRUE(guide.inPosition());
    stages.clear();
    // Index 24 addresses no pose; a far-off frame would fail every test if it were looked up.
    EXPECT_EQ(guide.UpdateGuideHint(seen(50, 50, 10, 0, EnterNext), 24, poses), QString());
    EXPECT_TRUE(guide.inPosition());
    EXPECT_TRUE(stages.empty());
}

TEST_F(FrameGuidanceTest, StageTwoIsEnteredOnceWhenFirstInPosition) {
    guide.UpdateGuideHint(seen(0, 0, 70, 90), 0, poses);
    EXPECT_TRUE(stages.empty());
    guide.UpdateGuideHint(seen(0, 0, 60, 90), 0, poses);
    guide.UpdateGuideHint(seen(0, 0, 70, 90), 0, poses);  // out of position: stage stays
    guide.UpdateGuideHint(seen(0, 0, 60, 90), 1, poses);
    EXPECT_EQ(stages, std::vector<int>{caliguide::kStageRotate});
    EXPECT_TRUE(guide.rotateStage());
}

// A capture sounds in stage 2, with the board in view, and once per index. The first call is
// silent and leaves lastBeepIndex at 0; had it stored 1, capture 1 would stay silent after stage 2
// is reached.
TEST_F(FrameGuidanceTest, BeepRule) {
    const FrameResult hold = seen(0, 0, 60, 90);
    // Outside stage 2 captures are silent and leave the beep index.
    EXPECT_FALSE(guide.CaptureBeep(hold, 1));
    EXPECT_EQ(guide.lastBeepIndex(), 0);
    guide.UpdateGuideHint(hold, 1, poses);  // stage 2
    ASSERT_TRUE(guide.rotateStage());
    EXPECT_FALSE(guide.CaptureBeep(lost(), 1));  // the board lost never sounds
    EXPECT_TRUE(guide.CaptureBeep(hold, 1));     // the capture made before stage 2, once
    EXPECT_EQ(guide.lastBeepIndex(), 1);
    EXPECT_FALSE(guide.CaptureBeep(hold, 1));
    EXPECT_TRUE(guide.CaptureBeep(seen(0, 0, 60, 90, NiceDone), 2));
    EXPECT_FALSE(guide.CaptureBeep(hold, 2));
}

TEST_F(FrameGuidanceTest, SecondHalfSwitch) {
    guide.UpdateGuideHint(seen(0, 0, 60, 90), 11, poses);
    guide.CaptureBeep(seen(0, 0, 60, 90), 11);
    stages.clear();
    // The switch needs index 12 and a state other than EnterNext. It clears the stage and the
    // position as well, so the far distance has to be reached before captures sound again.
    EXPECT_FALSE(guide.SwitchToSecondHalf(seen(0, 0, 60, 90), 11));
    EXPECT_FALSE(guide.SwitchToSecondHalf(seen(0, 0, 60, 90, EnterNext), 12));
    EXPECT_TRUE(guide.SwitchToSecondHalf(seen(0, 0, 60, 90, NiceDone), 12));
    EXPECT_TRUE(guide.secondHalf());
    EXPECT_FALSE(guide.rotateStage());
    EXPECT_FALSE(guide.inPosition());
    EXPECT_EQ(stages, std::vector<int>{caliguide::kStageSecond});
    EXPECT_FALSE(guide.SwitchToSecondHalf(seen(0, 0, 60, 90), 12));  // once only
    EXPECT_EQ(stages.size(), 1u);
}

TEST_F(FrameGuidanceTest, SecondHalfWithoutEverEnteringStageTwo) {
    // Neither an earlier stage 2 nor the board in view is required, so a run without either still
    // moves on at capture 12.
    EXPECT_TRUE(guide.SwitchToSecondHalf(lost(), 12));
    EXPECT_EQ(stages, std::vector<int>{caliguide::kStageSecond});
}

TEST_F(FrameGuidanceTest, ANormalRunGoesThroughTheStagesInOrder) {
    // The dialog's order per frame: hint, progress, beep, second-half switch.
    int beeps = 0;
    // The beep has to come before the switch. At capture 12 the frame is 20 short of the far pose,
    // but stage 2 still holds and the beep sounds; after the switch the stage is gone and that
    // beep would wait until stage 2 returns.
    auto frame = [&](const FrameResult& r, int index) {
        guide.UpdateGuideHint(r, index, poses);
        beeps += guide.CaptureBeep(r, index) ? 1 : 0;
        if (r.state != EnterNext)
            guide.SwitchToSecondHalf(r, index);
    };
    frame(seen(0, 0, 60, 0), 0);   // roll hint
    frame(seen(0, 0, 45, 90), 0);  // too near
    for (int index = 0; index < 12; ++index) {
        frame(seen(0, 0, 60, 90), index);
        frame(seen(0, 0, 60, 90, NiceDone), index + 1);
    }
    EXPECT_EQ(guide.lastBeepIndex(), 12);
    frame(seen(0, 0, 60, 90), 12);  // near distance at a far pose: stage 3 waits
    frame(seen(0, 0, 80, 90), 12);
    for (int index = 12; index < 23; ++index)
        frame(seen(0, 0, 80, 90, NiceDone), index + 1);
    frame(seen(0, 0, 80, 90, EnterNext), 24);
    EXPECT_EQ(stages, (std::vector<int>{2, 3, 2}));
    // Beeps 1 to 12 come from the first loop, 13 to 23 from the second and 24 from the EnterNext
    // frame. Going back to stage 2 at 80 adds none, as index 12 has already sounded.
    EXPECT_EQ(beeps, 24);
    EXPECT_EQ(guide.lastBeepIndex(), 24);
}

TEST_F(FrameGuidanceTest, ResetClearsEveryFlag) {
    guide.UpdateGuideHint(seen(0, 0, 60, 90), 0, poses);
    guide.CaptureBeep(seen(0, 0, 60, 90), 3);
    guide.SwitchToSecondHalf(seen(0, 0, 60, 90), 12);
    guide.Reset(2);
    EXPECT_EQ(guide.camMask(), 2);
    EXPECT_FALSE(guide.orientationOk());
    EXPECT_FALSE(guide.inPosition());
    EXPECT_FALSE(guide.rotateStage());
    EXPECT_FALSE(guide.secondHalf());
    EXPECT_EQ(guide.lastBeepIndex(), 0);
}

TEST(CaliSensorTable, SixSensorsAndNothingElse) {
    for (int id = 0; id < 6; ++id) {
        const caliguide::CaliSensorInfo* s = caliguide::caliSensorInfo(1 << id);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->camId, id);
        EXPECT_EQ(QString::fromLatin1(s->word), QString::fromLatin1(HalvoBase::sensorWord(id)));
        // Every text the dialog takes from the table exists in both languages.
        for (int textId : {s->titleTextId, s->initHelpTextId, s->lensHintTextId, s->stateTextIds[0],
                           s->stateTextIds[1], s->stateTextIds[2]}) {
            EXPECT_FALSE(LanguageText(textId, kEnglish).isEmpty()) << textId;
            EXPECT_FALSE(LanguageText(textId, kChinese).isEmpty()) << textId;
        }
    }
    EXPECT_TRUE(english(caliguide::caliSensorInfo(8)->titleTextId).startsWith("Right"));
    EXPECT_TRUE(english(caliguide::caliSensorInfo(32)->lensHintTextId).contains("upward"));
    // Zero, two bits and bits outside the six are refused with null. -1 has all the sensor bits
    // set, so a test for one bit alone would let it through.
    for (int mask : {0, 3, 64, -1, 128, 1 << 30})
        EXPECT_EQ(caliguide::caliSensorInfo(mask), nullptr) << mask;
}

}  // namespace
