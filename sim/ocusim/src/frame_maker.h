// One frame of a pair: what its two cameras see of the board on the screen, rendered with the
// pair's true extrinsics, and the picture encoded as the aircraft sends it (image part 1).
// Belongs to the stream thread (the renderers keep scratch images). Each sensor keeps its own
// renderer once used, so going back to a sensor does not set its rig up again.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "board_model.h"
#include "line_conditions.h"
#include "ocusim_rigs/sensor_rigs.h"
#include "sim_render/sensor_model.h"
#include "sim_render/stereo_renderer.h"

namespace ocusim {

struct PictureFormat {
    enum Kind { Png, Jpeg };
    Kind kind = Png;
    int pngLevel = 0;      // 0..9; 0 stores the pixels as they are, the cheapest to encode
    int jpegQuality = 95;  // 1..100
};

// Encodes an 8-bit grey picture as `format` says; false when the encoder fails.
bool encodePicture(const cv::Mat& grey, const PictureFormat& format, std::vector<uint8_t>& out);

class FrameMaker {
  public:
    FrameMaker(const SensorRigs& rigs, PictureFormat format, const sim::SensorModel& look);

    // Renders `camId`'s pair with camera 1 at `cam1` and encodes the picture into `picture`;
    // the raw 8-bit pair (2 * srcCols by srcRows, camera 1 on the left) stays in pair().
    // false when rendering or encoding fails. `conditions`: what the line does to this frame.
    bool make(int camId, const std::shared_ptr<const BoardModel>& board,
              const sim::CameraPose& cam1, uint64_t noiseSeed, std::vector<uint8_t>& picture,
              const FrameConditions& conditions = {});

    const cv::Mat& pair() const { return m_pair; }

  private:
    const SensorRigs& m_rigs;
    PictureFormat m_format;
    sim::SensorModel m_look;
    struct Camera {
        sim::StereoRenderer renderer;
        bool rigReady = false;
        std::shared_ptr<const BoardModel> board;  // the board its renderer shows
        std::pair<int, int> misread{-1, -1};      // and the cells misread on it, if any
    };
    std::array<Camera, HalvoBase::kSensorCount> m_cameras;
    cv::Mat m_pair;
};

}  // namespace ocusim
