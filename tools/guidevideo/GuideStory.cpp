#include "GuideStory.h"

#include <cmath>

namespace guidestory {

namespace {

// Seconds to frames.
constexpr int at(double seconds) {
    return static_cast<int>(seconds * kFps + 0.5);
}

double smoothstep(double t) {
    return t * t * (3 - 2 * t);
}

Shot blend(const Shot& a, const Shot& b, double t) {
    const double s = smoothstep(t);
    return {a.centre + (b.centre - a.centre) * s, a.focus + (b.focus - a.focus) * s,
            a.rollDeg + (b.rollDeg - a.rollDeg) * s};
}

}  // namespace

GuideStory::GuideStory(const std::vector<TargetPose>& poses) {
    const double nearZ = poses.at(0).camZ, farZ = poses.at(12).camZ;
    const auto spot = [&](int k) { return cv::Vec2d(poses[k].fcsX, poses[k].fcsY); };

    // The board on the screen; the pair still looks past it.
    m_scenes.push_back({0, "board on the screen, pair looking away"});
    m_waypoints.push_back({0, {{-30, -3, -1.9 * nearZ}, {-72, -6}, 4}});
    moveTo(at(4.0), {{-29, -3, -1.85 * nearZ}, {-64, -5}, 3});
    // It turns to the board and comes closer until the red frame lies on the green one.
    m_scenes.push_back({m_nFrames, "pair turns to the board and approaches"});
    moveTo(at(3.0), {{-16, -2, -1.55 * nearZ}, {-4, 1}, 1});
    moveTo(at(4.0), {{-4, 1, -1.15 * nearZ}, {0, 0}, 0});
    moveTo(at(2.0), {{0, 0, -nearZ}, {0, 0}, 0});
    hold(at(1.0));

    const Shot nearHome{{0, 0, -nearZ}, {0, 0}, 0};
    for (int k = 0; k < 12; ++k) {
        const int start = m_nFrames;
        m_scenes.push_back({start, k == 0 ? "first near pose" : "near pose"});
        moveTo(k == 0 ? at(2.0) : at(1.0), {nearHome.centre, spot(k), 0});
        hold(k == 0 ? at(0.8) : at(0.5));
        m_poseScenes.push_back(cv::Range(start, m_nFrames));
    }

    // Twelve in: back off to the far distance, aiming at the middle again.
    m_scenes.push_back({m_nFrames, "pair moves away to the far distance"});
    hold(at(0.5));
    moveTo(at(4.4), {{0, 0, -farZ}, {0, 0}, 0});
    hold(at(1.0));
    for (int k = 12; k < 24; ++k) {
        const int start = m_nFrames;
        m_scenes.push_back({start, "far pose"});
        moveTo(at(0.9), {{0, 0, -farZ}, spot(k), 0});
        hold(at(0.5));
        m_poseScenes.push_back(cv::Range(start, m_nFrames));
    }
    m_scenes.push_back({m_nFrames, "result"});
    hold(at(6.5));
    m_nFrames += 1;
}

void GuideStory::moveTo(int frames, const Shot& shot) {
    m_nFrames += frames;
    m_waypoints.push_back({m_nFrames, shot});
}

void GuideStory::hold(int frames) {
    moveTo(frames, m_waypoints.back().shot);
}

Shot GuideStory::shotAt(int frame) const {
    Shot shot = m_waypoints.back().shot;
    for (size_t i = 1; i < m_waypoints.size(); ++i) {
        const Waypoint &a = m_waypoints[i - 1], &b = m_waypoints[i];
        if (frame < b.frame) {
            shot = blend(a.shot, b.shot, double(frame - a.frame) / (b.frame - a.frame));
            break;
        }
    }
    // A hand is never quite still: slow sways of a few millimetres and a fraction of a degree.
    const double t = double(frame) / kFps, tau = 2 * CV_PI;
    shot.centre += cv::Vec3d(0.35 * std::sin(tau * t / 2.3), 0.3 * std::sin(tau * t / 3.1 + 1),
                             0.4 * std::sin(tau * t / 2.7 + 2));
    shot.focus += cv::Vec2d(0.12 * std::sin(tau * t / 1.9), 0.1 * std::sin(tau * t / 2.5 + 0.5));
    shot.rollDeg += 0.5 * std::sin(tau * t / 3.7);
    return shot;
}

}  // namespace guidestory
