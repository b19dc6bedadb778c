// The words of the command-line run's stage lines: each run event, with the figures the driver
// reads when it comes, gives exactly its line; the figures of one event do not leak into another.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "autorunlines/CaliAutoRunLines.h"

namespace {

// Checks the text of the stage lines and the moments at which pictures are taken. Rows of this
// type pair one event and its facts with the expected line, and StageLine compares them through
// CaliRunEventLine. The picture tests instead feed whole event sequences to one CaliRunPictures,
// because whether an event takes a picture can depend on those before it. A row's name becomes
// part of the test's name, so it must be unique and made of letters, digits or underscores.
struct Case {
    const char* name;
    CaliRunEvent::Kind kind;
    int value;
    const char* reason;
    CaliRunLineFacts facts;
    const char* line;
};

// Takes received before analysed, while the line prints analysed first. Both are plain ints, so a
// swapped pair would still compile.
CaliRunLineFacts computing(qint64 runMs, int received, int analysed, int skipped, double median,
                           double p95) {
    CaliRunLineFacts f;
    f.runMs = runMs;
    f.framesReceived = received;
    f.framesAnalysed = analysed;
    f.framesSkipped = skipped;
    f.ageMedianMs = median;
    f.ageP95Ms = p95;
    return f;
}

// Sets the scale and leaves the other facts at their defaults.
CaliRunLineFacts board(float pixPerCm) {
    CaliRunLineFacts f;
    f.pixPerCm = pixPerCm;
    return f;
}

CaliRunLineFacts verifiedAfter(qint64 ms) {
    CaliRunLineFacts f;
    f.verifyMs = ms;
    return f;
}

// Figures of every kind at once, for events whose line shows none of them.
CaliRunLineFacts noise() {
    // The figures are nonzero and differ from one another, so one that slips into a line it
    // doesn't belong to changes the text and fails the row.
    CaliRunLineFacts f = computing(12345, 7, 6, 5, 4, 3);
    f.pixPerCm = 99.5;
    f.verifyMs = 4321;
    return f;
}

const Case kCases[] = {
    {"RunStarted", CaliRunEvent::RunStarted, 150, "", board(37.795277f),
     "run started: board of 150 px markers, 37.795 px per cm"},
    {"RunStartedRoundsThePixelsPerCm", CaliRunEvent::RunStarted, 96, "", board(18.8996f),
     "run started: board of 96 px markers, 18.900 px per cm"},
    {"Capture", CaliRunEvent::Capture, 7, "", noise(), "capture 7/24"},
    {"Recapture", CaliRunEvent::Recapture, 5, "its corners were off by 2.1 px", noise(),
     "recapture 5/24: its corners were off by 2.1 px"},
    {"StageChanged", CaliRunEvent::StageChanged, 3, "", noise(), "guide stage 3"},
    {"Computing", CaliRunEvent::Computing, 0, "", computing(32900, 975, 975, 0, 1.4, 1.2),
     "computing: 975 frames analysed of 975 received in 32.9 s (29.6 fps analysed, 29.6 fps "
     "streamed), 0 skipped for a newer one; frame age median 1 ms, p95 1 ms"},
    {"ComputingKeepsEachFigureInItsPlace", CaliRunEvent::Computing, 0, "",
     computing(40000, 1000, 800, 150, 12.4, 47.6),
     "computing: 800 frames analysed of 1000 received in 40.0 s (20.0 fps analysed, 25.0 fps "
     "streamed), 150 skipped for a newer one; frame age median 12 ms, p95 48 ms"},
    {"ComputingAtOnceHasNoRate", CaliRunEvent::Computing, 0, "", computing(0, 3, 2, 1, 0, 0),
     "computing: 2 frames analysed of 3 received in 0.0 s (0.0 fps analysed, 0.0 fps "
     "streamed), 1 skipped for a newer one; frame age median 0 ms, p95 0 ms"},
    {"LimitIgnored", CaliRunEvent::LimitIgnored, 0, "MaxRms=abc: not a number", noise(),
     "quality limit ignored: MaxRms=abc: not a number"},
    {"JudgedPassed", CaliRunEvent::Judged, 0,
     "RMS 0.093 px, epipolar 0.056 px; report ./temp_calidata/report.html", noise(),
     "quality passed: RMS 0.093 px, epipolar 0.056 px; report ./temp_calidata/report.html"},
    {"JudgedFailed", CaliRunEvent::Judged, 1, "RMS 0.9 px over 0.5 px", noise(),
     "quality failed: RMS 0.9 px over 0.5 px"},
    {"ReasonWithPlaceholdersIsPrintedAsItIs", CaliRunEvent::Judged, 1, "50%1 of %2", noise(),
     "quality failed: 50%1 of %2"},
    {"Uploaded", CaliRunEvent::Uploaded, 2, "", noise(),
     "uploaded to calibration set 2 (attempt 2)"},
    {"Archived", CaliRunEvent::Archived, 0, "/archive/9a72/front/20270102T100418Z", noise(),
     "archived: /archive/9a72/front/20270102T100418Z"},
    {"NotRecorded", CaliRunEvent::NotRecorded, 0, "the history is locked", noise(),
     "history: not recorded: the history is locked"},
    {"ResultVerified", CaliRunEvent::Result, 0, "", verifiedAfter(1549),
     "verified: the aircraft holds the new calibration (1.5 s)"},
    {"ResultFailed", CaliRunEvent::Result, 1, "the aircraft refused the upload", noise(),
     "failed: the aircraft refused the upload"},
    {"Disconnected", CaliRunEvent::Disconnected, 0, "", noise(),
     "failed: the aircraft is disconnected"},
    {"Closed", CaliRunEvent::Closed, 0, "", noise(), "failed: the dialog was closed"},
};

class StageLine : public ::testing::TestWithParam<Case> {};

TEST_P(StageLine, SaysExactlyItsWords) {
    const Case& c = GetParam();
    // Compared as std::string, so that a failure prints both lines in readable form.
    const CaliRunEvent event(c.kind, c.value, QString::fromUtf8(c.reason));
    EXPECT_EQ(CaliRunEventLine(event, c.facts).toStdString(), std::string(c.line));
}

INSTANTIATE_TEST_SUITE_P(Events, StageLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Names each test after its row instead of its index, so a failing
                             // line can be found and run by name.
                             return std::string(info.param.name);
                         });

