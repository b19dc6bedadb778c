// The main window's guide video page on a real X display (a private Xvfb): the video button
// plays the video into the hosted window with its subtitles, a second click keeps it playing,
// the calibration button stops and frees the player, and closing the window stops it.
#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <vlc/vlc.h>

#include "ShellFixture.h"
#include "guitest.h"
#include "shellcore/MainWndControls.h"
#include "shellcore/MainWndFrame.h"

namespace {

// A display of our own, unix socket only, for the life of the test program. The server dies
// with the program even when it ends abruptly, and keeps away from its output.
class PrivateXServer : public ::testing::Environment {
  public:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(1);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                     "1280x1024x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string display;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            display += c;
        ::close(fds[0]);
        ASSERT_FALSE(display.empty()) << "Xvfb did not start (is it installed?)";
        ::setenv("DISPLAY", (":" + display).c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    void TearDown() override {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

  private:
    pid_t m_pid = -1;
};

const auto* const kXServer = ::testing::AddGlobalTestEnvironment(new PrivateXServer);

// libvlc moves the time on in steps of a few hundred milliseconds.
constexpr int64_t kWellIntoIt = 1200, kNearTheStart = 1000;

class GuideVideoPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        guitest::app();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        folder = MakeProgramFolder();
        WriteText(folder + QStringLiteral("/Ocuvane.ini"),
                  "[BASIC_INFO]\nLanguage=1\nNoNeedTipsRestart=1\n");
        MainWndOptions options;
        options.programFolder = folder;
        options.withClient = false;
        options.screen = platform::ScreenMetrics{1280, 1024, 96, 96};
        options.benchmark = [](const std::string&) { return 100; };
        options.powerSource = [] { return platform::kPowerMains; };
        window = std::make_unique<MainWndFrame>(std::move(options));
        ASSERT_TRUE(window->Create(nullptr, QStringLiteral("Ocuvane")));
        window->ShowWindow();
        ASSERT_TRUE(guitest::waitUntil([this] { return window->isVisible(); }));
        guitest::pump(100);
        video = window->findChild<QWidget*>(QStringLiteral("guide_video_wnd"));
        ASSERT_NE(video, nullptr);
    }
    void TearDown() override { window.reset(); }

    void click(const char* name) {
        qobject_cast<QPushButton*>(window->FindControl(QString::fromLatin1(name)))->click();
        guitest::pump(20);
    }
    const COrvanVLCManage& player() const { return window->GetGuideVideoPlayer(); }
    int64_t time() const {
        return player().HasPlayer() ? libvlc_media_player_get_time(player().GetPlayer()) : -1;
    }
    // Until the video has played that long; starting takes a few seconds under the sanitizers.
    bool playsFor(int64_t ms) {
        return guitest::waitUntil([&] { return time() >= ms; }, 12000);
    }

    QString folder;
    std::unique_ptr<MainWndFrame> window;
    QPointer<QWidget> video;
};

// Share of bright pixels in what the X server shows of the window: the video's white board.
double brightShare(QWidget* w) {
    const QImage shot = w->screen()->grabWindow(w->winId()).toImage();
    if (shot.isNull())
        return 0;
    int bright = 0;
    for (int y = 0; y < shot.height(); y += 4) {
        for (int x = 0; x < shot.width(); x += 4)
            bright += qGray(shot.pixel(x, y)) > 200;
    }
    return double(bright) / ((shot.height() / 4 + 1) * (shot.width() / 4 + 1));
}

}  // namespace

TEST_F(GuideVideoPageTest, VideoButtonPlaysIntoTheHostedWindowWithSubtitles) {
    EXPECT_FALSE(player().HasPlayer());
    click(mainwnd::kBtnGuideVideo);
    EXPECT_TRUE(video->isVisible());
    ASSERT_TRUE(player().HasPlayer());
    EXPECT_EQ(player().GetPlayState(), COrvanVLCManage::kStatePlaying);
    EXPECT_EQ(libvlc_media_player_get_xwindow(player().GetPlayer()),
              static_cast<uint32_t>(video->winId()));
    ASSERT_TRUE(playsFor(kWellIntoIt));
    EXPECT_GT(libvlc_video_get_spu_count(player().GetPlayer()), 0);
    // The window is black until libvlc draws the board into it.
    EXPECT_TRUE(guitest::waitUntil([&] { return brightShare(video) > 0.2; }, 3000));
}

TEST_F(GuideVideoPageTest, SecondClickKeepsThePictureRunning) {
    click(mainwnd::kBtnGuideVideo);
    ASSERT_TRUE(playsFor(kWellIntoIt));
    libvlc_media_player_t* const running = player().GetPlayer();
    const int64_t before = time();
    click(mainwnd::kBtnGuideVideo);
    EXPECT_EQ(player().GetPlayer(), running);
    guitest::pump(300);
    EXPECT_GE(time(), before);
}

TEST_F(GuideVideoPageTest, CalibrationButtonStopsAndTheVideoStartsOverNextTime) {
    click(mainwnd::kBtnGuideVideo);
    ASSERT_TRUE(playsFor(kWellIntoIt));
    click(mainwnd::kBtnVisionCaliDis);
    EXPECT_FALSE(video->isVisible());
    EXPECT_FALSE(player().HasPlayer());
    EXPECT_EQ(player().GetPlayState(), COrvanVLCManage::kStateStopped);

    click(mainwnd::kBtnGuideVideo);
    ASSERT_TRUE(player().HasPlayer());
    ASSERT_TRUE(playsFor(1));
    EXPECT_LT(time(), kNearTheStart);  // from the beginning
}

TEST_F(GuideVideoPageTest, ClosingTheWindowStopsTheVideoAndRemovesItsWindow) {
    click(mainwnd::kBtnGuideVideo);
    ASSERT_TRUE(playsFor(500));
    window.reset();
    EXPECT_TRUE(video.isNull());
}
