/*
 * Runs the calibration engine once to get the board picture and target poses, then keeps only
 * those results and the sizes needed to redraw a marker. Creation checks the board first and turns
 * both engine failure and OpenCV exceptions into a null result, so a caller has one case to test.
 * A finished model is not changed again.
 */
#include "board_model.h"

#include <spdlog/sinks/basic_file_sink.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "sim_render/scene_conditions.h"

namespace ocusim {

bool BoardSpec::valid() const {
    // An infinite size would pass the sign tests, hence the finiteness checks. A zero gap is
    // allowed, a zero marker is not.
    return std::isfinite(markerCm) && std::isfinite(gapCm) && markerCm > 0 && gapCm >= 0 &&
           markerPx > 0 && gapPx >= 0 && markerPx <= 2000 && gapPx <= 2000;
}

std::unique_ptr<BoardModel> BoardModel::create(int camId, const HalvoBase::CalibParam& set1,
                                               const BoardSpec& board) {
    if (!board.valid())
        return nullptr;
    try {
        return build(camId, set1, board);
    } catch (const cv::Exception&) {
        return nullptr;  // a board the vision library cannot draw
    }
}

std::unique_ptr<BoardModel> BoardModel::build(int camId, const HalvoBase::CalibParam& set1,
                                              const BoardSpec& board) {
    HalvoCalibRt engine;
    auto& sinks = engine.logger->sinks();
    // Done before init so that its messages, too, reach only the file; standard output carries the
    // control channel's replies.
    sinks.erase(std::remove_if(
                    sinks.begin(), sinks.end(),
                    [](const spdlog::sink_ptr& sink) {
                        return !std::dynamic_pointer_cast<spdlog::sinks::basic_file_sink_mt>(sink);
                    }),
                sinks.end());
    if (!engine.init(camId, "", set1, board.markerPx, board.gapPx, board.markerCm, board.gapCm,
                     false) ||
        engine.boardImage.empty())
        return nullptr;
    auto model = std::unique_ptr<BoardModel>(new BoardModel);
    model->m_poses = engine.poses;
    cv::cvtColor(engine.boardImage, model->m_boardImage, cv::COLOR_BGR2GRAY);
    model->m_cmPerPixel = static_cast<double>(board.markerCm) / board.markerPx;
    model->m_markersX = engine.markersX;
    model->m_markerPx = board.markerPx;
    model->m_gapPx = board.gapPx;
    return model;
}

cv::Mat BoardModel::misreadImage(int shownCell, int atCell) const {
    return sim::boardWithMisreadMarker(m_boardImage, m_markersX, m_markerPx, m_gapPx, shownCell,
                                       atCell);
}

}  // namespace ocusim
