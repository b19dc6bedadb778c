#include "calirender/GuideMarks.h"

#include <QPainter>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>

namespace calirender {

namespace {

constexpr double kDegToRad = 0.017453292519943295;

// Pens of the marks. The wide frame pens have square ends, so the two arms of a corner meet
// without a notch. The link pen is an ordinary wide pen, whose ends are round whatever end was
// asked for.
const CMarkLayers::Pen kRedFramePen{kRedMark, 30, Qt::SquareCap};
const CMarkLayers::Pen kGreenFramePen{kGreenMark, 30, Qt::SquareCap};
const CMarkLayers::Pen kLinkPen{kGreenMark, 10, Qt::RoundCap};
const CMarkLayers::Pen kRedOutlinePen{kRedOutline, 1, Qt::SquareCap};

int trunc(double v) {
    return static_cast<int>(v);  // toward zero, as the drawing calls take coordinates
}

// A corner mark: one move and two lines, in board pixels.
void corner(CMarkLayers& dc, const CMarkLayers::Pen& pen, double x0, double y0, double x1,
            double y1, double x2, double y2) {
    const QPoint a(trunc(x0), trunc(y0)), b(trunc(x1), trunc(y1)), c(trunc(x2), trunc(y2));
    dc.line(pen, a, b);
    dc.line(pen, b, c);
}

int sign(double v) {
    return (v > 0) - (v < 0);
}

struct Mapper {
    const BoardGeometry& g;
    double x(double cm) const { return g.width / 2 + g.pixPerCm * cm; }
    double y(double cm) const { return g.height / 2 + g.pixPerCm * cm; }
};

const TargetPose* poseAt(const std::vector<TargetPose>& poses, int index) {
    if (index < 0 || static_cast<size_t>(index) >= poses.size())
        return nullptr;
    return &poses[static_cast<size_t>(index)];
}

// A disc of radius r centred at (x, y).
struct Disc {
    int x, y, r;
};

void drawDisc(CMarkLayers& dc, const QColor& outline, const QColor& fill, const Disc& d) {
    dc.ellipse(outline, fill, QRect(d.x - d.r, d.y - d.r, 2 * d.r, 2 * d.r));
}

// A centre coordinate within r of an edge of the board's `size` is put at r from that edge.
int againstEdges(int v, int r, int size) {
    if (r > v)
        return r;
    if (v >= size - r)
        return size - r;
    return v;
}

}  // namespace

QImage boardToImage(const cv::Mat& board) {
    if (board.empty() || board.depth() != CV_8U || (board.channels() != 1 && board.channels() != 3))
        return QImage();
    cv::Mat bgra;
    cv::cvtColor(board, bgra, board.channels() == 1 ? cv::COLOR_GRAY2BGRA : cv::COLOR_BGR2BGRA);
    // Format_RGB32 keeps blue in the lowest byte of each little-endian word, as BGRA does.
    QImage image(bgra.cols, bgra.rows, QImage::Format_RGB32);
    for (int r = 0; r < bgra.rows; ++r)
        std::memcpy(image.scanLine(r), bgra.ptr(r), static_cast<size_t>(bgra.cols) * 4);
    return image;
}

QPoint BoardOffset(QSize board, QSize area) {
    return QPoint((area.width() - board.width()) / 2, (area.height() - board.height()) / 2);
}

QImage ComposeInitBoard(const QImage& board, QSize area) {
    if (area.isEmpty())
        return QImage();
    QImage canvas(area, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter dc(&canvas);
    dc.drawImage(BoardOffset(board.size(), area), board);
    return canvas;
}

QImage CGuideMarks::ComposeBoardFrame(const QImage& board, const BoardGeometry& geometry,
                                      const std::vector<TargetPose>& poses, FrameResult result,
                                      int index, MarkView view) {
    if (geometry.width <= 0 || geometry.height <= 0)
        return QImage();
    QImage& canvas = boardCanvas(board, QSize(geometry.width, geometry.height));
    CMarkLayers& dc = m_layers;
    dc.begin(canvas.size());
    // The discs may stand in the last frame that saw the board for this one; what follows
    // sees the replaced result.
    if (view.orientationOk) {
        if (const TargetPose* p = poseAt(poses, index))
            DrawCurrentSquare(dc, geometry, *p, result, view);
        DrawCurrentCircle(dc, geometry, poses, result, index, view);
        DrawTargetCircle(dc, geometry, poses, result, index, view);
    }
    if (const TargetPose* p = poseAt(poses, index)) {
        DrawTargetFrame(dc, geometry, *p, result, view);
        if (!view.rotateStage)
            DrawCurrentFrame(dc, geometry, *p, result, view);
    }
    m_pCurrent->marked = dc.mergeInto(canvas);
    return canvas;  // shared with the caller; boardCanvas leaves it alone while it is in use
}

QImage& CGuideMarks::boardCanvas(const QImage& board, QSize size) {
    // Every frame needs an image of its own, since the last one may still be on its way to the
    // screen. One whose earlier frame nobody holds any more is used again: a fresh image of
    // this size costs more in page faults than the drawing, and of a used one only the places
    // its earlier marks changed need the board again.
    Canvas* chosen = nullptr;
    for (Canvas& c : m_canvases) {
        if (chosen == nullptr && c.image.size() == size && c.image.isDetached())
            chosen = &c;
    }
    if (chosen == nullptr) {
        for (Canvas& c : m_canvases) {
            if (chosen == nullptr && (c.image.size() != size || !c.image.isDetached()))
                chosen = &c;
        }
        chosen->image = QImage(size, QImage::Format_RGB32);
        chosen->boardKey = 0;
    }
    m_pCurrent = chosen;
    QImage& canvas = chosen->image;
    const bool sameLayout = board.size() == size && board.format() == canvas.format() &&
                            board.bytesPerLine() == canvas.bytesPerLine();
    if (sameLayout && chosen->boardKey == board.cacheKey()) {
        for (const QRect& r : chosen->marked) {
            for (int y = r.top(); y <= r.bottom(); ++y) {
                std::memcpy(canvas.scanLine(y) + r.left() * 4,
                            board.constScanLine(y) + r.left() * 4,
                            static_cast<size_t>(r.width()) * 4);
            }
        }
    } else if (sameLayout) {
        std::memcpy(canvas.bits(), board.constBits(), static_cast<size_t>(board.sizeInBytes()));
    } else {
        canvas.fill(Qt::white);
        QPainter(&canvas).drawImage(QPoint(0, 0), board);
    }
    chosen->boardKey = sameLayout ? board.cacheKey() : 0;
    chosen->marked.clear();
    return canvas;
}

void CGuideMarks::DrawTargetFrame(CMarkLayers& dc, const BoardGeometry& g, const TargetPose& p,
                                  const FrameResult& result, MarkView view) const {
    if (result.state == EnterNext)
        return;
    // The pose's x and y tolerance, shown 1.4 times larger while the pair is being brought in.
    const double s = view.rotateStage ? 1.0 : 1.4;
    const double k = g.pixPerCm;
    const double a = k * (p.errX * s), b = k * (p.errY * s), arm = 4 * k;
    const double cx = g.width / 2, cy = g.height / 2;
    const CMarkLayers::Pen& pen = kGreenFramePen;
    corner(dc, pen, cx - a + arm, cy - b, cx - a - 10, cy - b, cx - a - 10, cy - b + arm);
    corner(dc, pen, cx - a + arm, cy + b, cx - a - 10, cy + b, cx - a - 10, cy + b - arm);
    corner(dc, pen, cx + a - arm, cy + b, cx + a + 10, cy + b, cx + a + 10, cy + b - arm);
    corner(dc, pen, cx + a + 10, cy - b + arm, cx + a + 10, cy - b, cx + a - arm, cy - b);
}

void CGuideMarks::DrawCurrentFrame(CMarkLayers& dc, const BoardGeometry& g, const TargetPose& p,
                                   const FrameResult& result, MarkView view) const {
    if (view.rotateStage || result.state == BoardLost || result.state == EnterNext)
        return;
    const Mapper m{g};
    const double s = 1.3;
    // The frame grows when the pair is too far and shrinks when it is too near.
    const double R = p.errZ * s;
    const double dz = std::abs(result.camZ) - std::abs(p.camZ);
    const double grow = R >= std::abs(dz) ? 0 : (std::abs(R) + dz) * 0.3;
    const double hw = p.errX * s + grow, hh = p.errY * s + grow;
    const double L = result.camX - hw, Rt = result.camX + hw;
    const double T = result.camY - hh, Bm = result.camY + hh;

    // The tilt leans the frame: with the first angle the larger the top and bottom edges shift
    // sideways, otherwise the left and right edges shift up and down.
    const double a1 = result.euler[0] * kDegToRad, a2 = result.euler[1] * kDegToRad;
    const double c = std::abs(std::tan(a1)) * std::abs(hh);
    const double d = std::abs(std::tan(a2)) * std::abs(hw);
    const double s1 = std::abs(4 * std::sin(a1)), c1 = std::abs(4 * std::cos(a1));
    const double s2 = std::abs(4 * std::sin(a2)), c2 = std::abs(4 * std::cos(a2));
    const int sigma = sign(a1), tau = sign(a2);
    auto cm = [&](double x0, double y0, double x1, double y1, double x2, double y2) {
        corner(dc, kRedFramePen, m.x(x0), m.y(y0), m.x(x1), m.y(y1), m.x(x2), m.y(y2));
    };
    if (std::abs(a1) >= std::abs(a2)) {
        double x = L - sigma * c;
        cm(x + 4, T, x, T, x + sigma * s1, T + c1);
        x = L + sigma * c;
        cm(x - sigma * s1, Bm - c1, x, Bm, x + 4, Bm);
        x = Rt - sigma * c;
        cm(x + sigma * s1, Bm - c1, x, Bm, x - 4, Bm);
        x = Rt + sigma * c;
        cm(x - 4, T, x, T, x - sigma * s1, T + c1);
    } else {
        double y = T + tau * d;
        cm(L + c2, y - tau * s2, L, y, L, y + 4);
        y = Bm - tau * d;
        cm(L, y - 4, L, y, L + c2, y + tau * s2);
        y = Bm + tau * d;
        cm(Rt, y - 4, Rt, y, Rt - c2, y - tau * s2);
        y = T - tau * d;
        cm(Rt - c2, y + tau * s2, Rt, y, Rt, y + 4);
    }
}

void CGuideMarks::DrawCurrentSquare(CMarkLayers& dc, const BoardGeometry& g, const TargetPose& p,
                                    const FrameResult& result, MarkView view) const {
    if (result.state == BoardLost || result.state == EnterNext || !view.rotateStage)
        return;
    const Mapper m{g};
    const double k = g.pixPerCm;
    const double cx = g.width / 2, cy = g.height / 2;
    const int tl = trunc(cx - k * p.errX), tr = trunc(cx + k * p.errX);
    const int tt = trunc(cy - k * p.errY), tb = trunc(cy + k * p.errY);
    const int o = static_cast<int>(g.pixMarkerSide * 0.6 * 0.5);
    const int x = trunc(m.x(result.camX)), y = trunc(m.y(result.camY));
    const int left = x - o, right = x + o, top = y - o, bottom = y + o;

    dc.line(kLinkPen, {tl, tt}, {left, top});
    dc.line(kLinkPen, {tl, tb}, {left, bottom});
    dc.line(kLinkPen, {tr, tt}, {right, top});
    dc.line(kLinkPen, {tr, tb}, {right, bottom});

    dc.line(kRedOutlinePen, {left, top}, {left, bottom});
    dc.line(kRedOutlinePen, {left, bottom}, {right, bottom});
    dc.line(kRedOutlinePen, {right, bottom}, {right, top});
    dc.line(kRedOutlinePen, {right, top}, {left, top});
    // A region excludes its right and bottom edges.
    dc.fillRect(kRedMark, QRect(left, top, right - left, bottom - top));
}

const TargetPose* CGuideMarks::discPose(const std::vector<TargetPose>& poses, FrameResult& result,
                                        int index, MarkView view) {
    if (result.state == EnterNext)
        return nullptr;
    if (result.state != BoardLost) {
        m_lastResult = result;
        m_nLastPoseIndex = index;
    } else if (view.rotateStage) {
        result = m_lastResult;
        index = m_nLastPoseIndex;
    } else {
        return nullptr;
    }
    return view.rotateStage ? poseAt(poses, index) : nullptr;
}

int CGuideMarks::CurrentCircleRadius(const BoardGeometry& g, const TargetPose& p,
                                     const FrameResult& result) {
    const double e = std::abs(std::abs(result.camZ) - std::abs(p.camZ));
    double h = 1;
    if (p.errZ < e) {
        const double f = std::min(std::abs(e - std::abs(p.errZ)), 3.0);
        h = std::abs(p.camZ) > std::abs(result.camZ) ? 1 - 0.6 * f / 3 : 1 + 0.6 * f / 3;
    }
    return static_cast<int>(g.pixMarkerSide * 0.8 * 0.5 * h);
}

void CGuideMarks::DrawCurrentCircle(CMarkLayers& dc, const BoardGeometry& g,
                                    const std::vector<TargetPose>& poses, FrameResult& result,
                                    int index, MarkView view) {
    const TargetPose* p = discPose(poses, result, index, view);
    if (p == nullptr)
        return;
    const Mapper m{g};
    const int r = CurrentCircleRadius(g, *p, result);
    // A focus point off the board puts the disc against the board's edge.
    drawDisc(dc, kRedOutline, kRedMark,
             {againstEdges(trunc(m.x(result.fcsX)), r, g.width),
              againstEdges(trunc(m.y(result.fcsY)), r, g.height), r});
}

void CGuideMarks::DrawTargetCircle(CMarkLayers& dc, const BoardGeometry& g,
                                   const std::vector<TargetPose>& poses, FrameResult& result,
                                   int index, MarkView view) {
    if (const TargetPose* p = discPose(poses, result, index, view)) {
        const Mapper m{g};
        drawDisc(dc, kGreenOutline, kGreenMark,
                 {trunc(m.x(p->fcsX)), trunc(m.y(p->fcsY)),
                  static_cast<int>(g.pixMarkerSide * 0.8 * 0.5)});
    }
}

}  // namespace calirender