// The version is padded to eight digits and the mask is not: 0x1a prints as 0x0000001a, but 0x24
// stays 0x24 and zero is 0x0. Both use lower-case digits.
TEST(ConnectedLine, FirmwareInEightHexDigitsAndTheFaultMaskInHex) {
    HalvoBase::FirmwareID firmware{};
    firmware.firmwareVersion = 0x00020800;
    firmware.batteryPercent = 87;
    firmware.sensorFaultMask = 0;
    EXPECT_EQ(CaliConnectedLine(firmware).toStdString(),
              "connected: firmware 0x00020800, battery 87%, sensor fault mask 0x0");
    firmware.firmwareVersion = 0x1a;
    firmware.batteryPercent = 5;
    firmware.sensorFaultMask = 0x24;
    EXPECT_EQ(CaliConnectedLine(firmware).toStdString(),
              "connected: firmware 0x0000001a, battery 5%, sensor fault mask 0x24");
}

// The stage lines of a sequence of events, each followed by the pictures it takes (as "picture
// NAME"), in the driver's order.
std::vector<std::string> linesAndPictures(const std::vector<CaliRunEvent>& events) {
    // One object serves the whole sequence because it remembers earlier captures; a new one for
    // each event would never give capture-12. Each call of this function starts afresh.
    CaliRunPictures pictures;
    std::vector<std::string> out;
    for (const CaliRunEvent& event : events) {
        // Default facts are enough here, since these tests are about order. That is why the
        // run-started line reads 0.000 px per cm in the expectations.
        out.push_back(CaliRunEventLine(event, CaliRunLineFacts{}).toStdString());
        for (const QString& name : pictures.After(event))
            out.push_back("picture " + name.toStdString());
    }
    return out;
}

