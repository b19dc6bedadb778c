// The archive step around an upload, against ocusim on 127.0.0.1: set 2 kept before the first
// upload message, the uploaded files after it, nothing sent when set 2 cannot be kept, the put-
// back after three failed read-backs, and a history that cannot be written not costing the run.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <filesystem>
#include <fstream>

#include "HalvoClientWin.h"
#include "aircraft_ident.h"
#include "caliupload/CaliArchive.h"
#include "conversionfixture.h"
#include "ocuarchive/History.h"
#include "ocusim_process.h"
#include "test_text.h"

namespace fs = std::filesystem;

using ocutest::aircraftOf;
using ocutest::countOf;

namespace {

constexpr const char* kIdent = "archive test aircraft";

// Each part is held as raw bytes, so it can be compared byte for byte with a later read of the
// aircraft or with a file of the archive.
struct SetTwo {
    std::string param, tables, imu;
};

// Each test gets its own simulator, connected client and empty folder, so set 2, the simulator's
// log and the history all start afresh and can be checked by exact counts.
class ArchiveStepTest : public ::testing::Test {
  public:  // the cases of a table reach the fixture through a reference
    // The order matters: the port is known only once the simulator runs, and the override must
    // name it before the client is made and connects. ASSERT only leaves this function, so what
    // follows a failed step is not set up.
    void SetUp() override {
        sim = std::make_unique<ocusimtest::OcusimProcess>(
            std::vector<std::string>{"--no-autopilot", "--ident", kIdent});
        ASSERT_TRUE(sim->started());
        ASSERT_TRUE(HalvoClientWin::SetAircraftOverride(sim->hostPort()));
        client = std::make_unique<HalvoClientWin>();
        ASSERT_TRUE(client->ConvertUSB2NET(3000));
        folder = convtest::freshFolder();
        settings.folder = folder + "/archive";
        settings.station = "bench-1";
        resultPath = folder + "/reproResult.yml";
        // The two sizes are given as 120, 160 here and as 160, 120 in upload(); change both
        // together.
        convtest::writeResult(resultPath, convtest::makeResult(120, 160));
    }
    // The override is static and would outlive the fixture, so it is cleared for whatever test
    // runs next in the process, after the client that used it is gone.
    void TearDown() override {
        client.reset();
        HalvoClientWin::SetAircraftOverride("");
    }

    // Fetches what the aircraft holds now. The checks in the helpers that return a value are
    // EXPECT, because ASSERT compiles only in functions returning void.
    SetTwo readSetTwo() {
        HalvoBase::CalibParam param{};
        HalvoBase::CalibRemap remap{};
        HalvoBase::CaIMUParam imu{};
        EXPECT_TRUE(client->GetCalib(2, 1, &param, &remap, &imu, 3000));
        return {
            std::string(reinterpret_cast<const char*>(&param), sizeof param),
            std::string(reinterpret_cast<const char*>(remap.data), static_cast<size_t>(remap.size)),
            std::string(reinterpret_cast<const char*>(&imu), sizeof imu)};
    }

    // Runs the step under test with the fixture's settings and verdict. A fault is armed in the
    // callback of attempt 1 only, so its count spans all the later read-backs instead of being
    // renewed at each attempt.
    caliupload::ArchivedUpload upload(const std::string& faultAfterFirstPublish = "") {
        return caliupload::ArchivedConvertAndUpload(
            *client, 1, settings, resultPath, folder, 160, 120, verdict, {}, [&](int attempt) {
                // Armed between the first publish and its read-back: only read-backs see it.
                if (attempt == 1 && !faultAfterFirstPublish.empty()) {
                    // rfind with position 0 tests for a prefix: the simulator's reply must begin
                    // with "ok", or the fault was not armed and the test would prove nothing.
                    EXPECT_EQ(sim->command("fault " + faultAfterFirstPublish).rfind("ok", 0), 0u);
                }
            });
    }

    // Opens the history anew from the settings, so the rows are those that reached storage and not
    // what the upload reported.
    std::vector<ocuarchive::HistoryRow> history() {
        std::string error;
        auto h = ocuarchive::OpenHistory(ocuarchive::Resolved(settings), error);
        EXPECT_NE(h, nullptr) << error;
        std::vector<ocuarchive::HistoryRow> rows;
        if (h != nullptr) {
            EXPECT_TRUE(h->List({}, rows, error)) << error;
        }
        return rows;
    }

