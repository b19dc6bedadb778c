/*
 * Checks a picture control from loading to painting, with GIFs built in memory by gifwriter and a
 * PNG saved to disk. A test loads a picture, calls Draw, then reads the result back through
 * Animation().Snapshot() or a grab of the widget. A GIF of several frames plays on a thread that
 * Draw starts and that Stop, UnLoad or a new load ends, so tests that follow the playing frames
 * poll with waitUntil. The disposal test steps the frames by hand instead.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include "PictureEx.h"
#include "gifwriter.h"
#include "guitest.h"

namespace {

using gifwriter::Frame;

// The explicit size keeps the zero bytes a GIF is full of, and QByteArray copies the data, so a
// temporary vector may be passed.
QByteArray bytes(const std::vector<uint8_t>& data) {
    return QByteArray(reinterpret_cast<const char*>(data.data()),
                      static_cast<qsizetype>(data.size()));
}

// Forces alpha to 255, as qRgb does, so that only the colour channels decide a comparison.
QRgb pixel(const QImage& image, int x, int y) {
    return image.pixel(x, y) | 0xFF000000u;
}

const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kGreen = qRgb(0, 255, 0);
const QRgb kBlue = qRgb(0, 0, 255);

class PictureTest : public guitest::GuiTest {
  protected:
    CPictureEx picture;
};

TEST_F(PictureTest, DrawBeforeLoadDoesNothing) {
    EXPECT_FALSE(picture.Draw());
    EXPECT_FALSE(picture.IsPlaying());
    EXPECT_TRUE(picture.Animation().Snapshot().isNull());
    // Clearing with nothing loaded must not create a surface: the snapshot stays null.
    picture.ClearPicture();
    EXPECT_TRUE(picture.Animation().Snapshot().isNull());
    picture.Stop();
}

TEST_F(PictureTest, UnreadableOrUndecodableFilesFail) {
    EXPECT_FALSE(picture.Load(QStringLiteral("no/such/picture.gif")));
    EXPECT_FALSE(picture.LoadFromData(QByteArray("not a picture at all")));
    EXPECT_FALSE(picture.LoadFromData(bytes(gifwriter::Make(4, 4, {}))));  // a GIF without frames
    EXPECT_FALSE(picture.IsInitialised());
    EXPECT_FALSE(picture.Draw());
}

TEST_F(PictureTest, OneFrameGifIsAStillPicture) {
    ASSERT_TRUE(picture.LoadFromData(
        bytes(gifwriter::Make(6, 4, {Frame{0, 0, 6, 4, gifwriter::Green, 10, 0}}))));
    EXPECT_TRUE(picture.IsGif());
    EXPECT_EQ(picture.GetPictureSize(), QSize(6, 4));
    EXPECT_EQ(picture.size(), QSize(6, 4));
    // The frame list is filled for animations only; a single frame leaves it empty and Draw starts
    // no thread.
    EXPECT_TRUE(picture.Animation().Frames().empty());
    EXPECT_EQ(pixel(picture.Animation().Snapshot(), 3, 2), kWhite);  // white until drawn
    ASSERT_TRUE(picture.Draw());
    EXPECT_FALSE(picture.IsPlaying());
    guitest::pump(20);
    EXPECT_FALSE(picture.IsPlaying());
    EXPECT_EQ(pixel(picture.Animation().Snapshot(), 3, 2), kGreen);
}

TEST_F(PictureTest, PngSizeFollowsTheScreenDensity) {
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));

    const QString path = QDir::current().filePath(QStringLiteral("still.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
    // Closing flushes the buffered bytes, which Load needs because it opens the file by its path.
    file.close();

    for (auto [dpi, width, height] : {std::tuple{96.0, 40, 20}, {144.0, 60, 30}, {192.0, 80, 40}}) {
        // The density is set before Load, and the size is scaled by dpi / 96: at 144 dpi, 40 x 20
        // becomes 60 x 30.
        picture.SetScreenDpi(dpi, dpi);
        ASSERT_TRUE(picture.Load(path));
        EXPECT_FALSE(picture.IsGif());
        EXPECT_EQ(picture.GetPictureSize(), QSize(width, height)) << dpi;
        ASSERT_TRUE(picture.Draw());
        EXPECT_EQ(pixel(picture.Animation().Snapshot(), width / 2, height / 2), kBlue) << dpi;
    }
}

// Delays count hundredths of a second. Those below 5 become 100 ms, so the result is not
// monotonic: 4 gives 100 ms but 5 gives 50 ms.
TEST(FrameDelays, ShortDelaysSlowDownToAHundredMilliseconds) {
    for (uint32_t delay : {0u, 1u, 2u, 3u, 4u})
        EXPECT_EQ(FrameDelayMs(delay), 100) << delay;
    EXPECT_EQ(FrameDelayMs(5), 50);
    EXPECT_EQ(FrameDelayMs(10), 100);
    EXPECT_EQ(FrameDelayMs(250), 2500);
}

// Three frames over a white 8 x 6 screen: red everywhere (kept), green at (2,1) 3x2 (restored to
// background), blue at (4,3) 4x3 (restored to what was there).
std::vector<uint8_t> threeFrames() {
    return gifwriter::Make(
        8, 6,
        {Frame{0, 0, 8, 6, gifwriter::Red, 5, 1}, Frame{2, 1, 3, 2, gifwriter::Green, 5, 2},
         Frame{4, 3, 4, 3, gifwriter::Blue, 5, 3}});
}

TEST_F(PictureTest, DisposalMethodsTwoAndThree) {
    ASSERT_TRUE(picture.LoadFromData(bytes(threeFrames())));
    // Animation() is read-only, and this test has to step the frames itself. It never calls
    // picture.Draw(), so no playing thread moves the frame between the steps.
    GifAnimation& animation = const_cast<GifAnimation&>(picture.Animation());
    ASSERT_EQ(animation.Frames().size(), 3u);
    animation.SetBackground(QColor(kWhite));

    ASSERT_TRUE(animation.DrawCurrent());  // frame 0: red all over
    animation.DisposeCurrent();            // method 1: stays
    EXPECT_EQ(pixel(animation.Snapshot(), 3, 2), kRed);
    animation.Advance();

    ASSERT_TRUE(animation.DrawCurrent());  // frame 1: green rectangle
    QImage surface = animation.Snapshot();
    // The green rectangle covers x 2 to 4 and y 1 to 2: (2,1) and (4,2) are its opposite corners,
    // and (5,1) lies just outside.
    EXPECT_EQ(pixel(surface, 2, 1), kGreen);
    EXPECT_EQ(pixel(surface, 4, 2), kGreen);
    EXPECT_EQ(pixel(surface, 5, 1), kRed);
    animation.DisposeCurrent();  // method 2: its rectangle becomes background
    surface = animation.Snapshot();
    EXPECT_EQ(pixel(surface, 2, 1), kWhite);
    EXPECT_EQ(pixel(surface, 4, 2), kWhite);
    EXPECT_EQ(pixel(surface, 5, 1), kRed);
    animation.Advance();

    // Taken after frame 1 was disposed of and before frame 2 is drawn, because method 3 has to
    // bring back exactly this surface.
    const QImage before = animation.Snapshot();
    ASSERT_TRUE(animation.DrawCurrent());  // frame 2: blue rectangle
    EXPECT_EQ(pixel(animation.Snapshot(), 5, 4), kBlue);
    animation.DisposeCurrent();  // method 3: what was there before comes back
    EXPECT_EQ(animation.Snapshot(), before);

    animation.Advance();  // after the last frame: cleared to background, frame 0 again
    EXPECT_EQ(animation.CurrentFrame(), 0);
    surface = animation.Snapshot();
    // Frame 0 is kept by its own disposal, so this corner was red until the wrap cleared the whole
    // screen.
    EXPECT_EQ(pixel(surface, 0, 0), kWhite);
    EXPECT_EQ(pixel(surface, 7, 5), kWhite);
}

TEST_F(PictureTest, TruncatedGifAnimatesTheFramesBeforeTheCut) {
    std::vector<uint8_t> file = threeFrames();
    // The third frame's 12 pixels take 8 data bytes. Cutting 6 bytes removes the trailer, the
    // block terminator and 4 of those 8, so that frame cannot be decoded whole and only two
    // remain.
    file.resize(file.size() - 6);  // into the third frame's sub-blocks
    ASSERT_TRUE(picture.LoadFromData(bytes(file)));
    EXPECT_EQ(picture.Animation().Frames().size(), 2u);
    ASSERT_TRUE(picture.Draw());
    EXPECT_TRUE(guitest::waitUntil([&] { return picture.Animation().CurrentFrame() == 1; }));
    picture.Stop();
}

TEST_F(PictureTest, AnimationRunsOnItsThreadUntilStopped) {
    ASSERT_TRUE(picture.LoadFromData(bytes(threeFrames())));
    ASSERT_TRUE(picture.Draw());
    ASSERT_TRUE(picture.Draw());  // a second Draw does not start a second thread
    EXPECT_TRUE(guitest::waitUntil([&] { return picture.IsPlaying(); }));
    // Frames of 50 ms: every frame comes, and the loop starts over.
    for (int frame : {1, 2, 0, 1}) {
        // The order matters: 1 shows that playing has left the first frame, and 0 after 2 shows
        // the wrap.
        EXPECT_TRUE(guitest::waitUntil([&] { return picture.Animation().CurrentFrame() == frame; }))
            << frame;
    }
    picture.Stop();
    EXPECT_FALSE(picture.IsPlaying());
    const int stoppedAt = picture.Animation().CurrentFrame();
    // Longer than two 50 ms frames, so a thread that was still running would have moved on.
    guitest::pump(120);
    EXPECT_EQ(picture.Animation().CurrentFrame(), stoppedAt);

    // Drawn again after a stop, and loading a new picture stops the old animation first.
    ASSERT_TRUE(picture.Draw());
    EXPECT_TRUE(guitest::waitUntil([&] { return picture.IsPlaying(); }));
    // The new picture has one frame, so nothing plays after the load and the frame list is empty
    // again.
    ASSERT_TRUE(picture.LoadFromData(bytes(gifwriter::Make(2, 2, {Frame{0, 0, 2, 2}}))));
    EXPECT_FALSE(picture.IsPlaying());
    EXPECT_TRUE(picture.Animation().Frames().empty());
}

TEST_F(PictureTest, PaintStretchesTheSurfaceOntoThePaintRectangle) {
    // The frame fills only the left half of the 4 x 4 screen, which leaves columns 2 and 3 white.
    ASSERT_TRUE(picture.LoadFromData(
        bytes(gifwriter::Make(4, 4, {Frame{0, 0, 2, 4, gifwriter::Red, 0, 0}}))));
    ASSERT_TRUE(picture.Draw());
    picture.resize(8, 8);
    QImage unscaled = picture.grab().toImage();
    EXPECT_EQ(pixel(unscaled, 1, 1), kRed);
    EXPECT_EQ(pixel(unscaled, 3, 1), kWhite);  // the rest of the logical screen
    EXPECT_EQ(pixel(unscaled, 6, 6), kWhite);  // outside the picture: the control's white

    // Doubles the 4 x 4 surface: widget pixel (1,6) now shows surface pixel (0,3), which is red,
    // and (6,6) shows (3,3), which is white.
    picture.SetPaintRect(QRect(0, 0, 8, 8));
    const QImage scaled = picture.grab().toImage();
    EXPECT_EQ(pixel(scaled, 1, 6), kRed);
    EXPECT_EQ(pixel(scaled, 6, 6), kWhite);

    picture.ClearPicture();
    // This pixel was red before the clear.
    EXPECT_EQ(pixel(picture.Animation().Snapshot(), 0, 0), kWhite);
    EXPECT_EQ(picture.Animation().Background(), QColor(Qt::white));
}

TEST_F(PictureTest, UnLoadForgetsEverything) {
    ASSERT_TRUE(picture.LoadFromData(bytes(threeFrames())));
    picture.SetPaintRect(QRect(0, 0, 16, 12));
    ASSERT_TRUE(picture.Draw());
    // Draw has started the animation, so UnLoad has to end the playing as well as drop the frames.
    // Afterwards Draw fails as it does before a first load.
    picture.UnLoad();
    EXPECT_FALSE(picture.IsPlaying());
    EXPECT_FALSE(picture.IsInitialised());
    EXPECT_FALSE(picture.IsGif());
    EXPECT_TRUE(picture.Animation().Frames().empty());
    EXPECT_TRUE(picture.Animation().Snapshot().isNull());
    EXPECT_FALSE(picture.Draw());
}

}  // namespace
