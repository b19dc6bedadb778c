// The guide video player's play states and results, with libvlc's dummy outputs.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <vlc/vlc.h>

#include "build_paths.h"
#include "guidevideo/GuideVideoStart.h"
#include "guidevideo/OrvanVLCManage.h"

namespace {

using std::chrono::milliseconds;

// Binding a window makes libvlc pick a window video output whatever the instance says, so the
// picture is switched off instead; the dummy audio output keeps the clock running.
const std::vector<std::string> kDummyOutputs = {"--no-video", "--aout=dummy"};
// Any window id will do: nothing is drawn.
constexpr VideoWindowHandle kAnyWindow = 0x2a00001;

std::wstring guideVideo() {
    return guidevideo::VideoPath(QString::fromStdString(buildpaths::SourceDir())).toStdWString();
}

// libvlc moves the time on in steps of a few hundred milliseconds.
constexpr int64_t kWellIntoIt = 1500, kNearTheStart = 1000;

// Polls until the condition holds or three seconds have gone.
bool waitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

// Asks libvlc itself, whose state may lag behind the one GetPlayState reports, so that tests can
// wait for the real change. Without a player the answer is libvlc_NothingSpecial and libvlc is not
// called.
libvlc_state_t stateOf(const COrvanVLCManage& player) {
    return player.HasPlayer() ? libvlc_media_player_get_state(player.GetPlayer())
                              : libvlc_NothingSpecial;
}

// googletest builds a new fixture for each test, so no window, path or play state carries over
// from one test to the next.
class VlcPlayerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(player.HasInstance()) << "libvlc did not start"; }

    // Window, the guide video, Play; then until libvlc reports the picture running.
    void playGuideVideo() {
        // The window and the path must be set before Play, which answers -1 when either is
        // lacking. A failed ASSERT leaves only this helper, and the calling test goes on.
        player.SetVideoWindow(kAnyWindow);
        ASSERT_EQ(player.SetMediaPath(guideVideo().c_str()), 0);
        ASSERT_EQ(player.Play(), 0);
        ASSERT_TRUE(waitFor([this] { return stateOf(player) == libvlc_Playing; }));
        // The Playing state can come before the clock has left 0, so the time is waited for as
        // well; tests that compare times then start from a running clock.
        ASSERT_TRUE(waitFor([this] { return player.GetTime() > 0; }));
    }

    COrvanVLCManage player{kDummyOutputs};
};

}  // namespace

TEST(VlcPlayerArgs, InstanceArgumentsComeFirstInTheirOrder) {
    // The subtitle options are fixed, and the caller's own are appended after them. The font name
    // contains spaces yet stays a single argument, since no shell splits the list.
    const std::vector<std::string> args = COrvanVLCManage::InstanceArgs({"--no-audio"});
    const std::vector<std::string> expected = {"--subsdec-autodetect-utf8", "--subsdec-align=0",
                                               "--freetype-font=Noto Sans CJK SC",
                                               "--freetype-rel-fontsize=20", "--no-audio"};
    EXPECT_EQ(args, expected);
}

TEST_F(VlcPlayerTest, FreshPlayerHasNothing) {
    EXPECT_EQ(player.GetPlayState(), COrvanVLCManage::kStateNone);
    EXPECT_FALSE(player.HasPlayer());
    EXPECT_EQ(player.GetTime(), 0);
    EXPECT_EQ(player.Pause(), 0);
    EXPECT_EQ(player.Stop(), 0);
    EXPECT_EQ(player.GetPlayState(), COrvanVLCManage::kStateNone);
}

