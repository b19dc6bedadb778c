// The story of the guide video, frame by frame: where the operator holds the sensor pair and
// where it looks. The pair comes from the side, settles in front of the board at the near
// distance, turns to the twelve spots, backs off to the far distance and turns to them again.
//
// Board-centred frame, cm: x right, y down the screen, z into it (the pair has z < 0).
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "halvocalib.h"

namespace guidestory {

constexpr int kFps = 25;

struct Shot {
    cv::Vec3d centre;  // mean position of the pair
    cv::Vec2d focus;   // board spot its optical axis hits
    double rollDeg = 0;
};

// One stretch of the story, for the log the subtitles are timed by.
struct Scene {
    int firstFrame;
    const char* what;
};

class GuideStory {
  public:
    // Built from the engine's target poses (24: 12 near, 12 far).
    explicit GuideStory(const std::vector<TargetPose>& poses);

    int frameCount() const { return m_nFrames; }
    // The pair at that frame, with a hand's small unsteadiness.
    Shot shotAt(int frame) const;
    const std::vector<Scene>& scenes() const { return m_scenes; }
    // The frames during which pose `index` must be captured: the turn to its spot and the hold.
    cv::Range poseScene(int index) const { return m_poseScenes.at(static_cast<size_t>(index)); }

  private:
    struct Waypoint {
        int frame;
        Shot shot;
    };
    // Appends a waypoint `frames` after the last one.
    void moveTo(int frames, const Shot& shot);
    void hold(int frames);

    std::vector<Waypoint> m_waypoints;
    std::vector<Scene> m_scenes;
    std::vector<cv::Range> m_poseScenes;
    int m_nFrames = 0;
};

}  // namespace guidestory