// The whole collection as ocusim's pass gives it: captures 12 and 13 each show the half they
// belong to, the rotate stage that follows the far half's start takes nothing.
TEST(RunPictures, EachComesRightAfterTheEventThatCompletesIt) {
    // Events and expected lines grow side by side below, so an event added to one list needs its
    // line in the other at the same point.
    std::vector<CaliRunEvent> events = {{CaliRunEvent::StageChanged, 1},
                                        {CaliRunEvent::RunStarted, 150},
                                        {CaliRunEvent::StageChanged, 2}};
    std::vector<std::string> expected = {
        "guide stage 1", "run started: board of 150 px markers, 0.000 px per cm", "guide stage 2"};
    for (int n = 1; n <= 24; ++n) {
        events.push_back({CaliRunEvent::Capture, n});
        expected.push_back("capture " + std::to_string(n) + "/24");
        // Captures 1, 13 and 24 give their picture at once. The name has two digits, and
        // std::to_string(1) would give only "1", hence the separate text for the first.
        if (n == 1 || n == 13 || n == 24)
            expected.push_back(n == 1 ? "picture capture-01"
                                      : "picture capture-" + std::to_string(n));
        // Capture 12 gives no picture by itself. It comes after the line of stage 3, and the stage
        // 2 that follows adds nothing.
        if (n == 12) {
            events.insert(events.end(),
                          {{CaliRunEvent::StageChanged, 3}, {CaliRunEvent::StageChanged, 2}});
            expected.insert(expected.end(),
                            {"guide stage 3", "picture capture-12", "guide stage 2"});
        }
    }
    // A failed result takes its picture too: value 1 with the reason "no" gives "failed: no" and
    // then "picture result".
    events.insert(events.end(),
                  {{CaliRunEvent::Computing}, {CaliRunEvent::Result, 1, QStringLiteral("no")}});
    const CaliRunLineFacts none;
    // The computing line is taken from the function itself, as its wording is checked by the table
    // above and only its place matters here.
    expected.insert(expected.end(),
                    {CaliRunEventLine({CaliRunEvent::Computing}, none).toStdString(), "failed: no",
                     "picture result"});
    EXPECT_EQ(linesAndPictures(events), expected);
}

// The last near capture's picture waits for the far half's stage and is taken once: not at
// another stage, not again at a later far-half stage, not at all without its capture.
TEST(RunPictures, TheLastNearCaptureWaitsForTheFarHalfOnly) {
    // Stage 2 leaves the picture waiting, the first stage 3 takes it, and the second stage 3 finds
    // nothing left to take.
    EXPECT_EQ(linesAndPictures({{CaliRunEvent::Capture, 12},
                                {CaliRunEvent::StageChanged, 2},
                                {CaliRunEvent::StageChanged, 3},
                                {CaliRunEvent::StageChanged, 3}}),
              (std::vector<std::string>{"capture 12/24", "guide stage 2", "guide stage 3",
                                        "picture capture-12", "guide stage 3"}));
    // Stage 3 comes before any capture, then capture 11 and a recapture of 12 follow. Neither
    // counts as capture 12, so the last stage 3 takes no picture either.
    EXPECT_EQ(linesAndPictures({{CaliRunEvent::StageChanged, 3},
                                {CaliRunEvent::Capture, 11},
                                {CaliRunEvent::Recapture, 12, QStringLiteral("off")},
                                {CaliRunEvent::StageChanged, 3}}),
              (std::vector<std::string>{"guide stage 3", "capture 11/24", "recapture 12/24: off",
                                        "guide stage 3"}));
}

}  // namespace
