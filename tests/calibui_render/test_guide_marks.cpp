// The board composition: marks at the pixels their definitions put them, probed on the image.
#include <gtest/gtest.h>

#include <QFile>

#include <cmath>

#include "calirender/GuideAssets.h"
#include "calirender/GuideMarks.h"
#include "guitest.h"

using calirender::BoardGeometry;
using calirender::CGuideMarks;
using calirender::MarkView;

namespace {

// 1920 px across 508 mm: the pixels per cm of a 1920-wide screen at 96 dpi.
constexpr double kPixPerCm = 1920.0 / 508 * 10;
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kRed = qRgb(96, 0, 0);
const QRgb kGreen = qRgb(0, 96, 0);

// A 145 px marker with 29 px gaps: the board of a 1400 x 900 area.
BoardGeometry geometry() {
    return BoardGeometry{8 * 174, 5 * 174, kPixPerCm, 145};
}

// All black, so every mark shows in its own colour.
QImage blackBoard(const BoardGeometry& g) {
    QImage board(g.width, g.height, QImage::Format_RGB32);
    board.fill(Qt::black);
    return board;
}

std::vector<TargetPose> poses(double nearZ = 60, double farZ = 80) {
    std::vector<TargetPose> list(24, TargetPose{});
    for (size_t i = 0; i < list.size(); ++i) {
        list[i].camZ = i < 12 ? nearZ : farZ;
        list[i].errX = list[i].errY = list[i].errZ = 6;
        list[i].fcsX = -9;
        list[i].fcsY = 0;
    }
    return list;
}

FrameResult frame(double x, double y, double z, double fcsX, double fcsY, double a1 = 0,
                  double a2 = 0, int state = HoldOn) {
    FrameResult r{};
    r.state = state;
    r.camX = x;
    r.camY = y;
    r.camZ = -z;
    r.fcsX = fcsX;
    r.fcsY = fcsY;
    r.euler[0] = a1;
    r.euler[1] = a2;
    r.euler[2] = 90;
    return r;
}

// Board pixel of a board-centred point in cm, as the marks place it.
QPoint px(double xCm, double yCm) {
    const BoardGeometry g = geometry();
    return QPoint(static_cast<int>(g.width / 2 + kPixPerCm * xCm),
                  static_cast<int>(g.height / 2 + kPixPerCm * yCm));
}

class GuideMarksTest : public guitest::GuiTest {
  protected:
    QImage compose(const FrameResult& r, int index, MarkView view) {
        return marks.ComposeBoardFrame(blackBoard(g), g, list, r, index, view);
    }
    static QRgb at(const QImage& image, QPoint p) { return image.pixel(p); }
    // Whether a red mark covers the pixel, whatever green one it may be ORed with.
    static bool red(const QImage& image, QPoint p) { return qRed(image.pixel(p)) == 96; }