    std::unique_ptr<ocusimtest::OcusimProcess> sim;
    std::unique_ptr<HalvoClientWin> client;
    ocuarchive::ArchiveSettings settings;
    caliupload::UploadVerdict verdict;  // none unless a test gives one
    std::string folder, resultPath;
};

TEST_F(ArchiveStepTest, KeepsSetTwoBeforeAndTheUploadAfter) {
    // Must come before upload(), which replaces set 2 on the aircraft.
    const SetTwo before = readSetTwo();
    const caliupload::ArchivedUpload out = upload();
    ASSERT_EQ(out.result, 0) << out.reason;
    EXPECT_TRUE(out.history.empty()) << out.history;
    EXPECT_TRUE(out.putBack.empty());

    const fs::path run = out.folder;
    EXPECT_EQ(run.parent_path(), fs::absolute(folder) / "archive" / aircraftOf(kIdent) / "front");
    EXPECT_EQ(convtest::readFile(run / "before/param.dat"), before.param);
    EXPECT_EQ(convtest::readFile(run / "before/tables.dat"), before.tables);
    EXPECT_EQ(convtest::readFile(run / "before/imu.dat"), before.imu);
    const SetTwo now = readSetTwo();
    // Without this, an upload that changed nothing could still match the comparisons below.
    EXPECT_NE(now.param, before.param);
    EXPECT_EQ(convtest::readFile(run / "after/frontCalib.dat"), now.param);
    // The aircraft returns the tables as one block while the archive keeps two files; joined in
    // this order they must give the same bytes.
    EXPECT_EQ(convtest::readFile(run / "after/frontLut1.dat") +
                  convtest::readFile(run / "after/frontLut2.dat"),
              now.tables);
    EXPECT_TRUE(fs::exists(run / "report.json"));
    EXPECT_TRUE(fs::exists(run / "report.html"));

    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].station, "bench-1");
    EXPECT_EQ(rows[0].aircraft, aircraftOf(kIdent));
    EXPECT_EQ(rows[0].kind, "calibration");
    EXPECT_EQ(rows[0].folder, run.string());
    EXPECT_TRUE(rows[0].uploaded);
    EXPECT_TRUE(rows[0].verified);
    EXPECT_GT(rows[0].rmsPx, 0);
    // The set was read before the first upload message went out.
    const std::string log = sim->log();
    const size_t read = log.find("request 101 set 2");
    ASSERT_NE(read, std::string::npos) << log;
    EXPECT_LT(read, log.find("upload 300")) << log;
}

// The cases share one simulator and folder. The second expects another reason, so the first fault
// must be spent by then, and the first run must leave no folder at the archive's path, or the file
// could not be written there.
TEST_F(ArchiveStepTest, NothingIsUploadedWhenSetTwoCannotBeKept) {
    const struct {
        const char* what;
        std::function<void(ArchiveStepTest&)> spoil;
        const char* reason;
    } cases[] = {
        {"set 2 unreadable",
         [](ArchiveStepTest& t) {
             EXPECT_EQ(t.sim->command("fault ignore 101 1").rfind("ok", 0), 0u);
         },
         "could not be read before the upload"},
        {"archive folder is a file",
         [](ArchiveStepTest& t) { convtest::writeFile(t.settings.folder, "not a folder"); },
         "could not be kept in the archive"},
    };
    for (const auto& c : cases) {
        c.spoil(*this);
        const caliupload::ArchivedUpload out = upload();
        EXPECT_EQ(out.result, -1) << c.what;
        EXPECT_NE(out.reason.find(c.reason), std::string::npos) << c.what << ": " << out.reason;
        EXPECT_NE(out.reason.find("nothing was uploaded"), std::string::npos) << out.reason;
        EXPECT_EQ(out.attempts, 0) << c.what;
        // The shorter prefix covers every upload message numbered from 300 to 309, not just the
        // first. The log runs on over both cases, so the count must stay zero throughout.
        EXPECT_EQ(countOf(sim->log(), "upload 30"), 0u) << c.what;
    }
}

// Three attempts use up three faulty read-backs. With "swap-tables 3" the check of the put-back is
// then undisturbed and succeeds; with 4 the last fault hits that check, so the put-back is
// reported as failed, and it is not tried again.
TEST_F(ArchiveStepTest, ThreeFailedReadBacksPutSetTwoBackOnce) {
    const struct {
        const char* fault;
        bool putBack;
    } cases[] = {{"swap-tables 3", true}, {"swap-tables 4", false}};
    for (const auto& c : cases) {
        const SetTwo before = readSetTwo();
        const caliupload::ArchivedUpload out = upload(c.fault);
        EXPECT_EQ(out.result, -1) << c.fault;
        EXPECT_EQ(out.attempts, 3) << c.fault;
        EXPECT_NE(out.reason.find("did not return the files unchanged"), std::string::npos);
        const std::string expected = c.putBack ? "was put back" : "putting set 2 back";
        EXPECT_NE(out.putBack.find(expected), std::string::npos) << c.fault << ": " << out.putBack;
        // Three publishes of the calibration and one of before/.
        EXPECT_EQ(countOf(sim->log(), "upload 300"), 4u) << c.fault;
        if (c.putBack) {
            const SetTwo now = readSetTwo();
            EXPECT_EQ(now.param, before.param);
            EXPECT_EQ(now.tables, before.tables);
        }
        const auto rows = history();
        ASSERT_FALSE(rows.empty());
        // Uploaded says that the files were sent, verified that they were read back unchanged;
        // here only the first holds.
        EXPECT_TRUE(rows[0].uploaded);
        EXPECT_FALSE(rows[0].verified);
        EXPECT_EQ(rows[0].note, out.putBack);
        // Starts the next case with a new log, folder and history; otherwise its count of "upload
        // 300" would include the four from this one.
        TearDown();
        SetUp();
    }
}

