// The upload of a calibration to set 2 and its read-back, against ocusim on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>

#include "HalvoClientWin.h"
#include "caliupload/CaliUpload.h"
#include "conversionfixture.h"
#include "digest/digest.h"
#include "ocusim_process.h"
#include "test_text.h"
#include "upload_bytes.h"

using ocutest::countOf;
using uploadtest::pattern;
using uploadtest::writeBytes;

namespace {

// The upload against ocusim on 127.0.0.1, its faults armed on its command line.
class UploadTest : public ::testing::Test {
  public:  // the cases of a table reach the fixture through a reference
    // Sets the aircraft override before the client links, since the link has to go to this
    // ocusim's port. Called again in one test, it replaces ocusim, the client and the folder, but
    // leaves `attempts` as it was.
    void start(std::vector<std::string> faults = {}) {
        faults.insert(faults.begin(), "--no-autopilot");
        sim = std::make_unique<ocusimtest::OcusimProcess>(faults);
        ASSERT_TRUE(sim->started());
        ASSERT_TRUE(HalvoClientWin::SetAircraftOverride(sim->hostPort()));
        client = std::make_unique<HalvoClientWin>();
        ASSERT_TRUE(client->ConvertUSB2NET(3000));
        folder = convtest::freshFolder();
        param = folder + "/frontCalib.dat";
        tables[0] = folder + "/frontLut1.dat";
        tables[1] = folder + "/frontLut2.dat";
    }
    // Lets the client go before the override is cleared. A test may call this between cases; the
    // call the framework makes at the end then finds no client to reset.
    void TearDown() override {
        client.reset();
        HalvoClientWin::SetAircraftOverride("");
    }

    // 2168 bytes is one whole parameter record. The three seeds differ, so a table that came back
    // in the other's place does not match what was sent.
    void writeThreeFiles(size_t tableSize = 1228820) {
        writeBytes(param, pattern(2168, 1));
        writeBytes(tables[0], pattern(tableSize, 2));
        writeBytes(tables[1], pattern(tableSize, 3));
    }

    // Uploads for sensor mask 1 (front) and records each number passed to the callback, so
    // `attempts` holds 1, 2 for a run that succeeded the second time. The result is 0 once the
    // read-back matches and -1 otherwise.
    int upload() {
        return caliupload::TryUploadVisionCaliParams(*client, 1, param, tables,
                                                     [this](int n) { attempts.push_back(n); });
    }

    // Everything the client sent has been taken in by ocusim (its reply comes after them).
    std::string settledLog() {
        HalvoBase::FirmwareID firmware{};
        // EXPECT and not ASSERT: a fatal assertion can only stand in a function that returns void.
        EXPECT_TRUE(client->GetFirmwareID(&firmware, 3000));
        return sim->log();
    }

