// The operator the virtual aircraft imagines: a hand that flies the pair through the engine's
// target poses, one after the other, approaching each smoothly and holding it, with the roll the
// tool expects of the sensor and a little tremor. Frame-driven, not clock-driven, so a slow
// machine streams the same flight, only slower, and every target is held for the same number
// of frames the tool gets to see.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

#include "halvocalib.h"
#include "sim_render/rig_pose.h"

namespace ocusim {

// Where the pair's mean pose is to be: board-centred cm, its optical axis on `focus`, rolled
// about that axis by `roll` degrees (sim::poseLookingAt's roll).
struct Waypoint {
    cv::Vec3d position;
    cv::Vec2d focus;
    double roll = 0;
};

struct AutopilotTiming {
    int approachFrames = 36;  // from the previous target (or the start) to the next one
    int holdFrames = 30;      // still at the target, the tool's capture rule needs three
};

struct AutopilotStep {
    int target = 0;        // index into the engine's poses
    bool holding = false;  // at the target, holding still
    int tour = 0;          // 0 for the first pass over the 24 targets, then 1, 2, ...
    Waypoint waypoint;
};

class Autopilot {
  public:
    // `poses` non-empty; timing values below 1 count as 1.
    Autopilot(std::vector<TargetPose> poses, double rollDeg, AutopilotTiming timing,
              Waypoint start);

    // Frame `frame` of the flight (0 the first). After the last target the tour starts again
    // with the first, so a target the tool missed comes round once more.
    AutopilotStep at(uint64_t frame) const;

  private:
    Waypoint targetWaypoint(size_t index) const;

    std::vector<TargetPose> m_poses;
    double m_rollDeg;
    AutopilotTiming m_timing;
    Waypoint m_start;
};

// The hand's tremor: a smooth, deterministic wobble of a few hundredths of a degree and a
// millimetre or so (times `scale`; 0 holds perfectly still), a function of time alone.
class Tremor {
  public:
    Tremor(uint64_t seed, double scale);

    // Rotation vector in degrees (camera frame) and shift in board cm at `seconds`.
    void at(double seconds, cv::Vec3d& rotation_deg, cv::Vec3d& shift_cm) const;

  private:
    struct Wave {
        double amplitude, hertz, phase;
    };
    static constexpr int kWavesPerAxis = 3;
    double sum(const Wave (&waves)[kWavesPerAxis], double seconds) const;

    Wave m_rotation[3][kWavesPerAxis];
    Wave m_shift[3][kWavesPerAxis];
};

// The waypoint the pair rests at before a tour: straight in front of the board centre, beyond
// the far targets, with the expected roll.
Waypoint restingWaypoint(const std::vector<TargetPose>& poses, double rollDeg);

}  // namespace ocusim