TEST_F(ArchiveStepTest, TheVerdictsReportAndFiguresAreTheRunsOwn) {
    verdict.verdict = "pass";
    verdict.rmsPx = 0.375;
    verdict.epipolarMeanPx = 0.0625;
    verdict.reportJson = folder + "/report.json";
    verdict.reportHtml = folder + "/report.html";
    convtest::writeFile(verdict.reportJson, "{\"verdict\": \"pass\"}");
    convtest::writeFile(verdict.reportHtml, "<html>verdict</html>");
    const caliupload::ArchivedUpload out = upload();
    ASSERT_EQ(out.result, 0) << out.reason;
    EXPECT_EQ(convtest::readFile(out.folder + "/report.json"), "{\"verdict\": \"pass\"}");
    EXPECT_EQ(convtest::readFile(out.folder + "/report.html"), "<html>verdict</html>");
    // The verdict's report.json is kept word for word, so the note about the history is looked for
    // in archive.json. Without a verdict's report, as in the next test, it is in report.json.
    EXPECT_NE(convtest::readFile(out.folder + "/archive.json").find("recorded in the history"),
              std::string::npos);
    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].verdict, "pass");
    EXPECT_DOUBLE_EQ(rows[0].rmsPx, 0.375);
    EXPECT_DOUBLE_EQ(rows[0].epipolarMeanPx, 0.0625);
}

// The lost history is told in out.history and in the run's report, while the result stays 0 and
// both before/ and after/ remain.
TEST_F(ArchiveStepTest, AHistoryThatCannotBeWrittenKeepsTheRun) {
    // A folder where the database file should be: it can never be opened.
    fs::create_directories(ocuarchive::SqlitePath(settings.folder));
    const caliupload::ArchivedUpload out = upload();
    EXPECT_EQ(out.result, 0) << out.reason;
    EXPECT_NE(out.history.find("history database"), std::string::npos) << out.history;
    ASSERT_FALSE(out.folder.empty());
    EXPECT_TRUE(fs::exists(out.folder + "/before/param.dat"));
    EXPECT_TRUE(fs::exists(out.folder + "/after/frontCalib.dat"));
    const std::string report = convtest::readFile(out.folder + "/report.json");
    EXPECT_NE(report.find("not recorded in the history"), std::string::npos) << report;
}

// The larger part of the translation tells how the cameras sit. For (-10, 0.2) they are side by
// side and the figure is the rows' 40.0; for (0.2, 10) it is the columns' 0.125, which comes from
// the result file. A figure that cannot be had is -1.
TEST(ArchiveFigures, TheEpipolarErrorIsAcrossTheBaseline) {
    const std::string folder = convtest::freshFolder();
    const auto paramFile = [&](double tx, double ty) {
        HalvoBase::CalibParam param{};
        param.t[0] = tx;
        param.t[1] = ty;
        param.errRepr[0][0] = 0.25;
        param.errYEpi[0][0] = 40.0;  // the rows' disagreement
        // The name is made from tx alone, and all the files are written while the table is built,
        // before the first case runs. Each case therefore needs its own tx (0.2, 0.3, 0.4), or a
        // later file would replace an earlier one.
        const std::string path = folder + "/param-" + std::to_string(tx) + ".dat";
        convtest::writeFile(path, std::string(reinterpret_cast<const char*>(&param), sizeof param));
        return path;
    };
    const std::string result = folder + "/reproResult.yml";
    {
        // The enclosing block closes the storage, which completes the file before a case reads it.
        cv::FileStorage fs(result, cv::FileStorage::WRITE);
        // The two values differ so that taking the second, 0.5, would fail the case that expects
        // 0.125.
        fs << "errXEpiAll" << cv::Mat(cv::Matx12d(0.125, 0.5));  // the columns' disagreement
    }
    const struct {
        const char* what;
        std::string param, result;
        double rms, epipolar;
    } cases[] = {
        {"side by side", paramFile(-10, 0.2), result, 0.25, 40.0},
        {"one above the other", paramFile(0.2, 10), result, 0.25, 0.125},
        {"one above the other, no result file", paramFile(0.3, -10), "", 0.25, -1},
        {"result file unreadable", paramFile(0.4, 10), folder + "/missing.yml", 0.25, -1},
        {"no parameter file", folder + "/missing.dat", result, -1, -1},
    };
    for (const auto& c : cases) {
        // Starting from 0 shows that an expected -1 was set by the call.
        double rms = 0, epipolar = 0;
        caliupload::FiguresOf(c.param, c.result, rms, epipolar);
        EXPECT_DOUBLE_EQ(rms, c.rms) << c.what;
        EXPECT_DOUBLE_EQ(epipolar, c.epipolar) << c.what;
    }
}

}  // namespace
