// Starting the guide video as the video button does: the subtitles of the language, the second
// click, and the window on a display libvlc cannot draw into.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <chrono>
#include <functional>
#include <thread>

#include <vlc/vlc.h>

#include "build_paths.h"
#include "guidevideo/GuideVideoStart.h"
#include "guidevideo/GuideVideoWnd.h"
#include "guitest.h"

namespace {

const QString kProgramFolder = QString::fromStdString(buildpaths::SourceDir());
const std::vector<std::string> kQuietOutputs = {"--no-video", "--aout=dummy"};
constexpr VideoWindowHandle kAnyWindow = 0x2a00001;

// The condition is tried before the clock is read, so one that already holds returns at once. The
// steady clock keeps changes to the system time from stretching or cutting the limit.
bool waitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Counts the mouse presses and moves that reach it.
class Page : public QWidget {
  public:
    int presses = 0, moves = 0;

  protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void mouseMoveEvent(QMouseEvent*) override { ++moves; }
};

}  // namespace

// The values 0, 3 and -1 pin the fallback: a language outside the known pair still gives the
// English file name, not an empty path.
TEST(GuideVideoPaths, LanguageOnePicksChineseAnyOtherEnglish) {
    const struct {
        int language;
        const char* file;
    } cases[] = {
        {1, "subtitle_guidevideo_cn.srt"},  {2, "subtitle_guidevideo_en.srt"},
        {0, "subtitle_guidevideo_en.srt"},  {3, "subtitle_guidevideo_en.srt"},
        {-1, "subtitle_guidevideo_en.srt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(guidevideo::SubtitlePath(QStringLiteral("/opt/ocutool"), c.language),
                  QStringLiteral("/opt/ocutool/theme/") + QLatin1String(c.file))
            << "language " << c.language;
    }
    EXPECT_EQ(guidevideo::VideoPath(QStringLiteral("/opt/ocutool")),
              QStringLiteral("/opt/ocutool/theme/vision_cali.mp4"));
}

TEST(GuideVideoStart, StartsWithTheSubtitlesAndASecondClickKeepsPlaying) {
    COrvanVLCManage player(kQuietOutputs);
    ASSERT_TRUE(player.HasInstance());
    // The result tells the cases apart: 0 for a fresh start, 1 below when the video is already
    // running, and -1 in the tests without a window.
    ASSERT_EQ(guidevideo::StartGuideVideo(player, kAnyWindow, kProgramFolder, 1), 0);
    ASSERT_TRUE(player.HasPlayer());
    EXPECT_EQ(player.GetMediaPath(), guidevideo::VideoPath(kProgramFolder).toStdString());
    // The subtitle file becomes a subtitle track of the running video.
    EXPECT_TRUE(waitFor([&] { return libvlc_video_get_spu_count(player.GetPlayer()) > 0; }));
    // From 1200 ms on a restart is visible: it would leave the clock near 300 ms after the sleep
    // below, far under the earlier reading. A check right after the start could not tell the two
    // apart.
    ASSERT_TRUE(waitFor([&] { return player.GetTime() >= 1200; }));

    const int64_t before = player.GetTime();
    EXPECT_EQ(guidevideo::StartGuideVideo(player, kAnyWindow, kProgramFolder, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GE(player.GetTime(), before);  // not started again
    EXPECT_EQ(player.GetPlayState(), COrvanVLCManage::kStatePlaying);
}

TEST(GuideVideoStart, NoWindowStartsNothing) {
    COrvanVLCManage player(kQuietOutputs);
    EXPECT_EQ(guidevideo::StartGuideVideo(player, 0, kProgramFolder, 2), -1);
    EXPECT_FALSE(player.HasPlayer());
    EXPECT_EQ(player.GetPlayState(), COrvanVLCManage::kStateNone);
}

TEST(GuideVideoWnd, OffscreenHasNoWindowForLibvlc) {
    guitest::app();
    // The window handle of 0 expected below belongs to this platform plugin, so the test stops
    // here if the application runs on another one.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    Page page;
    CGuideVideoWnd video(&page);
    EXPECT_EQ(video.GetVideoWindow(), 0u);
    COrvanVLCManage player(kQuietOutputs);
    EXPECT_EQ(guidevideo::StartGuideVideo(player, video.GetVideoWindow(), kProgramFolder, 1), -1);
    EXPECT_FALSE(player.HasPlayer());
}

TEST(GuideVideoWnd, KeepsPressesAndMovesFromThePageBelow) {
    guitest::app();
    Page page;
    page.resize(200, 200);
    CGuideVideoWnd video(&page);
    video.setGeometry(10, 10, 100, 100);
    page.show();
    // The point is in the receiving widget's own coordinates and lies within both the 100 x 100
    // video and the 50 x 50 plain child, so it serves for all the events.
    const QPointF inside(20, 20);
    QMouseEvent press(QEvent::MouseButtonPress, inside, video.mapToGlobal(inside), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // The left button is given as held because Qt drops a move without buttons for a widget that
    // has no mouse tracking; a count of 0 moves would then prove nothing.
    QMouseEvent move(QEvent::MouseMove, inside, video.mapToGlobal(inside), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    // Qt offers a mouse event that a widget ignores to its parent next. sendEvent delivers before
    // it returns, so the counts can be read right after.
    QApplication::sendEvent(&video, &press);
    QApplication::sendEvent(&video, &move);
    EXPECT_EQ(page.presses, 0);
    EXPECT_EQ(page.moves, 0);

    // The same events on a plain child do reach the page: the check can fail.
    QWidget plain(&page);
    plain.setGeometry(120, 120, 50, 50);
    QMouseEvent pressPlain(QEvent::MouseButtonPress, inside, plain.mapToGlobal(inside),
                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&plain, &pressPlain);
    EXPECT_EQ(page.presses, 1);
}
