// The marker board as the tool shows it and believes it to be, with the target poses the tool's
// engine derives for a sensor from it: the very engine code, set up as a calibration run sets it
// up (set 1's record, the board's pixel and centimetre sizes).
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

#include "halvocalib.h"

namespace ocusim {

// Marker side and gap in cm as the tool believes them, and in screen pixels as it draws them.
// The screen's pixel is markerCm / markerPx cm, so the gap the screen really shows is gapPx of
// those pixels whatever gapCm says, as on a real screen.
struct BoardSpec {
    float markerCm = SelfTestBoard::cmMarkerSide;  // the self-test set's board, a 96 dpi screen
    float gapCm = SelfTestBoard::cmMarkerGap;
    int markerPx = SelfTestBoard::pixMarkerSide;
    int gapPx = SelfTestBoard::pixMarkerGap;

    bool valid() const;
};

class BoardModel {
  public:
    // nullptr for an invalid board. The engine logs to ./HalvoCalibRtLOG (its file only: the
    // console is ocusim's).
    static std::unique_ptr<BoardModel> create(int camId, const HalvoBase::CalibParam& set1,
                                              const BoardSpec& board);

    const std::vector<TargetPose>& poses() const { return m_poses; }
    const cv::Mat& boardImage() const { return m_boardImage; }  // 8-bit grey
    double cmPerScreenPixel() const { return m_cmPerPixel; }
    // The board image with the marker of cell `atCell` showing that of `shownCell`.
    cv::Mat misreadImage(int shownCell, int atCell) const;

  private:
    static std::unique_ptr<BoardModel> build(int camId, const HalvoBase::CalibParam& set1,
                                             const BoardSpec& board);

    std::vector<TargetPose> m_poses;
    cv::Mat m_boardImage;
    double m_cmPerPixel = 0;
    int m_markersX = 0, m_markerPx = 0, m_gapPx = 0;
};

}  // namespace ocusim