    BoardGeometry g = geometry();
    std::vector<TargetPose> list = poses();
    CGuideMarks marks;
};

constexpr MarkView kBringIn{false, false};
constexpr MarkView kBringInOriented{true, false};
constexpr MarkView kStage2{true, true};

TEST_F(GuideMarksTest, TargetFrameOutsideStage2IsTheToleranceTimes1point4) {
    const QImage image = compose(frame(0, 0, 60, 0, 0, 0, 0, BoardLost), 0, kBringIn);
    ASSERT_EQ(image.size(), QSize(g.width, g.height));
    // a = b = k * (6 * 1.4) px from the centre; arms 4 cm; vertical arms 10 px further out.
    const double a = kPixPerCm * (6 * 1.4);
    const int cx = g.width / 2, cy = g.height / 2;
    const int top = static_cast<int>(cy - a), left = static_cast<int>(cx - a - 10);
    const int right = static_cast<int>(cx + a + 10), bottom = static_cast<int>(cy + a);
    const int arm = static_cast<int>(2 * kPixPerCm);  // half way along an arm
    EXPECT_EQ(at(image, QPoint(left + arm, top)), kGreen);
    EXPECT_EQ(at(image, QPoint(left, top + arm)), kGreen);
    EXPECT_EQ(at(image, QPoint(left, bottom - arm)), kGreen);
    EXPECT_EQ(at(image, QPoint(right - arm, bottom)), kGreen);
    EXPECT_EQ(at(image, QPoint(right, top + arm)), kGreen);
    // 30 px pen: 14 px off the line still green, 17 px off black.
    EXPECT_EQ(at(image, QPoint(left + arm, top + 14)), kGreen);
    EXPECT_EQ(at(image, QPoint(left + arm, top + 17)), kBlack);
    // The arms end 4 cm from the corner: the middle of an edge stays black.
    EXPECT_EQ(at(image, QPoint(cx, top)), kBlack);
    EXPECT_EQ(at(image, QPoint(left, cy)), kBlack);
    EXPECT_EQ(at(image, QPoint(cx, cy)), kBlack);
    // Lost board outside stage 2: nothing but the green frame.
    for (QPoint p : {px(0, 0), px(-7.8, -7.8), px(-9, 0)})
        EXPECT_EQ(at(image, p), kBlack);
}

TEST_F(GuideMarksTest, TargetFrameInStage2IsTheToleranceItself) {
    const QImage image = compose(frame(0, 0, 60, -9, 0), 0, kStage2);
    const double a = kPixPerCm * 6;
    const int cx = g.width / 2, cy = g.height / 2;
    const int top = static_cast<int>(cy - a), left = static_cast<int>(cx - a - 10);
    EXPECT_EQ(at(image, QPoint(left + static_cast<int>(2 * kPixPerCm), top)) & 0x00FF00,
              kGreen & 0x00FF00);
    EXPECT_EQ(at(image, QPoint(left, top + static_cast<int>(2 * kPixPerCm))) & 0x00FF00,
              kGreen & 0x00FF00);
    // Where the wider frame of the other stages would be: black.
    const double wide = kPixPerCm * (6 * 1.4);
    EXPECT_EQ(at(image, QPoint(static_cast<int>(cx - wide - 10), cy - 100)), kBlack);
}

TEST_F(GuideMarksTest, CurrentFrameUprightWithBothAnglesZero) {
    const QImage image = compose(frame(0, 0, 60, 9, 0), 0, kBringIn);
    // hw = hh = 6 * 1.3 cm around the pair's position; 4 cm arms.
    const double h = 6 * 1.3;
    EXPECT_TRUE(red(image, px(-h + 2, -h)));  // top left, horizontal arm
    EXPECT_TRUE(red(image, px(-h, -h + 2)));  // top left, vertical arm
    EXPECT_TRUE(red(image, px(h - 2, h)));    // bottom right
    EXPECT_TRUE(red(image, px(h, -h + 2)));   // top right
    EXPECT_TRUE(red(image, px(-h, h - 2)));   // bottom left
    EXPECT_EQ(at(image, px(0, -h)), kBlack);  // middle of the top edge
    EXPECT_EQ(at(image, px(-h, 0)), kBlack);  // middle of the left edge
    EXPECT_EQ(at(image, px(0, 0)), kBlack);
    EXPECT_FALSE(red(image, px(-h + 2, -h + 0.5)));  // 19 px inside the 30 px pen's line
    // Not oriented yet: no discs.
    EXPECT_EQ(at(image, px(9, 0)), kBlack);
}

TEST_F(GuideMarksTest, CurrentFrameFollowsThePositionAndTheDistance) {
    struct Case {
        double x, y, z;
        double half;  // expected half width in cm
    };
    // R = 7.8 cm; beyond it the frame grows by (R + dz) * 0.3 (dz < 0 shrinks it).
    const Case cases[] = {{0, 0, 60, 7.8},
                          {0, 0, 67, 7.8},
                          {0, 0, 68, 7.8 + (7.8 + 8) * 0.3},
                          {0, 0, 50, 7.8 + (7.8 - 10) * 0.3},
                          {0, 0, 40, 7.8 + (7.8 - 20) * 0.3},
                          {-6, 2, 60, 7.8},
                          {5, -1, 40, 7.8 + (7.8 - 20) * 0.3}};
    for (const Case& c : cases) {
        const QImage image = compose(frame(c.x, c.y, c.z, 9, 0), 0, kBringIn);
        // The vertical arms, 3 cm from their corners.
        EXPECT_TRUE(red(image, px(c.x - c.half, c.y - c.half + 3))) << c.z;
        EXPECT_TRUE(red(image, px(c.x + c.half, c.y + c.half - 3))) << c.z;
        // 1.2 cm further out is beyond the 30 px pen.
        EXPECT_FALSE(red(image, px(c.x - c.half - 1.2, c.y - c.half + 3))) << c.z;
        EXPECT_FALSE(red(image, px(c.x - c.half + 1.2, c.y - c.half + 3))) << c.z;
    }
}

TEST_F(GuideMarksTest, TiltLeansTheFrame) {
    const double h = 6 * 1.3;
    const double shift = std::tan(20 * M_PI / 180) * h;  // c = tan(a1) * hh
    const double s1 = 4 * std::sin(20 * M_PI / 180);
    const double c1 = 4 * std::cos(20 * M_PI / 180);
    {
        // a1 = 20, a2 = 5: the top corners move out, the bottom corners in.
        const QImage image = compose(frame(0, 0, 60, 9, 0, 20, 5), 0, kBringIn);
        // Half way along the slanted arm of each corner.
        EXPECT_TRUE(red(image, px(-h - shift + s1 / 2, -h + c1 / 2)));
        EXPECT_TRUE(red(image, px(h + shift - s1 / 2, -h + c1 / 2)));
        EXPECT_TRUE(red(image, px(-h + shift - s1 / 2, h - c1 / 2)));
        EXPECT_TRUE(red(image, px(h - shift + s1 / 2, h - c1 / 2)));
        // The upright frame's vertical arms are not drawn.
        EXPECT_FALSE(red(image, px(-h, -h + 2)));
        EXPECT_FALSE(red(image, px(-h, h - 2)));
        // The top edge's corners lie 2 * shift further apart than the bottom edge's.
        EXPECT_TRUE(red(image, px(-h - shift, -h)));
        EXPECT_TRUE(red(image, px(-h + shift, h)));
        EXPECT_FALSE(red(image, px(-h - shift, h)));
    }
    {
        // a1 = -20: the bottom edge is the longer one.
        const QImage image = compose(frame(0, 0, 60, 9, 0, -20, 5), 0, kBringIn);
        EXPECT_TRUE(red(image, px(-h + shift - s1 / 2, -h + c1 / 2)));
        EXPECT_TRUE(red(image, px(-h - shift + s1 / 2, h - c1 / 2)));
        EXPECT_FALSE(red(image, px(-h - shift + s1 / 2, -h + c1 / 2)));
    }
    {
        // a2 = 20 > a1 = 5: the left and right edges move up and down instead.
        const QImage image = compose(frame(0, 0, 60, 9, 0, 5, 20), 0, kBringIn);
        const double d = std::tan(20 * M_PI / 180) * h;
        EXPECT_TRUE(red(image, px(-h, -h + d + 2)));  // top left, lowered
        EXPECT_TRUE(red(image, px(-h, h - d - 2)));   // bottom left, raised
        EXPECT_TRUE(red(image, px(h, h + d - 2)));    // bottom right, lowered
        EXPECT_TRUE(red(image, px(h, -h - d + 2)));   // top right, raised
        EXPECT_FALSE(red(image, px(-h, -h + 0.5)));
    }
}

TEST_F(GuideMarksTest, Stage2SquareLinksAndDiscs) {
    const QImage image = compose(frame(2, 1, 60, 9, 3), 0, kStage2);
    const QPoint square = px(2, 1);
    const int o = static_cast<int>(145 * 0.6 * 0.5);  // 43
    EXPECT_EQ(at(image, square), kRed);
    EXPECT_EQ(at(image, square + QPoint(-o + 10, -o + 20)), kRed);
    EXPECT_EQ(at(image, square + QPoint(o + 8, 0)), kBlack);
    // Outline in full red on the fill.
    EXPECT_EQ(at(image, square + QPoint(-o, 0)), qRgb(255, 0, 0));
    // The link from the target rectangle's top-left corner to the square's, half way.
    const QPoint targetCorner(static_cast<int>(g.width / 2 - kPixPerCm * 6),
                              static_cast<int>(g.height / 2 - kPixPerCm * 6));
    const QPoint mid = (targetCorner + square + QPoint(-o, -o)) / 2;
    EXPECT_EQ(at(image, mid) & 0x00FF00, kGreen & 0x00FF00);
    // Red disc at the pair's focus point, green disc at the pose's, radius 58 px.
    const QPoint red = px(9, 3), green = px(-9, 0);
    EXPECT_EQ(at(image, red), kRed);
    EXPECT_EQ(at(image, red + QPoint(55, 0)), kRed);
    EXPECT_EQ(at(image, red + QPoint(62, 0)), kBlack);
    EXPECT_EQ(at(image, green), kGreen);
    EXPECT_EQ(at(image, green + QPoint(0, -55)), kGreen);
    EXPECT_EQ(at(image, green + QPoint(0, -62)), kBlack);
    // No red frame in stage 2.
    EXPECT_EQ(at(image, px(2 - 7.8, 1 - 7.8 + 2)), kBlack);
}

TEST_F(GuideMarksTest, DiscsOutsideStage2AreNotDrawn) {
    const QImage image = compose(frame(2, 1, 60, 9, 3), 0, kBringInOriented);
    EXPECT_EQ(at(image, px(9, 3)), kBlack);
    EXPECT_EQ(at(image, px(-9, 0)), kBlack);
    EXPECT_EQ(at(image, px(2, 1)), kBlack);
}

TEST_F(GuideMarksTest, DiscScaleLimits) {
    const TargetPose far = list[12];  // 80 cm, tolerance 6 cm
    struct Case {
        double z;
        int radius;
    };
    const Case cases[] = {
        {80, 58},
        {86, 58},
        {83.5, 58},  // within the tolerance
        {89, 92},
        {95, 92},
        {71, 23},
        {60, 23},  // 3 cm beyond: 1.6 and 0.4
        {87.5, static_cast<int>(58 * 1.3)},
        {72.5, static_cast<int>(58 * 0.7)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGuideMarks::CurrentCircleRadius(g, far, frame(0, 0, c.z, 0, 0)), c.radius)
            << c.z;
    // On the image: too far, the disc reaches 1.6 times as far; too near, 0.4 times.
    const QImage big = compose(frame(0, 0, 89, 9, 3), 12, kStage2);
    EXPECT_EQ(at(big, px(9, 3) + QPoint(88, 0)), kRed);
    EXPECT_EQ(at(big, px(9, 3) + QPoint(96, 0)), kBlack);
    const QImage small = compose(frame(0, 0, 71, 9, 3), 12, kStage2);
    EXPECT_EQ(at(small, px(9, 3) + QPoint(20, 0)), kRed);
    EXPECT_EQ(at(small, px(9, 3) + QPoint(27, 0)), kBlack);
}

TEST_F(GuideMarksTest, ADiscOffTheBoardTouchesItsEdge) {
    const QImage image = compose(frame(0, 0, 60, 100, -100), 0, kStage2);
    // x clamped to W - r, y to r: the disc touches the right and top edges.
    EXPECT_EQ(at(image, QPoint(g.width - 58, 58)), kRed);
    EXPECT_EQ(at(image, QPoint(g.width - 3, 58)), kRed);
    EXPECT_EQ(at(image, QPoint(g.width - 58, 2)), kRed);
    EXPECT_EQ(at(image, QPoint(g.width - 58 - 62, 58)), kBlack);
}

TEST_F(GuideMarksTest, LostBoardInStage2KeepsTheDiscsOfTheLastFrame) {
    compose(frame(2, 1, 60, 9, 3), 4, kStage2);
    const QImage image = compose(FrameResult{}, 4, kStage2);
    EXPECT_EQ(at(image, px(9, 3)), kRed);     // red disc where the last frame put it
    EXPECT_EQ(at(image, px(-9, 0)), kGreen);  // green disc at the last frame's pose
    EXPECT_EQ(at(image, px(2, 1)), kBlack);   // no square
    const double a = kPixPerCm * 6;
    EXPECT_EQ(at(image, QPoint(static_cast<int>(g.width / 2 - a - 10),
                               static_cast<int>(g.height / 2 - a + 2 * kPixPerCm))),
              kGreen);  // the green frame as always
    EXPECT_EQ(marks.lastPoseIndex(), 4);
    EXPECT_EQ(marks.lastResult().fcsX, 9);
}

TEST_F(GuideMarksTest, TheStandInIsTheLastFrameSeenWithTheOrientationAccepted) {
    compose(frame(2, 1, 60, 9, 3), 4, kStage2);
    compose(frame(0, 0, 60, -12, 5), 5, kBringIn);  // not oriented: not remembered
    EXPECT_EQ(marks.lastPoseIndex(), 4);
    compose(frame(0, 0, 60, -12, 5), 5, kBringInOriented);  // remembered, though not drawn
    EXPECT_EQ(marks.lastPoseIndex(), 5);
    const QImage image = compose(FrameResult{}, 5, kStage2);
    EXPECT_EQ(at(image, px(-12, 5)), kRed);
}

TEST_F(GuideMarksTest, MarksVanishOnWhite) {
    QImage white(g.width, g.height, QImage::Format_RGB32);
    white.fill(Qt::white);
    const QImage image = marks.ComposeBoardFrame(white, g, list, frame(2, 1, 60, 9, 3), 0, kStage2);
    for (QPoint p : {px(9, 3), px(-9, 0), px(2, 1), QPoint(0, 0)})
        EXPECT_EQ(at(image, p), qRgb(255, 255, 255));
}

TEST_F(GuideMarksTest, BoardCopiedUnscaledAtTheOrigin) {
    // A board smaller than W x H (odd gaps) sits at the top left, white beyond it.
    QImage board(100, 50, QImage::Format_RGB32);
    board.fill(Qt::black);
    board.setPixel(99, 49, qRgb(10, 20, 30));
    const QImage image = marks.ComposeBoardFrame(board, g, list, FrameResult{}, 0, kBringIn);
    EXPECT_EQ(at(image, QPoint(99, 49)), qRgb(10, 20, 30));
    EXPECT_EQ(at(image, QPoint(100, 49)), qRgb(255, 255, 255));
    EXPECT_TRUE(
        marks.ComposeBoardFrame(board, BoardGeometry{}, list, FrameResult{}, 0, kBringIn).isNull());
}

TEST(BoardImage, InitCompositionCentresTheBoardOnWhite) {
    guitest::app();
    cv::Mat board(30, 40, CV_8UC3, cv::Scalar(0, 0, 0));
    board.at<cv::Vec3b>(0, 0) = cv::Vec3b(1, 2, 3);  // B, G, R
    const QImage image = calirender::boardToImage(board);
    ASSERT_EQ(image.size(), QSize(40, 30));
    EXPECT_EQ(image.pixel(0, 0), qRgb(3, 2, 1));
    EXPECT_EQ(calirender::BoardOffset(QSize(40, 30), QSize(101, 51)), QPoint(30, 10));
    const QImage area = calirender::ComposeInitBoard(image, QSize(101, 51));
    ASSERT_EQ(area.size(), QSize(101, 51));
    EXPECT_EQ(area.pixel(30, 10), qRgb(3, 2, 1));
    EXPECT_EQ(area.pixel(31, 11), qRgb(0, 0, 0));
    EXPECT_EQ(area.pixel(29, 10), qRgb(255, 255, 255));
    EXPECT_EQ(area.pixel(70, 40), qRgb(255, 255, 255));
    EXPECT_TRUE(calirender::ComposeInitBoard(image, QSize(0, 51)).isNull());
    cv::Mat grey(2, 3, CV_8UC1, cv::Scalar(77));
    EXPECT_EQ(calirender::boardToImage(grey).pixel(2, 1), qRgb(77, 77, 77));
    EXPECT_TRUE(calirender::boardToImage(cv::Mat(2, 2, CV_8UC4)).isNull());
    EXPECT_TRUE(calirender::boardToImage(cv::Mat()).isNull());
}

TEST(GuideAssets, FileAndHelpTextPerSensorAndStage) {
    const struct {
        int mask;
        const char* word;
        int initText;
    } sensors[] = {{1, "front", 39}, {2, "rear", 40},  {4, "bottom", 42},
                   {8, "right", 44}, {16, "left", 43}, {32, "top", 41}};
    for (const auto& s : sensors) {
        const QString word = QLatin1String(s.word);
        EXPECT_EQ(calirender::GuideAnimationFile(s.mask, 1), "theme/" + word + "_init.gif");
        EXPECT_EQ(calirender::GuideAnimationFile(s.mask, 2), "theme/" + word + "_rotate.gif");
        EXPECT_EQ(calirender::GuideAnimationFile(s.mask, 3), "theme/" + word + "_second.gif");
        EXPECT_EQ(calirender::GuideHelpTextId(s.mask, 1), s.initText);
        EXPECT_EQ(calirender::GuideHelpTextId(s.mask, 2), 45);
        EXPECT_EQ(calirender::GuideHelpTextId(s.mask, 3), 46);
        for (int stage : {0, 4})
            EXPECT_TRUE(calirender::GuideAnimationFile(s.mask, stage).isEmpty());
    }
    EXPECT_TRUE(calirender::GuideAnimationFile(64, 1).isEmpty());
    EXPECT_EQ(calirender::GuideHelpTextId(64, 2), 0);
    EXPECT_EQ(calirender::GuideHelpTextId(1, 0), 0);
}

}  // namespace

namespace {

TEST(MarkLayers, MarksAreOredIntoTheBoardWhateverTheirOrder) {
    guitest::app();
    QImage board(200, 100, QImage::Format_RGB32);
    board.fill(qRgb(0, 0, 0));
    board.setPixel(150, 50, qRgb(255, 255, 255));
    calirender::CMarkLayers marks;
    marks.begin(board.size());
    marks.fillRect(calirender::kRedMark, QRect(10, 10, 50, 50));
    marks.line({calirender::kGreenMark, 10, Qt::SquareCap}, {30, 0}, {30, 99});
    marks.ellipse(calirender::kRedOutline, calirender::kRedMark, QRect(130, 30, 40, 40));
    marks.line({calirender::kGreenMark, 30, Qt::SquareCap}, {190, 50}, {260, 50});  // off the edge
    marks.mergeInto(board);
    EXPECT_EQ(board.pixel(15, 15), qRgb(96, 0, 0));
    EXPECT_EQ(board.pixel(30, 30), qRgb(96, 96, 0));  // red and green together
    EXPECT_EQ(board.pixel(30, 80), qRgb(0, 96, 0));
    EXPECT_EQ(board.pixel(60, 30), qRgb(0, 0, 0));  // a rectangle stops before its right edge
    EXPECT_EQ(board.pixel(150, 50), qRgb(255, 255, 255));  // white stays white
    EXPECT_EQ(board.pixel(140, 50), qRgb(96, 0, 0));
    EXPECT_EQ(board.pixel(130, 50) & 0xFF0000, 0xFF0000u);  // the full red outline
    EXPECT_EQ(board.pixel(199, 50), qRgb(0, 96, 0));

    // Marks are forgotten once merged: a second board gets only its own.
    QImage next(200, 100, QImage::Format_RGB32);
    next.fill(qRgb(0, 0, 0));
    marks.begin(next.size());
    marks.fillRect(calirender::kGreenMark, QRect(0, 0, 5, 5));
    marks.mergeInto(next);
    EXPECT_EQ(next.pixel(15, 15), qRgb(0, 0, 0));
    EXPECT_EQ(next.pixel(2, 2), qRgb(0, 96, 0));
    // A board of another size starts afresh.
    QImage small(20, 10, QImage::Format_RGB32);
    small.fill(qRgb(0, 0, 0));
    marks.begin(small.size());
    marks.line({calirender::kRedMark, 3, Qt::SquareCap}, {0, 5}, {19, 5});
    marks.mergeInto(small);
    EXPECT_EQ(small.pixel(10, 5), qRgb(96, 0, 0));
    EXPECT_EQ(small.pixel(10, 0), qRgb(0, 0, 0));
}

}  // namespace

namespace {

class CompositionReuseTest : public GuideMarksTest {};

TEST_F(CompositionReuseTest, ANewFrameShowsNoMarkOfAnEarlierOne) {
    for (int i = 0; i < 4; ++i)  // every canvas has been used with the first marks
        compose(frame(2, 1, 60, 9, 3), 0, kStage2);
    const QImage moved = compose(frame(-3, -2, 60, -12, 6), 0, kStage2);
    EXPECT_EQ(at(moved, px(9, 3)), kBlack);  // the old red disc is gone
    EXPECT_EQ(at(moved, px(2, 1)), kBlack);  // and the old square
    EXPECT_EQ(at(moved, px(-12, 6)), kRed);
    EXPECT_EQ(at(moved, px(-3, -2)), kRed);
    // A frame of another stage on a used canvas: the discs go, the red frame comes.
    const QImage bringIn = compose(frame(0, 0, 60, 9, 0), 0, kBringIn);
    EXPECT_EQ(at(bringIn, px(-12, 6)), kBlack);
    EXPECT_TRUE(red(bringIn, px(-7.8, -7.8 + 2)));
}

TEST_F(CompositionReuseTest, AFrameStillHeldIsNeverDrawnOver) {
    std::vector<QImage> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(compose(frame(-6 + 3 * i, 0, 60, -6 + 3 * i, 0), 0, kStage2));
    }
    // Each image still shows its own disc and none of the later ones.
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            const QRgb disc = at(held[static_cast<size_t>(i)], px(-6 + 3 * j, 0) + QPoint(0, -45));
            EXPECT_EQ(qRed(disc), i == j ? 96 : 0) << i << " " << j;
        }
    }
}

}  // namespace
