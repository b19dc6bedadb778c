// What the operator reads and hears for each analysed frame: the hint that says which way to
// turn or move the aircraft, the capture count, the capture beep and the guide stages
// (1 init, 2 rotate, 3 second half). A small state machine over a few flags; no window needed.
//
// Poses and results are in the engine's board-centred frame (cm, x right, y down the screen);
// a result's camZ is negative in front of the screen, a target pose's camZ is the positive
// distance, so distances compare as absolute values.
#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "halvocalib.h"

namespace caliguide {

// Guide stages.
constexpr int kStageInit = 1;
constexpr int kStageRotate = 2;
constexpr int kStageSecond = 3;

// The capture from which the far poses start (stage 3).
constexpr int kSecondHalfIndex = 12;

// Puts n in place of the number in front of the text's last degree sign; the first two
// characters are never taken as part of that number. Unchanged without such a number.
QString ReplaceDegreeNumber(const QString& text, int n);

// "%d/24": the 24 is part of the format whatever the number of poses.
QString PoseProgressText(int index);

class CFrameGuidance {
  public:
    using StageSink = std::function<void(int stage)>;

    // `texts` gives an interface text by id; `setGuideStage` runs on every stage change.
    CFrameGuidance(std::function<QString(int)> texts, StageSink setGuideStage);

    // Start of a run: every flag cleared, the sensor bit of the pair.
    void Reset(int camMask);

    // The hint for this frame; may accept the orientation, move in or out of position and
    // enter stage 2. `poses` is the engine's list, `index` the pose index processFrame returned.
    QString UpdateGuideHint(const FrameResult& result, int index,
                            const std::vector<TargetPose>& poses);
    // The roll check: the turn still needed about the viewing axis, or empty once accepted.
    QString GetRotateHint(const FrameResult& result);
    // True when this frame's capture should sound; remembers the index that sounded.
    bool CaptureBeep(const FrameResult& result, int index);
    // Switches to the far poses (stage 3) the first time index 12 is reached; true when it did.
    bool SwitchToSecondHalf(const FrameResult& result, int index);

    int camMask() const { return m_nCamMask; }
    bool orientationOk() const { return m_bOrientationOk; }
    bool inPosition() const { return m_bInPosition; }
    bool rotateStage() const { return m_bRotateStage; }
    bool secondHalf() const { return m_bSecondHalf; }
    int lastBeepIndex() const { return m_nLastBeepIndex; }

  private:
    // The hint of the first position test that fails, with hysteresis; empty when in position.
    QString positionHint(const FrameResult& result, const TargetPose& pose);

    std::function<QString(int)> m_texts;
    StageSink m_setGuideStage;
    int m_nCamMask = 1;
    bool m_bOrientationOk = false;  // roll accepted; stays set for the run
    bool m_bInPosition = false;     // previous frame within the tolerances (widens them)
    bool m_bRotateStage = false;    // stage 2 active
    bool m_bSecondHalf = false;     // stage 3 entered
    int m_nLastBeepIndex = 0;
};

}  // namespace caliguide