    // Declared before the client, so that even without TearDown the client would be destroyed
    // first, while ocusim still runs.
    std::unique_ptr<ocusimtest::OcusimProcess> sim;
    std::unique_ptr<HalvoClientWin> client;
    std::string folder, param, tables[2];
    std::vector<int> attempts;
};

TEST(SensorFileNames, SixSensorsAndOthersUntouched) {
    // Each sensor is one bit of the mask, and the three file names are built from its word.
    const struct {
        int mask;
        const char* word;
    } sensors[] = {{1, "front"}, {2, "rear"},  {4, "bottom"},
                   {8, "right"}, {16, "left"}, {32, "top"}};
    for (const auto& s : sensors) {
        std::string lut1, lut2, param;
        caliupload::sensorFileNames(s.mask, lut1, lut2, param);
        EXPECT_EQ(lut1, std::string("/") + s.word + "Lut1.dat");
        EXPECT_EQ(lut2, std::string("/") + s.word + "Lut2.dat");
        EXPECT_EQ(param, std::string("/") + s.word + "Calib.dat");
    }
    // No bit, two bits, a bit past the six and every bit: none names a single sensor, so the names
    // stay as they were and deviceFilesOf returns false.
    for (int mask : {0, 3, 64, -1}) {
        std::string lut1 = "a", lut2 = "b", param = "c";
        caliupload::sensorFileNames(mask, lut1, lut2, param);
        // Joining the three strings checks them at once: a change to one of them alone no longer
        // gives "abc".
        EXPECT_EQ(lut1 + lut2 + param, "abc") << mask;
        caliupload::DeviceFiles files;
        EXPECT_FALSE(caliupload::deviceFilesOf("./temp_calidata", mask, files)) << mask;
    }
    caliupload::DeviceFiles files;
    ASSERT_TRUE(caliupload::deviceFilesOf("./temp_calidata", 8, files));
    EXPECT_EQ(files.param, "./temp_calidata/halvo/rightCalib.dat");
    EXPECT_EQ(files.paramDump, "./temp_calidata/halvo/rightCalib.txt");
    // The remap's name carries no sensor word, unlike the tables and the parameter file, so
    // another sensor's run in this folder uses the same name.
    EXPECT_EQ(files.remaps[1], "./temp_calidata/halvo/reproRemap2.dat");
    EXPECT_EQ(files.tables[0], "./temp_calidata/halvo/rightLut1.dat");
}

TEST_F(UploadTest, ConfirmedOnTheFirstAttempt) {
    start();
    writeThreeFiles();
    EXPECT_EQ(upload(), 0);
    EXPECT_EQ(attempts, std::vector<int>{1});
    const std::string log = settledLog();
    EXPECT_EQ(countOf(log, "upload 300"), 1u) << log;
    EXPECT_EQ(countOf(log, "upload 301"), 1u);
    // Both tables went out as one body and came back as two halves of 1228820 bytes.
    EXPECT_NE(log.find(std::to_string(2 * 1228820) + " bytes stored"), std::string::npos) << log;
    HalvoBase::CalibParam back{};
    HalvoBase::CalibRemap remap{};
    HalvoBase::CaIMUParam imu{};
    ASSERT_TRUE(client->GetCalib(2, 1, &back, &remap, &imu, 3000));
    // The size covers both tables: 2 * 1228820 = 2457640 bytes.
    EXPECT_EQ(remap.size, 2 * 1228820);
    // Compares the record as read back with the file on disk, so this check does not rest on the
    // upload's own verdict.
    EXPECT_EQ(digest::md5Hex(&back, sizeof back), digest::md5HexOfFile(param));
}

TEST_F(UploadTest, ReadBackTimingOutOnceThenMatching) {
    start({"--fault", "ignore 101 1"});
    writeThreeFiles(4096);
    EXPECT_EQ(upload(), 0);
    EXPECT_EQ(attempts, (std::vector<int>{1, 2}));
    const std::string log = settledLog();
    // A second attempt sends the whole upload again, the parameters as well as the tables,
    // although only a reply was lost.
    EXPECT_EQ(countOf(log, "upload 300"), 2u) << log;
    EXPECT_EQ(countOf(log, "upload 301"), 2u);
}

TEST_F(UploadTest, FailedReadBacksTryThreeTimes) {
    // Each fault is armed three times, once for each attempt. Swapped tables keep the total size,
    // so only a comparison of the contents can tell them apart.
    const struct {
        const char* fault;
    } cases[] = {{"swap-tables 3"}, {"flip-byte 101 3"}, {"flip-byte 102 3"}};
    for (const auto& c : cases) {
        // All cases run on one fixture object, so the numbers of the case before have to go first.
        attempts.clear();
        start({"--fault", c.fault});
        writeThreeFiles(4096);
        EXPECT_EQ(upload(), -1) << c.fault;
        EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3})) << c.fault;
        // Counted per case, because each start() brings up a new ocusim whose log holds this
        // case's uploads alone.
        EXPECT_EQ(countOf(settledLog(), "upload 300"), 3u) << c.fault;
        // Drops this case's client and override before the next start() replaces the ocusim they
        // point to.
        TearDown();
    }
}

TEST_F(UploadTest, AMissingOrEmptyFileSendsNothing) {
    start();
    const struct {
        const char* what;
        std::function<void(UploadTest&)> spoil;
    } cases[] = {
        {"no parameter file", [](UploadTest& t) { std::filesystem::remove(t.param); }},
        {"no table 1", [](UploadTest& t) { std::filesystem::remove(t.tables[0]); }},
        {"no table 2", [](UploadTest& t) { std::filesystem::remove(t.tables[1]); }},
        {"empty table 2", [](UploadTest& t) { writeBytes(t.tables[1], {}); }},
        {"table 1 a folder",
         [](UploadTest& t) {
             // The file has to go first: create_directory makes no folder where a file of that
             // name stands.
             std::filesystem::remove(t.tables[0]);
             std::filesystem::create_directory(t.tables[0]);
         }},
    };
    for (const auto& c : cases) {
        // A folder left here by a case would keep writeThreeFiles from writing its file.
        // remove_all takes a file or a folder, and a path that does not exist is no error.
        std::filesystem::remove_all(tables[0]);
        writeThreeFiles(4096);
        c.spoil(*this);
        EXPECT_EQ(upload(), -1) << c.what;
    }
    // Never cleared in the loop, so one check covers all the cases.
    EXPECT_TRUE(attempts.empty());
    // "upload 30" is the start of both "upload 300" and "upload 301", so one count covers the two
    // messages.
    EXPECT_EQ(countOf(settledLog(), "upload 30"), 0u);
}

