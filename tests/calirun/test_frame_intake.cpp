// The dialog's intake of live frames: the analysis gets the newest frame with the count of those
// that arrived since its last one, and the frame ages of a run are summarised by rank.
#include <gtest/gtest.h>

#include <thread>

#include "calirun/FrameIntake.h"

namespace {

using caliguide::CFrameIntake;

HalvoBase::RobotVision recordOf(std::vector<uint8_t>& bytes, int64_t stamp) {
    HalvoBase::RobotVision record{};
    record.timestamp = stamp;
    record.data[0] = bytes.empty() ? nullptr : bytes.data();
    record.size[0] = bytes.size();
    return record;
}

TEST(FrameIntake, TheAnalysisGetsTheNewestFrameAndHowManyCame) {
    CFrameIntake intake;
    const auto t0 = CFrameIntake::Clock::now();
    for (int i = 1; i <= 3; ++i) {
        std::vector<uint8_t> bytes(static_cast<size_t>(100 * i), static_cast<uint8_t>(i));
        intake.Put(recordOf(bytes, i), t0 + std::chrono::milliseconds(i));
        bytes.assign(bytes.size(), 0);  // the library may reuse its buffer at once
    }
    CFrameIntake::Frame frame;
    ASSERT_TRUE(intake.Take(frame, 0));
    EXPECT_EQ(frame.timestamp, 3);
    EXPECT_EQ(frame.arrived, 3);
    EXPECT_EQ(frame.arrival, t0 + std::chrono::milliseconds(3));
    EXPECT_EQ(frame.encoded, std::vector<uint8_t>(300, 3));
    // Nothing new: no frame, even after a wait.
    EXPECT_FALSE(intake.Take(frame, 0));
    EXPECT_FALSE(intake.Take(frame, 30));

    // A frame without an image part still counts.
    std::vector<uint8_t> none;
    intake.Put(recordOf(none, 4), t0);
    ASSERT_TRUE(intake.Take(frame, 0));
    EXPECT_TRUE(frame.encoded.empty());
    EXPECT_EQ(frame.arrived, 1);

    // A frame dropped while it waits is not taken; the next one is, with or without the dropped
    // one in its count.
    struct Drop {
        const char* what;
        void (CFrameIntake::*drop)();
        int arrived;
    };
    const Drop drops[] = {
        {"a copy that cannot be trusted is dropped but still counts", &CFrameIntake::DiscardWaiting,
         2},
        {"a new run counts afresh", &CFrameIntake::Clear, 1},
    };
    std::vector<uint8_t> bytes(20, 9);
    int64_t stamp = 6;
    for (const Drop& d : drops) {
        SCOPED_TRACE(d.what);
        intake.Put(recordOf(bytes, ++stamp), t0);
        (intake.*d.drop)();
        EXPECT_FALSE(intake.Take(frame, 0));
        intake.Put(recordOf(bytes, ++stamp), t0);
        ASSERT_TRUE(intake.Take(frame, 0));
        EXPECT_EQ(frame.timestamp, stamp);
        EXPECT_EQ(frame.arrived, d.arrived);
    }
}

// An analysis waiting for its next frame gets it when it comes, not when its wait runs out: the
// wait is far longer than the time the frame takes to arrive and be taken on any machine.
TEST(FrameIntake, AWaitingAnalysisIsWokenByTheNextFrame) {
    CFrameIntake intake;
    constexpr auto kWait = std::chrono::seconds(20);
    CFrameIntake::Frame frame;
    bool taken = false;
    CFrameIntake::Clock::time_point tookAt;
    std::thread analysis([&] {
        taken = intake.Take(
            frame,
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kWait).count()));
        tookAt = CFrameIntake::Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the analysis waits by now
    std::vector<uint8_t> bytes(10, 1);
    const auto putAt = CFrameIntake::Clock::now();
    intake.Put(recordOf(bytes, 1), putAt);
    analysis.join();
    ASSERT_TRUE(taken);
    EXPECT_EQ(frame.timestamp, 1);
    EXPECT_LT(tookAt - putAt, kWait / 2);
}

TEST(FrameIntake, ASlowAnalysisSkipsFramesButLosesNoCount) {
    CFrameIntake intake;
    constexpr int kFrames = 2000;
    std::thread fetcher([&] {
        for (int i = 1; i <= kFrames; ++i) {
            std::vector<uint8_t> bytes(static_cast<size_t>(i % 97 + 1), static_cast<uint8_t>(i));
            intake.Put(recordOf(bytes, i), CFrameIntake::Clock::now());
            if (i % 50 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int counted = 0, taken = 0;
    int64_t last = 0;
    CFrameIntake::Frame frame;
    while (last < kFrames) {
        if (!intake.Take(frame, 1000))
            break;
        ++taken;
        counted += frame.arrived;
        EXPECT_GT(frame.timestamp, last);
        last = frame.timestamp;
        // The picture belongs to its own frame, whatever buffer it travelled in.
        EXPECT_EQ(frame.encoded, std::vector<uint8_t>(static_cast<size_t>(last % 97 + 1),
                                                      static_cast<uint8_t>(last)));
        std::this_thread::sleep_for(std::chrono::microseconds(300));  // the analysis
    }
    fetcher.join();
    EXPECT_EQ(last, kFrames);
    EXPECT_EQ(counted, kFrames);
    EXPECT_LT(taken, kFrames);
}

TEST(FrameAges, MedianAndNinetyFifthPercentileByRank) {
    struct Case {
        std::vector<double> ages;
        int count;
        double median;
        double p95;
    };
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i)
        hundred.push_back(i);
    const Case cases[] = {
        {{}, 0, 0, 0},
        {{7}, 1, 7, 7},
        {{30, 10, 20}, 3, 20, 30},
        {hundred, 100, 50, 95},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 900}, 20, 1, 1},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 900, 900}, 20, 1, 900},
    };
    for (const Case& c : cases) {
        const caliguide::FrameAgeSummary s = caliguide::SummariseFrameAges(c.ages);
        EXPECT_EQ(s.count, c.count);
        EXPECT_DOUBLE_EQ(s.medianMs, c.median) << c.count;
        EXPECT_DOUBLE_EQ(s.p95Ms, c.p95) << c.count;
    }
}

}  // namespace
