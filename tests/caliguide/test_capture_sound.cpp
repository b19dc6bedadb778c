/*
 * Runs the capture beeper with a sound function the test controls, to check that Beep returns at
 * once, that waiting beeps merge and that destruction waits for a sound in progress. The sound
 * plays on another thread, and beepsPlayed rises after the function returns. GatedSound blocks
 * that thread in play until release, so a test can act while a beep is surely playing. Once open,
 * the gate stays open and later plays pass straight through.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "caliguide/CaptureSound.h"

namespace {

using namespace std::chrono_literals;

// A sound that plays until the test lets it finish.
struct GatedSound {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;    // guarded by mutex
    bool open = false;  // guarded by mutex

    void play() {
        std::unique_lock<std::mutex> lock(mutex);
        ++started;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool waitStarted(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return started >= n; });
    }
};

TEST(CaptureSound, BeepReturnsWhileTheSoundPlays) {
    GatedSound sound;
    caliguide::CCaptureSound beeper([&] { sound.play(); });
    const auto t0 = std::chrono::steady_clock::now();
    beeper.Beep();
    ASSERT_TRUE(sound.waitStarted(1));
    beeper.Beep();  // while the first plays
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(beeper.beepsPlayed(), 0);
    sound.release();
    ASSERT_TRUE(sound.waitStarted(2));
    // waitStarted shows only that the second play began; the count rises after it returns, so it
    // is polled for about a second.
    for (int i = 0; i < 500 && beeper.beepsPlayed() < 2; ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(beeper.beepsPlayed(), 2);
}

TEST(CaptureSound, BeepsWaitingBehindOneMerge) {
    GatedSound sound;
    caliguide::CCaptureSound beeper([&] { sound.play(); });
    beeper.Beep();
    ASSERT_TRUE(sound.waitStarted(1));
    for (int i = 0; i < 5; ++i)
        beeper.Beep();
    sound.release();
    ASSERT_TRUE(sound.waitStarted(2));
    for (int i = 0; i < 500 && beeper.beepsPlayed() < 2; ++i)
        std::this_thread::sleep_for(2ms);
    // A third beep would pass the open gate at once; the pause gives it time to show in the count.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(beeper.beepsPlayed(), 2);
}

TEST(CaptureSound, DestructionLetsThePlayingBeepFinish) {
    std::atomic<bool> finished{false};
    {
        caliguide::CCaptureSound beeper([&] {
            std::this_thread::sleep_for(50ms);
            finished = true;
        });
        beeper.Beep();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(finished.load());
}

TEST(CaptureSound, TheToneWithoutASoundDeviceReturnsPromptly) {
    // On a machine without a device the tone is silent; with one it lasts about 300 ms.
    const auto t0 = std::chrono::steady_clock::now();
    caliguide::PlayCaptureTone();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

}  // namespace
