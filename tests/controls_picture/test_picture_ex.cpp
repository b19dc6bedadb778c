#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include "build_paths.h"
#include "gifblocks/gifblocks.h"
#include "gifwriter.h"
#include "guitest.h"
#include "picture/PictureEx.h"

namespace {

using gifwriter::Frame;

QByteArray bytes(const std::vector<uint8_t>& data) {
    return QByteArray(reinterpret_cast<const char*>(data.data()),
                      static_cast<qsizetype>(data.size()));
}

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
    file.close();

    for (auto [dpi, width, height] : {std::tuple{96.0, 40, 20}, {144.0, 60, 30}, {192.0, 80, 40}}) {
        picture.SetScreenDpi(dpi, dpi);
        ASSERT_TRUE(picture.Load(path));
        EXPECT_FALSE(picture.IsGif());
        EXPECT_EQ(picture.GetPictureSize(), QSize(width, height)) << dpi;
        ASSERT_TRUE(picture.Draw());
        EXPECT_EQ(pixel(picture.Animation().Snapshot(), width / 2, height / 2), kBlue) << dpi;
    }
}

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
    GifAnimation& animation = const_cast<GifAnimation&>(picture.Animation());
    ASSERT_EQ(animation.Frames().size(), 3u);
    animation.SetBackground(QColor(kWhite));

    ASSERT_TRUE(animation.DrawCurrent());  // frame 0: red all over
    animation.DisposeCurrent();            // method 1: stays
    EXPECT_EQ(pixel(animation.Snapshot(), 3, 2), kRed);
    animation.Advance();

    ASSERT_TRUE(animation.DrawCurrent());  // frame 1: green rectangle
    QImage surface = animation.Snapshot();
    EXPECT_EQ(pixel(surface, 2, 1), kGreen);
    EXPECT_EQ(pixel(surface, 4, 2), kGreen);
    EXPECT_EQ(pixel(surface, 5, 1), kRed);
    animation.DisposeCurrent();  // method 2: its rectangle becomes background
    surface = animation.Snapshot();
    EXPECT_EQ(pixel(surface, 2, 1), kWhite);
    EXPECT_EQ(pixel(surface, 4, 2), kWhite);
    EXPECT_EQ(pixel(surface, 5, 1), kRed);
    animation.Advance();

    const QImage before = animation.Snapshot();
    ASSERT_TRUE(animation.DrawCurrent());  // frame 2: blue rectangle
    EXPECT_EQ(pixel(animation.Snapshot(), 5, 4), kBlue);
    animation.DisposeCurrent();  // method 3: what was there before comes back
    EXPECT_EQ(animation.Snapshot(), before);

    animation.Advance();  // after the last frame: cleared to background, frame 0 again
    EXPECT_EQ(animation.CurrentFrame(), 0);
    surface = animation.Snapshot();
    EXPECT_EQ(pixel(surface, 0, 0), kWhite);
    EXPECT_EQ(pixel(surface, 7, 5), kWhite);
}

TEST_F(PictureTest, TruncatedGifAnimatesTheFramesBeforeTheCut) {
    std::vector<uint8_t> file = threeFrames();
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
        EXPECT_TRUE(guitest::waitUntil([&] { return picture.Animation().CurrentFrame() == frame; }))
            << frame;
    }
    picture.Stop();
    EXPECT_FALSE(picture.IsPlaying());
    const int stoppedAt = picture.Animation().CurrentFrame();
    guitest::pump(120);
    EXPECT_EQ(picture.Animation().CurrentFrame(), stoppedAt);

    // Drawn again after a stop, and loading a new picture stops the old animation first.
    ASSERT_TRUE(picture.Draw());
    EXPECT_TRUE(guitest::waitUntil([&] { return picture.IsPlaying(); }));
    ASSERT_TRUE(picture.LoadFromData(bytes(gifwriter::Make(2, 2, {Frame{0, 0, 2, 2}}))));
    EXPECT_FALSE(picture.IsPlaying());
    EXPECT_TRUE(picture.Animation().Frames().empty());
}

TEST_F(PictureTest, PaintStretchesTheSurfaceOntoThePaintRectangle) {
    ASSERT_TRUE(picture.LoadFromData(
        bytes(gifwriter::Make(4, 4, {Frame{0, 0, 2, 4, gifwriter::Red, 0, 0}}))));
    ASSERT_TRUE(picture.Draw());
    picture.resize(8, 8);
    QImage unscaled = picture.grab().toImage();
    EXPECT_EQ(pixel(unscaled, 1, 1), kRed);
    EXPECT_EQ(pixel(unscaled, 3, 1), kWhite);  // the rest of the logical screen
    EXPECT_EQ(pixel(unscaled, 6, 6), kWhite);  // outside the picture: the control's white

    picture.SetPaintRect(QRect(0, 0, 8, 8));
    const QImage scaled = picture.grab().toImage();
    EXPECT_EQ(pixel(scaled, 1, 6), kRed);
    EXPECT_EQ(pixel(scaled, 6, 6), kWhite);

    picture.ClearPicture();
    EXPECT_EQ(pixel(picture.Animation().Snapshot(), 0, 0), kWhite);
    EXPECT_EQ(picture.Animation().Background(), QColor(Qt::white));
}

