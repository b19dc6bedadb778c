/*
 * Computes the flight as a function of the frame number and the tremor as a function of time.
 * Autopilot::at splits the frame into leg and phase and blends between two waypoints; Tremor draws
 * its waves once from the seed and then only sums them. Neither records progress, so frames and
 * times can be asked for in any order.
 */
#include "autopilot.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace ocusim {

namespace {

// Zero speed at both ends, so the pair eases off one target and settles onto the next.
double smoothstep(double s) {
    s = std::clamp(s, 0.0, 1.0);
    return s * s * (3 - 2 * s);
}

Waypoint blend(const Waypoint& a, const Waypoint& b, double s) {
    return {a.position + (b.position - a.position) * s, a.focus + (b.focus - a.focus) * s,
            a.roll + (b.roll - a.roll) * s};
}

// Amplitudes per wave, so three waves of random phase stay within about twice this.
constexpr double kRotationDeg = 0.04;
constexpr double kShiftCm = 0.04;

}  // namespace

Autopilot::Autopilot(std::vector<TargetPose> poses, double rollDeg, AutopilotTiming timing,
                     Waypoint start)
    : m_poses(std::move(poses)), m_rollDeg(rollDeg), m_timing(timing), m_start(start) {
    // Keeps at() from dividing by zero and gives each leg at least one held frame.
    m_timing.approachFrames = std::max(1, m_timing.approachFrames);
    m_timing.holdFrames = std::max(1, m_timing.holdFrames);
}

Waypoint Autopilot::targetWaypoint(size_t index) const {
    const TargetPose& p = m_poses[index % m_poses.size()];
    // camZ is a positive distance, while the board frame's z points into the screen, hence the
    // sign.
    return {{p.camX, p.camY, -p.camZ}, {p.fcsX, p.fcsY}, m_rollDeg};
}

AutopilotStep Autopilot::at(uint64_t frame) const {
    const uint64_t leg = static_cast<uint64_t>(m_timing.approachFrames) + m_timing.holdFrames;
    // With 36 + 30 frames and 24 targets, frame 1600 is leg 24, phase 16: target 0 again, on tour
    // 1.
    const uint64_t legIndex = frame / leg;
    const uint64_t phase = frame % leg;
    AutopilotStep step;
    step.target = static_cast<int>(legIndex % m_poses.size());
    step.tour = static_cast<int>(legIndex / m_poses.size());
    const Waypoint to = targetWaypoint(step.target);
    if (phase >= static_cast<uint64_t>(m_timing.approachFrames)) {
        step.holding = true;
        step.waypoint = to;
        return step;
    }
    // Only the very first leg leaves from the start; later tours come from the last target.
    const Waypoint from = legIndex == 0 ? m_start : targetWaypoint(legIndex - 1);
    step.waypoint =
        blend(from, to, smoothstep(static_cast<double>(phase + 1) / m_timing.approachFrames));
    return step;
}

Tremor::Tremor(uint64_t seed, double scale) {
    cv::RNG rng(seed);
    const auto fill = [&](Wave(&waves)[3][kWavesPerAxis], double amplitude) {
        // The order of the draws decides the result for a seed.
        for (auto& axis : waves) {
            for (Wave& w : axis)
                w = {amplitude * scale * rng.uniform(0.5, 1.0), rng.uniform(0.3, 2.5),
                     rng.uniform(0.0, 2 * CV_PI)};
        }
    };
    fill(m_rotation, kRotationDeg);
    fill(m_shift, kShiftCm);
}

double Tremor::sum(const Wave (&waves)[kWavesPerAxis], double seconds) const {
    double total = 0;
    for (const Wave& w : waves)
        total += w.amplitude * std::sin(2 * CV_PI * w.hertz * seconds + w.phase);
    return total;
}

void Tremor::at(double seconds, cv::Vec3d& rotation_deg, cv::Vec3d& shift_cm) const {
    for (int i = 0; i < 3; ++i) {
        rotation_deg[i] = sum(m_rotation[i], seconds);
        shift_cm[i] = sum(m_shift[i], seconds);
    }
}

Waypoint restingWaypoint(const std::vector<TargetPose>& poses, double rollDeg) {
    double farthest = 0;
    for (const TargetPose& p : poses)
        farthest = std::max(farthest, p.camZ);
    // A farthest target at 80 cm gives 92; without a usable distance it is 60.
    const double distance = std::isfinite(farthest) && farthest > 0 ? farthest * 1.15 : 60.0;
    return {{0, 0, -distance}, {0, 0}, rollDeg};
}

}  // namespace ocusim