TEST_F(VlcPlayerTest, PlayWithoutWindowOrPathStartsNothing) {
    struct Case {
        const char* name;
        VideoWindowHandle window;
        bool withPath;
    };
    const Case cases[] = {
        {"neither", 0, false},
        {"no window", 0, true},
        {"no path", kAnyWindow, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate player for each row keeps a window or path from an earlier row from making a
        // later one succeed.
        COrvanVLCManage fresh(kDummyOutputs);
        fresh.SetVideoWindow(c.window);
        if (c.withPath)
            fresh.SetMediaPath(guideVideo().c_str());
        EXPECT_EQ(fresh.Play(), -1);
        EXPECT_FALSE(fresh.HasPlayer());
        EXPECT_EQ(fresh.GetPlayState(), COrvanVLCManage::kStateNone);
    }
}

TEST_F(VlcPlayerTest, NullPathIsRefusedAndKeepsThePrevious) {
    EXPECT_EQ(player.SetMediaPath(nullptr), 1);
    EXPECT_TRUE(player.GetMediaPath().empty());
    // The two wide characters become three bytes each: U+5F15 gives e5 bc 95 and U+5BFC gives e5
    // af bc. The null call that follows must return 1 and leave these bytes as they are.
    ASSERT_EQ(player.SetMediaPath(L"/tmp/\u5f15\u5bfc/vision_cali.mp4"), 0);
    EXPECT_EQ(player.GetMediaPath(), "/tmp/\xe5\xbc\x95\xe5\xaf\xbc/vision_cali.mp4");  // UTF-8
    EXPECT_EQ(player.SetMediaPath(nullptr), 1);
    EXPECT_EQ(player.GetMediaPath(), "/tmp/\xe5\xbc\x95\xe5\xaf\xbc/vision_cali.mp4");
}

TEST_F(VlcPlayerTest, FirstPlayStartsAndTimeAdvances) {
    playGuideVideo();
    EXPECT_EQ(player.GetPlayState(), COrvanVLCManage::kStatePlaying);
    const int64_t first = player.GetTime();
    EXPECT_TRUE(waitFor([&] { return player.GetTime() > first; }));
}

TEST_F(VlcPlayerTest, SecondPlayOnTheSamePathDoesNotRestart) {
    playGuideVideo();
    libvlc_media_player_t* const running = player.GetPlayer();
    // With at least 1500 ms on the clock, a restart followed by the 400 ms sleep would still read
    // well below the earlier time, so the comparison can tell the two apart.
    ASSERT_TRUE(waitFor([this] { return player.GetTime() >= kWellIntoIt; }));
    const int64_t before = player.GetTime();
    EXPECT_EQ(player.Play(), 1);
    EXPECT_EQ(player.GetPlayer(), running);
    EXPECT_EQ(player.GetPlayState(), COrvanVLCManage::kStatePlaying);
    // A restart would bring the time back near 0.
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_GE(player.GetTime(), before);
}

TEST_F(VlcPlayerTest, PauseOnlyWhilePlayingThenPlayResumes) {
    EXPECT_EQ(player.Pause(), 0);  // no player: nothing
    EXPECT_EQ(player.GetPlayState(), COrvanVLCManage::kStateNone);
    playGuideVideo();
    EXPECT_EQ(player.Pause(), 0);
    EXPECT_EQ(player.GetPlayState(), COrvanVLCManage::kStatePaused);
    // GetPlayState can say paused before libvlc has stopped the clock. Reading the time only once
    // libvlc reports Paused keeps a last step from spoiling the comparison.
    ASSERT_TRUE(waitFor([this] { return stateOf(player) == libvlc_Paused; }));
    const int64_t pausedAt = player.GetTime();
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(player.GetTime(), pausedAt);
    EXPECT_EQ(player.Pause(), 0);  // paused already: stays paused
    EXPECT_EQ(player.GetPlayState(), COrvanVLCManage::kStatePaused);

    libvlc_media_player_t* const running = player.GetPlayer();
    EXPECT_EQ(player.Play(), 1);  // same path, paused: resumes the same player
    EXPECT_EQ(player.GetPlayer(), running);
    EXPECT_EQ(player.GetPlayState(), COrvanVLCManage::kStatePlaying);
    EXPECT_TRUE(waitFor([&] { return player.GetTime() > pausedAt; }));
}

TEST_F(VlcPlayerTest, StopFreesThePlayerAndPlayStartsAgain) {
    playGuideVideo();
    // The old run must be past 1000 ms before it ends, or the final check against kNearTheStart
    // would pass even if Play had gone on from the old position.
    ASSERT_TRUE(waitFor([this] { return player.GetTime() >= kWellIntoIt; }));
    EXPECT_EQ(player.Stop(), 0);
    EXPECT_EQ(player.GetPlayState(), COrvanVLCManage::kStateStopped);
    EXPECT_FALSE(player.HasPlayer());
    EXPECT_EQ(player.GetTime(), 0);
    EXPECT_EQ(player.Stop(), 0);  // stopped already: nothing
    EXPECT_EQ(player.GetPlayState(), COrvanVLCManage::kStateStopped);

    // Neither path nor window is set again: both outlive Stop, and 0 rather than 1 shows that a
    // new player was started.
    EXPECT_EQ(player.Play(), 0);
    EXPECT_TRUE(player.HasPlayer());
    ASSERT_TRUE(waitFor([this] { return player.GetTime() > 0; }));
    EXPECT_LT(player.GetTime(), kNearTheStart);
}

TEST_F(VlcPlayerTest, StopWhilePausedFreesThePlayer) {
    playGuideVideo();
    // Nothing waits for libvlc to report Paused here, so Stop may meet a pause that is still under
    // way.
    player.Pause();
    EXPECT_EQ(player.Stop(), 0);
    EXPECT_EQ(player.GetPlayState(), COrvanVLCManage::kStateStopped);
    EXPECT_FALSE(player.HasPlayer());
}

TEST_F(VlcPlayerTest, NewPathReplacesThePlayer) {
    playGuideVideo();
    ASSERT_TRUE(waitFor([this] { return player.GetTime() >= kWellIntoIt; }));
    // The same file under another spelling is another path to the player.
    const std::wstring other =
        QString::fromStdString(buildpaths::SourceDir() + "/theme/../theme/vision_cali.mp4")
            .toStdWString();
    // The following Play returns 0 because the path differs; with the old path it would have
    // returned 1 and kept the running player.
    player.SetMediaPath(other.c_str());
    EXPECT_EQ(player.Play(), 0);
    EXPECT_TRUE(player.HasPlayer());
    ASSERT_TRUE(waitFor([this] { return player.GetTime() > 0; }));
    EXPECT_LT(player.GetTime(), kNearTheStart);
}

TEST(VlcPlayerWithoutLibvlc, PlayFailsInsteadOfCrashing) {
    // An argument libvlc does not know makes libvlc_new fail.
    COrvanVLCManage broken({"--no-such-libvlc-option-at-all"});
    ASSERT_FALSE(broken.HasInstance());
    // Window and path are both set so that the missing instance is the only reason left for Play
    // to return -1.
    broken.SetVideoWindow(kAnyWindow);
    broken.SetMediaPath(guideVideo().c_str());
    EXPECT_EQ(broken.Play(), -1);
    EXPECT_FALSE(broken.HasPlayer());
    EXPECT_EQ(broken.GetPlayState(), COrvanVLCManage::kStateNone);
    EXPECT_EQ(broken.GetTime(), 0);
}
