/*
 * Paints one picture of the guide video from a FrameView: the monitor with the board, the two
 * camera images, the scene from above and the row of pose dots with its count. paintFrame fills
 * the background and runs the painters in turn on one QPainter, with the result card laid over the
 * finished monitor. The painters share that QPainter's state, so each sets the pens and brushes it
 * needs, and the fixed rectangles below keep the parts aligned. Nothing is remembered between
 * frames: movement comes from the counters and positions in the view.
 */
#include "GuideFrame.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "caliguide/FrameGuidance.h"
#include "palette.h"

namespace guidestory {

namespace {

const QColor kBackground(0x1E, 0x22, 0x28);
const QColor kPanel(0x2A, 0x30, 0x39);
const QColor kBezel(0x0E, 0x10, 0x13);
const QColor kMuted(0x8A, 0x93, 0xA0);
const QColor kRed(0xE5, 0x39, 0x35);
const QColor& kGreen = tools::kBrandGreen;
const QColor& kBlue = tools::kBrandBlue;

// The computer screen, bezel included, and the board area inside it.
const QRect kMonitor(24, 24, 808, 514);
// 784 x 490 is a ratio of 8:5. The board area is stretched to fill it, so a picture of another
// ratio would be distorted.
const QRect kScreen(36, 36, 784, 490);
// The camera views and the view from above.
const QRect kCameras(862, 36, 394, 130);
// Left edge and width match kCameras, and the bottom, 182 + 356 = 538, matches the monitor's 24 +
// 514.
const QRect kTopView(862, 182, 394, 356);
// The poses, between the screen and the subtitles.
constexpr int kProgressY = 574;

// Takes 8-bit single-channel pictures only. Anything else gives a null image, which paintCameras
// shows as black views.
QImage pairImage(const cv::Mat& pair) {
    if (pair.empty() || pair.type() != CV_8UC1)
        return QImage();
    // This QImage only wraps the matrix's memory, with its row step because rows may be padded.
    // The copy gives the result pixels of its own, so it stays valid after the matrix is gone.
    return QImage(pair.data, pair.cols, pair.rows, static_cast<int>(pair.step),
                  QImage::Format_Grayscale8)
        .copy();
}

// The marks are ORed into the board, so they show only on its black, in dark colours. A monitor
// glows where a video of it looks dull, so the video lifts every coloured pixel.
QImage liftMarks(const QImage& area) {
    // RGB32 makes each pixel one QRgb, which the cast of the scan line below relies on.
    QImage lifted = area.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < lifted.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(lifted.scanLine(y));
        for (int x = 0; x < lifted.width(); ++x) {
            const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
            // Equal channels mean black, white or grey, so the board itself keeps its brightness
            // and only the marks change.
            if (r == g && g == b)
                continue;
            // Integer arithmetic with a ceiling: 100 becomes 225, while 114 would become 256 and
            // is held at 255.
            const auto lift = [](int c) { return std::min(255, c * 9 / 4); };
            line[x] = qRgb(lift(r), lift(g), lift(b));
        }
    }
    return lifted;
}

void paintMonitor(QPainter& p, const FrameView& v) {
    p.setPen(Qt::NoPen);
    p.setBrush(kBezel);
    p.drawRoundedRect(kMonitor, 10, 10);
    // The stand.
    QPainterPath stand;
    const int cx = kMonitor.center().x();
    stand.moveTo(cx - 40, kMonitor.bottom());
    stand.lineTo(cx + 40, kMonitor.bottom());
    stand.lineTo(cx + 60, kMonitor.bottom() + 14);
    stand.lineTo(cx - 60, kMonitor.bottom() + 14);
    stand.closeSubpath();
    p.drawPath(stand);
    p.fillRect(kScreen, Qt::white);
    if (!v.boardArea.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(kScreen, liftMarks(v.boardArea));
    }
}

// frames counts from the start of the result phase, and paintFrame calls this only when it is not
// negative. The first 2.5 seconds of video show the arc, later frames the tick.
void paintResult(QPainter& p, int frames) {
    p.fillRect(kScreen, QColor(0, 0, 0, 110));
    const QRect card(kScreen.center().x() - 130, kScreen.center().y() - 100, 260, 200);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, 16, 16);
    const QPoint c = card.center();
    constexpr int kWorking = static_cast<int>(2.5 * kFps);
    p.setRenderHint(QPainter::Antialiasing);
    if (frames < kWorking) {
        // Calculating, uploading, checking: a turning arc.
        p.setPen(QPen(QColor(0xDD, 0xE2, 0xE8), 10, Qt::SolidLine, Qt::RoundCap));
        p.drawEllipse(c, 50, 50);
        p.setPen(QPen(kBlue, 10, Qt::SolidLine, Qt::RoundCap));
        // Qt takes arc angles in sixteenths of a degree, counted anticlockwise. The negative start
        // turns the 100-degree arc clockwise by 14 degrees a frame, so frame 10 starts at -140
        // degrees.
        p.drawArc(QRect(c.x() - 50, c.y() - 50, 100, 100), -frames * 16 * 14, 16 * 100);
        return;
    }
    // Done: a tick that grows in.
    const double grow = std::min(1.0, (frames - kWorking) / 8.0);
    // Over 8 frames the radius grows from 36 to 60. The tick's points are scaled by r / 60 below,
    // so it keeps its place in the disc.
    const int r = static_cast<int>(60 * (0.6 + 0.4 * grow));
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(c, r, r);
    p.setPen(QPen(Qt::white, 12 * grow + 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double s = r / 60.0;
    QPainterPath tick;
    tick.moveTo(c.x() - 26 * s, c.y() + 2 * s);
    tick.lineTo(c.x() - 6 * s, c.y() + 22 * s);
    tick.lineTo(c.x() + 28 * s, c.y() - 18 * s);
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
}

void paintCameras(QPainter& p, const FrameView& v) {
    const QImage pair = pairImage(v.pair);
    const int w = (kCameras.width() - 10) / 2;
    for (int side = 0; side < 2; ++side) {
        // Each view is (394 - 10) / 2 = 192 wide and 192 * 400 / 640 = 120 high. The
        // multiplication has to come first, since 400 / 640 in integers is 0.
        const QRect target(kCameras.left() + side * (w + 10), kCameras.top(), w, w * 400 / 640);
        p.fillRect(target, Qt::black);
        if (!pair.isNull()) {
            // The stored picture holds both cameras side by side, so side 0 takes the left half
            // and side 1 the right.
            const int half = pair.width() / 2;
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(target, pair, QRect(side * half, 0, half, pair.height()));
        }
        p.setPen(QPen(kMuted, 1));
        p.setBrush(Qt::NoBrush);
        // An outline one pixel wide is drawn one pixel beyond the rectangle's width and height, so
        // the rectangle is shrunk to keep the frame on the view.
        p.drawRect(target.adjusted(0, 0, -1, -1));
    }
}

// From above: the screen along the top, the pair below it, its line of sight to the board.
void paintTopView(QPainter& p, const FrameView& v) {
    p.setPen(Qt::NoPen);
    p.setBrush(kPanel);
    p.drawRoundedRect(kTopView, 10, 10);
    p.save();
    p.setClipRect(kTopView.adjusted(4, 4, -4, -4));
    // Scaling by farZ puts the far line at the same height for any sensor: 286 / 1.45 is about 197
    // pixels below the screen line. farZ must be above zero, as it divides here.
    const double scale = (kTopView.height() - 70) / (v.farZ * 1.45);  // px per cm
    const double x0 = kTopView.center().x(), z0 = kTopView.top() + 34;
    // Maps board centimetres to pixels. z is negative in front of the screen, so subtracting it
    // moves a point down the panel: z = -farZ lands on the far line.
    const auto at = [&](double x, double z) { return QPointF(x0 + x * scale, z0 - z * scale); };
    p.setRenderHint(QPainter::Antialiasing);

    // The screen: its case, and the board on it.
    const double half = v.boardWidthCm * 0.5;
    p.setPen(QPen(QColor(0x55, 0x5E, 0x6B), 8, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(at(-half * 1.6, 0), at(half * 1.6, 0));
    p.setPen(QPen(Qt::white, 8, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(at(-half, 0), at(half, 0));

    // The two target distances, the current one brighter, and its spot.
    for (const double z : {v.nearZ, v.farZ}) {
        // True for the far line in the far stage and for the near line otherwise. The exact
        // comparison works because z is an unchanged copy of one of the two fields.
        const bool current = (z == v.farZ) == v.farStage;
        p.setPen(QPen(current ? kGreen : QColor(0x4A, 0x52, 0x5E), current ? 2 : 1, Qt::DashLine));
        p.drawLine(at(-half * 1.8, -z), at(half * 1.8, -z));
    }
    const double targetZ = v.farStage ? v.farZ : v.nearZ;
    p.setPen(QPen(kGreen, 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(at(0, -targetZ), 12, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(at(v.targetFocus[0], 0), 6, 6);

    // The pair and where it looks.
    const QPointF pair = at(v.shot.centre[0], v.shot.centre[2]);
    const QPointF sight = at(v.shot.focus[0], 0);
    QLineF axis(pair, sight);
    QColor cone = kRed;
    cone.setAlpha(46);
    const double fov = 44;  // half the horizontal field of view, degrees
    QLineF left = axis, right = axis;
    // setAngle and setLength keep a line's start point, so both edges of the cone still begin at
    // the pair.
    left.setAngle(axis.angle() + fov);
    right.setAngle(axis.angle() - fov);
    // Dividing by the cosine puts both far corners on the line through the sight point at right
    // angles to the axis. An axis 100 long gives edges of about 139.
    const double reach = axis.length() / std::cos(fov * CV_PI / 180);
    left.setLength(reach);
    right.setLength(reach);
    QPainterPath wedge;
    wedge.moveTo(pair);
    wedge.lineTo(left.p2());
    wedge.lineTo(right.p2());
    wedge.closeSubpath();
    p.setBrush(cone);
    p.drawPath(wedge);
    p.setPen(QPen(kRed, 2));
    p.drawLine(axis);
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawEllipse(sight, 5, 5);

    // The aircraft from above: body and four rotors, nose to the screen.
    p.save();
    p.translate(pair);
    // QLineF counts angles anticlockwise and the painter rotates clockwise. Straight up is 90 and
    // needs no turn, as the body is drawn nose up; 100 gives -10, a slight turn to the left.
    p.rotate(90 - axis.angle());
    p.setBrush(QColor(0xC9, 0xD1, 0xDB));
    p.setPen(Qt::NoPen);
    for (const QPointF rotor :
         {QPointF(-15, -13), QPointF(15, -13), QPointF(-15, 13), QPointF(15, 13)}) {
        p.drawEllipse(rotor, 8, 8);
    }
    p.setBrush(QColor(0xF2, 0xF4, 0xF7));
    p.drawRoundedRect(QRectF(-9, -14, 18, 28), 5, 5);
    p.setBrush(kRed);
    p.drawEllipse(QPointF(-4, -13), 2.5, 2.5);
    p.drawEllipse(QPointF(4, -13), 2.5, 2.5);
    p.restore();
    // Ends the clipping to the panel set near the top. Without it the dots and the count, which
    // paintProgress draws outside the panel, would be cut away.
    p.restore();
}

// Twelve near and twelve far poses; the count as the dialog shows it.
void paintProgress(QPainter& p, const FrameView& v) {
    p.setRenderHint(QPainter::Antialiasing);
    constexpr int kStep = 26, kGap = 34, kRadius = 8;
    // Distance between the first and last dot centres: 23 * 26 + 34 = 632. Dots 11 and 12 stand 26
    // + 34 = 60 apart, which separates near from far poses.
    const int width = 23 * kStep + kGap;
    const int x0 = kMonitor.center().x() - width / 2;
    for (int i = 0; i < 24; ++i) {
        const QPointF c(x0 + i * kStep + (i >= 12 ? kGap : 0), kProgressY);
        if (i < v.captured) {
            p.setPen(Qt::NoPen);
            p.setBrush(kGreen);
            p.drawEllipse(c, kRadius, kRadius);
            // Only the newest dot rings, for 12 frames, while the ring widens from radius 12 to
            // about 21 and fades. A negative framesSinceCapture draws no ring.
            if (i == v.captured - 1 && v.framesSinceCapture >= 0 && v.framesSinceCapture < 12) {
                // The pose just captured rings once, with the beep.
                const double t = v.framesSinceCapture / 12.0;
                QColor ring = kGreen;
                ring.setAlphaF(1 - t);
                p.setPen(QPen(ring, 3));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(c, kRadius + 4 + 10 * t, kRadius + 4 + 10 * t);
            }
        } else {
            // The next pose to take is outlined in white. Once the result phase runs no dot is
            // marked, and with 24 captured none is left hollow.
            const bool current = i == v.captured && v.resultFrames < 0;
            p.setPen(QPen(current ? Qt::white : kMuted, current ? 3 : 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c, kRadius, kRadius);
        }
    }
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(30);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    const QRect count(kTopView.left(), kProgressY - 22, kTopView.width(), 44);
    p.drawText(count, Qt::AlignCenter, caliguide::PoseProgressText(v.captured));
}

}  // namespace

QImage paintFrame(const FrameView& view) {
    QImage frame(kVideoWidth, kVideoHeight, QImage::Format_RGB888);
    frame.fill(kBackground);
    QPainter p(&frame);
    paintMonitor(p, view);
    if (view.resultFrames >= 0)
        paintResult(p, view.resultFrames);
    paintCameras(p, view);
    paintTopView(p, view);
    paintProgress(p, view);
    return frame;
}

}  // namespace guidestory
