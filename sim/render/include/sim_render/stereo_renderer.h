// The image pair a distorted stereo camera pair sees of the marker board on the screen.
//
// The screen is the plane z = 0 of the board-centred frame (see rig_pose.h), white everywhere
// except where the board image is shown; it is seen from its front (z < 0) only. The board image
// sits so that its centre is the frame's origin: board-image pixel u covers [u, u + 1) and lies at
// x_cm = (u - width / 2) * cmPerBoardPixel, likewise v and y, which is the engine's board-centred
// frame for the engine's own board image. Rays that miss the screen see a black room.
//
// Each camera pixel reads the screen over its footprint (its rays intersected with the plane):
// samples spread over the footprint, each read from a box-prefiltered copy of the board whose box
// matches the sample spacing, so small or strongly tilted markers blur as a camera blurs them
// instead of aliasing. Geometry is exact to float rounding: each pixel centre's ray is the exact
// inverse of the lens model (lens_model.h), computed once per rig.
#pragma once

#include <opencv2/core.hpp>

#include <memory>

#include "halvobase.h"
#include "sim_render/rig_pose.h"
#include "sim_render/scene_conditions.h"
#include "sim_render/sensor_model.h"

namespace sim {

// Samples per camera pixel = samplesPerAxis^2 (1..8). `parallel` spreads the rows over up to 8
// threads that each render call starts and joins; the result is identical either way.
struct RenderQuality {
    int samplesPerAxis = 1;
    bool parallel = false;
};
// What the virtual aircraft streams with, and what accuracy tests render with.
constexpr RenderQuality kStreamingQuality{1, false};
constexpr RenderQuality kTestQuality{4, false};

// One renderer per rig and board; one thread at a time uses it (it keeps scratch images).
class StereoRenderer {
  public:
    StereoRenderer();
    ~StereoRenderer();
    StereoRenderer(StereoRenderer&&) noexcept;
    StereoRenderer& operator=(StereoRenderer&&) noexcept;

    // `boardImage`: 8-bit grey, BGR or BGRA, as the engine renders it; `cmPerBoardPixel`: the size
    // of one screen pixel in cm. On bad input returns false and the screen shows no board (plain
    // white).
    bool setBoard(const cv::Mat& boardImage, double cmPerBoardPixel);

    // Image size and both lenses from `param` (srcCols x srcRows, M1/D1, M2/D2); the pair's true
    // extrinsics separately, since a simulation's truth differs from what its record believes.
    // On bad input (no size, a focal length not positive, a value not finite, R not a rotation)
    // returns false and the renderer has no rig until a good one is set.
    bool setRig(const HalvoBase::CalibParam& param, const StereoExtrinsics& extrinsics);

    // samplesPerAxis is clamped to 1..8.
    void setQuality(const RenderQuality& quality);

    // Renders both cameras side by side into `pair`: 8-bit single channel, 2 * srcCols x srcRows,
    // camera 1 on the left; `pair`'s buffer is reused when it has that size already. A camera
    // behind the screen or looking away from it sees black. Returns false, with `pair` released,
    // without a rig; false, with a black pair, for a pose that is not finite or not a rotation.
    bool render(const CameraPose& cam1, const SensorModel& sensor, cv::Mat& pair);
    // The same with the line's conditions in the scene; a value of them that is not finite fails
    // as a bad pose does.
    bool render(const CameraPose& cam1, const SensorModel& sensor, const SceneConditions& scene,
                cv::Mat& pair);

    bool hasRig() const;
    // Threads a render uses with the current quality and rig (1 without `parallel`).
    int renderThreads() const;
    cv::Size pairSize() const;  // empty without a rig

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
