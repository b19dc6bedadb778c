// The board area of the calibration dialog, composed off-screen: the marker board with the
// guidance marks over it. Red marks show where the sensor pair is now, green ones where it
// should be; the operator brings the red frame onto the green frame, then keeps the red square
// inside the green frame while the red disc follows the green disc.
//
// Every mark is ORed into the pixels below it (the merge pen), so it vanishes on the board's
// white and shows in its own colour on the black, leaving the markers readable for the cameras.
//
// Board pixels: the composition is pixBoardWidth x pixBoardHeight (W x H). A point (x, y) in
// the engine's board-centred frame (cm, x right, y down) lies at (W / 2 + k x, H / 2 + k y),
// k = screen pixels per cm, each coordinate truncated toward zero for drawing.
#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>

#include <vector>

#include "calirender/MarkLayers.h"
#include "halvocalib.h"

namespace calirender {

// Colours of the marks (red, green, blue).
inline const QColor kRedMark(96, 0, 0);
inline const QColor kGreenMark(0, 96, 0);
inline const QColor kRedOutline(255, 0, 0);
inline const QColor kGreenOutline(0, 255, 0);

// What the composition needs of the run: the engine's board and poses, the screen scale.
struct BoardGeometry {
    int width = 0;   // pixBoardWidth
    int height = 0;  // pixBoardHeight
    double pixPerCm = 0;
    int pixMarkerSide = 0;
};

// The guidance flags that change the drawing.
struct MarkView {
    bool orientationOk = false;  // the discs and the square are drawn
    bool rotateStage = false;    // stage 2: square and discs instead of the red frame
};

// The engine's BGR (or grey) board image as a 32-bit image the merge pen can draw on; null for
// any other image.
QImage boardToImage(const cv::Mat& board);

// The start of a run: an area x area image, white, with the board unscaled in its middle
// (offset (area - board) / 2, integer division). Null for an empty area.
QImage ComposeInitBoard(const QImage& board, QSize area);
// Where the board lies in the area.
QPoint BoardOffset(QSize board, QSize area);

class CGuideMarks {
  public:
    // The composition of one analysed frame (its state not 10): W x H, white, the board at
    // (0, 0), then the marks. Null for an empty geometry.
    QImage ComposeBoardFrame(const QImage& board, const BoardGeometry& geometry,
                             const std::vector<TargetPose>& poses, FrameResult result, int index,
                             MarkView view);

    // The marks, each on its own. The discs may replace `result` by the last frame that saw
    // the board (stage 2 only) and then draw at that frame's index.
    void DrawTargetFrame(CMarkLayers& dc, const BoardGeometry& g, const TargetPose& p,
                         const FrameResult& result, MarkView view) const;
    void DrawCurrentFrame(CMarkLayers& dc, const BoardGeometry& g, const TargetPose& p,
                          const FrameResult& result, MarkView view) const;
    void DrawCurrentSquare(CMarkLayers& dc, const BoardGeometry& g, const TargetPose& p,
                           const FrameResult& result, MarkView view) const;
    void DrawCurrentCircle(CMarkLayers& dc, const BoardGeometry& g,
                           const std::vector<TargetPose>& poses, FrameResult& result, int index,
                           MarkView view);
    void DrawTargetCircle(CMarkLayers& dc, const BoardGeometry& g,
                          const std::vector<TargetPose>& poses, FrameResult& result, int index,
                          MarkView view);

    // Radius of the red disc in pixels: its normal size 0.4 x side, from 0.4 to 1.6 times that
    // as the pair is too near or too far.
    static int CurrentCircleRadius(const BoardGeometry& g, const TargetPose& p,
                                   const FrameResult& result);

    // The last frame that saw the board while the orientation was accepted, and its index.
    const FrameResult& lastResult() const { return m_lastResult; }
    int lastPoseIndex() const { return m_nLastPoseIndex; }

  private:
    struct Canvas {
        QImage image;
        qint64 boardKey = 0;        // the board it holds, with the marks below
        std::vector<QRect> marked;  // where those marks may be
    };
    // A canvas of this size that no earlier frame's holder still uses, holding `board`.
    QImage& boardCanvas(const QImage& board, QSize size);
    // The pose the two discs are drawn for, after the lost-board stand-in has replaced `result`
    // where it applies; null when no disc is to be drawn.
    const TargetPose* discPose(const std::vector<TargetPose>& poses, FrameResult& result, int index,
                               MarkView view);

    FrameResult m_lastResult{};
    int m_nLastPoseIndex = 0;
    CMarkLayers m_layers;          // reused from frame to frame
    Canvas m_canvases[3];          // compositions, reused once nobody holds them
    Canvas* m_pCurrent = nullptr;  // the canvas of the frame being composed
};

}  // namespace calirender
