/*
 * Turns a board, a camera pose and the frame's conditions into an encoded side-by-side picture. A
 * sensor's renderer gets its rig on first use and a new board image only when the board or its
 * misread cells change; after that, a frame costs one render and one encode. All sensors render
 * into the same pair matrix, so the raw pixels of one frame last only until the next render.
 */
#include "frame_maker.h"

#include <opencv2/imgcodecs.hpp>

#include "stored_png.h"

namespace ocusim {

bool encodePicture(const cv::Mat& grey, const PictureFormat& format, std::vector<uint8_t>& out) {
    try {
        if (format.kind == PictureFormat::Jpeg)
            return cv::imencode(".jpg", grey, out, {cv::IMWRITE_JPEG_QUALITY, format.jpegQuality});
        // JPEG has already returned, so a level of 0 matters for PNG only.
        if (format.pngLevel == 0)
            return encodeStoredPng(grey, out);
        return cv::imencode(".png", grey, out, {cv::IMWRITE_PNG_COMPRESSION, format.pngLevel});
    } catch (const cv::Exception&) {
        return false;
    }
}

FrameMaker::FrameMaker(const SensorRigs& rigs, PictureFormat format, const sim::SensorModel& look)
    : m_rigs(rigs), m_format(format), m_look(look) {
    // Rows spread over the vision library's thread pool: one sample per pixel on one core would
    // not keep up with twice the default frame rate.
    for (Camera& camera : m_cameras)
        camera.renderer.setQuality({1, true});
}

bool FrameMaker::make(int camId, const std::shared_ptr<const BoardModel>& board,
                      const sim::CameraPose& cam1, uint64_t noiseSeed,
                      std::vector<uint8_t>& picture, const FrameConditions& conditions) {
    if (camId < 0 || camId >= HalvoBase::kSensorCount || !board)
        return false;
    try {
        Camera& camera = m_cameras[camId];
        if (!camera.rigReady) {
            const SensorRig& rig = m_rigs[camId];
            if (!camera.renderer.setRig(rig.lens, rig.truth))
                return false;
            camera.rigReady = true;
        }
        // Part of the cache key: the same board with other misread cells needs another image.
        const std::pair<int, int> misread{conditions.misreadShownCell, conditions.misreadAtCell};
        if (board != camera.board || misread != camera.misread) {
            // Forgotten before the new image is drawn, so if drawing throws or setBoard refuses
            // it, the next call finds no match and sets the board again.
            camera.board.reset();
            const cv::Mat image = misread.first < 0
                                      ? board->boardImage()
                                      : board->misreadImage(misread.first, misread.second);
            if (!camera.renderer.setBoard(image, board->cmPerScreenPixel()))
                return false;
            camera.board = board;
            camera.misread = misread;
        }
        // A copy, so that this frame's seed and blur do not carry over into the next one.
        sim::SensorModel look = m_look;
        look.noiseSeed = noiseSeed;
        look.motionBlur_px = conditions.motionBlur_px;
        look.motionAngle_deg = conditions.motionAngle_deg;
        if (!camera.renderer.render(cam1, look, conditions.scene, m_pair))
            return false;
        return encodePicture(m_pair, m_format, picture);
    } catch (const cv::Exception&) {
        return false;
    }
}

}  // namespace ocusim