TEST_F(PictureTest, UnLoadForgetsEverything) {
    ASSERT_TRUE(picture.LoadFromData(bytes(threeFrames())));
    picture.SetPaintRect(QRect(0, 0, 16, 12));
    ASSERT_TRUE(picture.Draw());
    picture.UnLoad();
    EXPECT_FALSE(picture.IsPlaying());
    EXPECT_FALSE(picture.IsInitialised());
    EXPECT_FALSE(picture.IsGif());
    EXPECT_TRUE(picture.Animation().Frames().empty());
    EXPECT_TRUE(picture.Animation().Snapshot().isNull());
    EXPECT_FALSE(picture.Draw());
}

// Every frame is decoded at the size of the logical screen, so frames x screen is what a GIF
// costs; a small file can declare far more than the guide animations need.
TEST_F(PictureTest, GifsBeyondTheDecodeBoundAreRefusedUnread) {
    struct Case {
        int width, height, frames;
        bool loads;
    };
    const Case cases[] = {
        {256, 256, 256, true},    // exactly 4096 x 4096 pixels
        {256, 256, 257, false},   // one frame more
        {1000, 1000, 17, false},  // 17 of the 1000 frames of 1000 x 1000 a 1.7 MB file holds
        {4097, 4096, 1, false},   // a still picture larger than the bound
        {300, 225, 28, true},     // the longest guide animation
    };
    for (const Case& c : cases) {
        const std::vector<Frame> frames(c.frames, Frame{0, 0, 1, 1, gifwriter::Blue, 10, 0});
        EXPECT_EQ(picture.LoadFromData(bytes(gifwriter::Make(c.width, c.height, frames))), c.loads)
            << c.width << "x" << c.height << " x " << c.frames;
        EXPECT_EQ(picture.IsInitialised(), c.loads);
        EXPECT_EQ(picture.Animation().Frames().size(), c.loads && c.frames > 1 ? c.frames : 0u);
    }
}

// The shipped animations, measured: the bound leaves them a wide margin.
TEST_F(PictureTest, EveryGuideAnimationLoadsWithinTheBound) {
    const QDir theme(QString::fromStdString(buildpaths::SourceDir() + "/theme"));
    const QStringList names = theme.entryList({QStringLiteral("*.gif")}, QDir::Files);
    ASSERT_EQ(names.size(), 18);  // six sensors, three stages
    for (const QString& name : names) {
        ASSERT_TRUE(picture.Load(theme.filePath(name))) << name.toStdString();
        const size_t frames = picture.Animation().Frames().size();
        EXPECT_GE(frames, 20u) << name.toStdString();
        const int64_t pixels = int64_t{picture.GetPictureSize().width()} *
                               picture.GetPictureSize().height() * static_cast<int64_t>(frames);
        EXPECT_LE(pixels * 8, gif::kMaxDecodedPixels) << name.toStdString();
    }
}

// A frame whose descriptor reaches far past the logical screen keeps only the part on it.
TEST_F(PictureTest, FrameRectangleIsCutToTheScreen) {
    std::vector<uint8_t> file = gifwriter::Make(
        4, 4,
        {Frame{0, 0, 4, 4, gifwriter::Red, -1, 0}, Frame{2, 2, 2, 2, gifwriter::Green, -1, 0}});
    const std::vector<gif::Frame> parsed = gif::ReadFrames(file.data(), file.size());
    ASSERT_EQ(parsed.size(), 2u);
    const size_t descriptor = parsed[1].begin;  // no control extension: the image descriptor
    ASSERT_EQ(file[descriptor], 0x2C);
    for (size_t at : {descriptor + 5, descriptor + 7}) {  // 3000 x 3000
        file[at] = 3000 & 0xFF;
        file[at + 1] = 3000 >> 8;
    }
    ASSERT_TRUE(picture.LoadFromData(bytes(file)));
    ASSERT_EQ(picture.Animation().Frames().size(), 2u);
    const GifFrame& cut = picture.Animation().Frames()[1];
    EXPECT_EQ(cut.rect, QRect(2, 2, 2, 2));
    EXPECT_EQ(cut.picture.size(), QSize(2, 2));
}

// A still picture is measured from its header first, and its surface at the screen's density
// is bounded as a GIF's is.
TEST_F(PictureTest, StillPicturesBeyondTheDecodeBoundAreRefused) {
    const auto png = [](int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(image.save(&buffer, "PNG"));
        return data;
    };
    struct Case {
        int width, height;
        double dpi;
        bool loads;
    };
    const Case cases[] = {
        {4500, 4000, 96, false},  // 18 million pixels, within the decoder's own limit
        {4096, 4096, 96, true},
        {3000, 2000, 96, true},
        {3000, 2000, 192, false},  // a 6000 x 4000 surface
    };
    for (const Case& c : cases) {
        picture.SetScreenDpi(c.dpi, c.dpi);
        EXPECT_EQ(picture.LoadFromData(png(c.width, c.height)), c.loads)
            << c.width << "x" << c.height << " at " << c.dpi;
    }
    EXPECT_FALSE(picture.LoadFromData(QByteArray("\x89PNG\r\n\x1a\n cut short", 18)));
}

}  // namespace