TEST_F(UploadTest, ConvertsTheResultAndUploadsWhatItProduced) {
    start();
    // makeResult takes the two sizes in the opposite order from ConvertAndUpload: 120, 160 here
    // and 160, 120 below.
    convtest::ResultData result = convtest::makeResult(120, 160);
    const std::string resultPath = folder + "/reproResult.yml";
    convtest::writeResult(resultPath, result);
    std::vector<std::string> traces;
    const int outcome =
        caliupload::ConvertAndUpload(*client, 16, resultPath, folder, 160, 120,
                                     [&](std::string_view line) { traces.emplace_back(line); });
    EXPECT_EQ(outcome, 0);
    // The whole list is compared, so a successful run may trace this one line and no other.
    EXPECT_EQ(traces, std::vector<std::string>{"calibRst2calibBin done"});
    const std::string halvo = folder + "/halvo";
    // Mask 16 gives the "left" names. The first pair of maps goes into Lut1 and the second into
    // Lut2.
    convtest::expectParamFile(halvo + "/leftCalib.dat", result);
    convtest::expectTableFile(halvo + "/leftLut1.dat", result.mapx1, result.mapy1);
    convtest::expectTableFile(halvo + "/leftLut2.dat", result.mapx2, result.mapy2);
    EXPECT_TRUE(convtest::fileExists(halvo + "/leftCalib.txt"));
    const std::string log = settledLog();
    EXPECT_EQ(countOf(log, "parameters: 2168 bytes stored"), 1u) << log;
    EXPECT_NE(log.find("upload 300 set 2 sensor 16 (left)"), std::string::npos) << log;
}

TEST_F(UploadTest, APreviousRunsFilesAreNeverUploadedAgain) {
    start();
    // A run whose conversion produces nothing, in a folder where an earlier run left its files.
    caliupload::DeviceFiles files;
    ASSERT_TRUE(caliupload::deviceFilesOf(folder, 1, files));
    std::filesystem::create_directories(files.folder);
    for (const std::string& path : {files.param, files.paramDump, files.remaps[0], files.remaps[1],
                                    files.tables[0], files.tables[1]})
        writeBytes(path, pattern(4096, 9));
    // Not one of the six outputs, so it must outlast the cleanup.
    const std::string other = files.folder + "/notes.txt";
    writeBytes(other, pattern(10, 1));

    // The result file does not exist, so the conversion fails. The old outputs must be gone even
    // then, or their 4096 bytes could pass for this run's.
    EXPECT_EQ(caliupload::ConvertAndUpload(*client, 1, folder + "/missing.yml", folder, 160, 120),
              -1);
    for (const std::string& path : {files.param, files.paramDump, files.remaps[0], files.remaps[1],
                                    files.tables[0], files.tables[1]})
        EXPECT_FALSE(convtest::fileExists(path)) << path;
    EXPECT_TRUE(convtest::fileExists(other));
    EXPECT_EQ(countOf(settledLog(), "upload 30"), 0u);
}

TEST(RemovePreviousOutputs, RemovesTheSixFilesOnly) {
    const std::string folder = convtest::freshFolder();
    caliupload::DeviceFiles files;
    ASSERT_TRUE(caliupload::deviceFilesOf(folder, 32, files));
    std::filesystem::create_directories(files.folder);
    // Five of the six outputs are written as files; the sixth path, table 2, becomes a folder
    // below.
    for (const std::string& path :
         {files.param, files.paramDump, files.remaps[0], files.remaps[1], files.tables[0]})
        writeBytes(path, pattern(16, 1));
    std::filesystem::create_directory(files.tables[1]);            // a folder of that name stays
    writeBytes(files.folder + "/frontCalib.dat", pattern(16, 1));  // another sensor's
    caliupload::RemovePreviousOutputs(files);
    EXPECT_EQ(convtest::filesIn(files.folder), std::vector<std::string>{"frontCalib.dat"});
    // Checked on its own, because the list above is expected to hold files and leave folders out.
    EXPECT_TRUE(std::filesystem::is_directory(files.tables[1]));
}

}  // namespace
