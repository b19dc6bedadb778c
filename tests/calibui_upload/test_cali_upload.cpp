// The upload of a calibration to set 2 and its read-back, against an aircraft on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "CaliUpload.h"
#include "HalvoClientWin.h"
#include "conversionfixture.h"
#include "scripted_peer.h"

using namespace HalvoWire;

namespace {

// The step of 7 alone repeats every 256 bytes; the i / 251 term breaks that, so a block moved by
// 256 bytes no longer matches. With seed 2, byte 0 is 2 and byte 256 is 2 + 1792 + 1 = 1795, which
// the cast cuts to 3. Seeds that differ by 1 give different bytes at every index.
Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return bytes;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when the function returns. Empty bytes still create or truncate the file, which is
// how a case gets an empty table.
void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The aircraft's side of calibration set 2: keeps what 300 and 301 upload, returns it with
// 101 and 102, with the faults a test asks for.
class SetTwoAircraft {
  public:
    explicit SetTwoAircraft(CScriptedPeer& peer) {
        peer.onMessage(CmdPublishParam, [this](const PeerMessage& m) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_param = m.body;
            return Bytes{};
        });
        peer.onMessage(CmdPublishRemap, [this](const PeerMessage& m) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tables = m.body;
            return Bytes{};
        });
        peer.onMessage(CmdCalibParam, [this](const PeerMessage& m) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_nIgnoreParam > 0) {
                --m_nIgnoreParam;
                return Bytes{};
            }
            // The fault goes into a copy, so the stored upload stays as sent. Flipping the stored
            // bytes instead would undo the fault on a second read with no upload in between. For
            // 2168 bytes the changed one is index 1084.
            Bytes body = m_param;
            if (m_bFlipParamByte && !body.empty())
                body[body.size() / 2] ^= 0x01;
            return wireMessage(CmdCalibParam, body, m.header.selector, m.header.sensor);
        });
        peer.onMessage(CmdCalibRemap, [this](const PeerMessage& m) {
            std::lock_guard<std::mutex> lock(m_mutex);
            Bytes body = m_tables;
            // With two tables of 4096 bytes half is 4096, so the rotation puts the second table
            // first. The halves are taken as equal, which holds because writeThreeFiles gives both
            // tables one size.
            if (m_bSwapTables) {
                // Stored as sent, returned in the other order.
                const size_t half = body.size() / 2;
                std::rotate(body.begin(), body.begin() + static_cast<long>(half), body.end());
            }
            if (m_bExtraByte)
                body.push_back(0x5A);
            return wireMessage(CmdCalibRemap, body, m.header.selector, m.header.sensor);
        });
        peer.onMessage(CmdCalibImu, [](const PeerMessage& m) {
            return wireMessage(CmdCalibImu, Bytes(304, 3), m.header.selector, m.header.sensor);
        });
    }

    void ignoreNextParamRequests(int n) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nIgnoreParam = n;
    }
    void swapTables() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSwapTables = true;
    }
    void flipParamByte() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bFlipParamByte = true;
    }
    void appendExtraByte() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bExtraByte = true;
    }

  private:
    std::mutex m_mutex;  // guards everything below; the peer thread runs the replies
    Bytes m_param, m_tables;
    int m_nIgnoreParam = 0;
    bool m_bSwapTables = false;
    bool m_bFlipParamByte = false;
    bool m_bExtraByte = false;
};

class UploadTest : public ::testing::Test {
  public:  // the cases of a table reach the fixture through a reference
    // The override has to be in place before ConvertUSB2NET connects. The ASSERT checks are fatal:
    // if one fails, the test body is skipped but TearDown still runs, possibly with a null client.
    void SetUp() override {
        folder = convtest::freshFolder();
        ASSERT_TRUE(HalvoClientWin::SetAircraftOverride(peer.hostPort()));
        client = std::make_unique<HalvoClientWin>();
        ASSERT_TRUE(client->ConvertUSB2NET(3000));
        ASSERT_TRUE(peer.waitForConnection(2000));
        param = folder + "/frontCalib.dat";
        tables[0] = folder + "/frontLut1.dat";
        tables[1] = folder + "/frontLut2.dat";
    }
    void TearDown() override {
        // The override is static and belongs to no client, so it is changed again here, after the
        // client that used it is gone.
        client.reset();
        HalvoClientWin::SetAircraftOverride("");
    }

    // The three seeds differ, so no file can pass for another. Tests that look at the outcome or
    // the counts pass 4096 to keep the transfers small; the default size is used where the message
    // length is checked.
    void writeThreeFiles(size_t tableSize = 1228820) {
        writeBytes(param, pattern(2168, 1));
        writeBytes(tables[0], pattern(tableSize, 2));
        writeBytes(tables[1], pattern(tableSize, 3));
    }

    // Counts what the peer has received so far, so call settle first; otherwise an upload still on
    // its way is missed.
    int count(uint32_t command) const {
        int n = 0;
        for (const PeerMessage& m : peer.messages())
            n += m.header.command == command ? 1 : 0;
        return n;
    }

    // Everything the client sent has been taken in by the peer.
    void settle() {
        // The uploads get no reply of their own, so a request that does get one is sent last: its
        // answer shows that the peer has worked through the earlier messages. A failed ASSERT here
        // leaves only this helper, and the test goes on.
        HalvoBase::FirmwareID firmware{};
        ASSERT_TRUE(client->GetFirmwareID(&firmware, 3000));
    }

    CScriptedPeer peer;
    // Members are built in the order of declaration, so peer must stay above aircraft, whose
    // constructor registers handlers on it.
    SetTwoAircraft aircraft{peer};
    std::unique_ptr<HalvoClientWin> client;
    std::string folder, param, tables[2];
};

TEST(Md5, KnownDigests) {
    EXPECT_EQ(caliupload::Md5OfMemory("", 0), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(caliupload::Md5OfMemory("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
    const char* fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(caliupload::Md5OfMemory(fox, strlen(fox)), "9e107d9d372bb6826bd81d3542a419d6");
    const std::string path = convtest::freshFolder() + "/fox.txt";
    convtest::writeFile(path, fox);
    EXPECT_EQ(caliupload::Md5OfFile(path), "9e107d9d372bb6826bd81d3542a419d6");
    // A missing file gives an empty string, while empty input has a digest, so the two can be told
    // apart.
    EXPECT_EQ(caliupload::Md5OfFile(path + ".missing"), "");
}

TEST(SensorFileNames, SixSensorsAndOthersUntouched) {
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
    // No bit, two bits, the bit above the last sensor and all bits set: a mask must be exactly one
    // of the six. The names start as a, b and c, so one joined comparison shows that none was
    // touched.
    for (int mask : {0, 3, 64, -1}) {
        std::string lut1 = "a", lut2 = "b", param = "c";
        caliupload::sensorFileNames(mask, lut1, lut2, param);
        EXPECT_EQ(lut1 + lut2 + param, "abc") << mask;
        caliupload::DeviceFiles files;
        EXPECT_FALSE(caliupload::deviceFilesOf("./temp_calidata", mask, files)) << mask;
    }
    caliupload::DeviceFiles files;
    ASSERT_TRUE(caliupload::deviceFilesOf("./temp_calidata", 8, files));
    EXPECT_EQ(files.param, "./temp_calidata/halvo/rightCalib.dat");
    EXPECT_EQ(files.paramDump, "./temp_calidata/halvo/rightCalib.txt");
    // The remap names carry no sensor word, so two sensors converted into one folder share them.
    // Index 1 stands for the file numbered 2.
    EXPECT_EQ(files.remaps[1], "./temp_calidata/halvo/reproRemap2.dat");
    EXPECT_EQ(files.tables[0], "./temp_calidata/halvo/rightLut1.dat");
}

TEST_F(UploadTest, ConfirmedOnTheFirstAttempt) {
    writeThreeFiles();
    EXPECT_EQ(caliupload::TryUploadVisionCaliParams(*client, 1, param, tables), 0);
    settle();
    EXPECT_EQ(count(CmdPublishParam), 1);
    EXPECT_EQ(count(CmdPublishRemap), 1);
    EXPECT_EQ(count(CmdCalibParam), 1);
    for (const PeerMessage& m : peer.messages()) {
        if (m.header.command == CmdPublishRemap) {
            // 44 + 2 * 1228820 = 2457684: both tables travel in one message, and the length counts
            // 44 bytes besides them.
            EXPECT_EQ(m.header.length, 44u + 2 * 1228820u);  // read back as two halves
            EXPECT_EQ(m.header.selector, 2u);
            EXPECT_EQ(m.header.sensor, 1u);
        }
    }
}

TEST_F(UploadTest, ReadBackTimingOutOnceThenMatching) {
    writeThreeFiles(4096);
    // The unanswered read-back fails the whole first attempt, so the parameters and the tables are
    // both sent again and each publish count is 2.
    aircraft.ignoreNextParamRequests(1);
    EXPECT_EQ(caliupload::TryUploadVisionCaliParams(*client, 1, param, tables), 0);
    settle();
    EXPECT_EQ(count(CmdPublishParam), 2);
    EXPECT_EQ(count(CmdPublishRemap), 2);
}

TEST_F(UploadTest, TablesReturnedSwappedFailThreeTimes) {
    writeThreeFiles(4096);
    // The swapped reply has the same bytes and length as the upload, so it fails only if each half
    // is compared with its own table. Every attempt sends and reads back again, and after the
    // third the result is -1.
    aircraft.swapTables();
    EXPECT_EQ(caliupload::TryUploadVisionCaliParams(*client, 1, param, tables), -1);
    settle();
    EXPECT_EQ(count(CmdPublishParam), 3);
    EXPECT_EQ(count(CmdPublishRemap), 3);
    EXPECT_EQ(count(CmdCalibParam), 3);
}

TEST_F(UploadTest, AParameterByteChangedOnTheAircraftFails) {
    writeThreeFiles(4096);
    aircraft.flipParamByte();
    EXPECT_EQ(caliupload::TryUploadVisionCaliParams(*client, 1, param, tables), -1);
    settle();
    EXPECT_EQ(count(CmdPublishParam), 3);
}

TEST_F(UploadTest, AnOddLastByteOfTheReadBackIsNotCompared) {
    writeThreeFiles(4096);
    // The reply holds 8193 bytes, and 8193 / 2 gives 4096, so both halves still match their tables
    // and the last byte belongs to neither.
    aircraft.appendExtraByte();
    EXPECT_EQ(caliupload::TryUploadVisionCaliParams(*client, 1, param, tables), 0);
}

// The parameter message counts as well, so all three files have to be read and found non-empty
// before the first send, even when only table 2 is bad.
TEST_F(UploadTest, AMissingOrEmptyFileSendsNothing) {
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
             std::filesystem::remove(t.tables[0]);
             std::filesystem::create_directory(t.tables[0]);
         }},
    };
    for (const auto& c : cases) {
        // A case may leave a folder under this name, and writeBytes cannot open a folder as a
        // file.
        std::filesystem::remove_all(tables[0]);
        writeThreeFiles(4096);
        c.spoil(*this);
        EXPECT_EQ(caliupload::TryUploadVisionCaliParams(*client, 1, param, tables), -1) << c.what;
    }
    settle();
    EXPECT_EQ(count(CmdPublishParam) + count(CmdPublishRemap) + count(CmdCalibParam), 0);
}

TEST_F(UploadTest, ConvertsTheResultAndUploadsWhatItProduced) {
    convtest::ResultData result = convtest::makeResult(120, 160);
    const std::string resultPath = folder + "/reproResult.yml";
    convtest::writeResult(resultPath, result);
    std::vector<std::string> traces;
    const int outcome =
        caliupload::ConvertAndUpload(*client, 16, resultPath, folder, 160, 120,
                                     [&](std::string_view line) { traces.emplace_back(line); });
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(traces, std::vector<std::string>{"calibRst2calibBin done"});
    const std::string halvo = folder + "/halvo";
    convtest::expectParamFile(halvo + "/leftCalib.dat", result);
    convtest::expectTableFile(halvo + "/leftLut1.dat", result.mapx1, result.mapy1);
    convtest::expectTableFile(halvo + "/leftLut2.dat", result.mapx2, result.mapy2);
    EXPECT_TRUE(convtest::fileExists(halvo + "/leftCalib.txt"));
    settle();
    for (const PeerMessage& m : peer.messages()) {
        if (m.header.command == CmdPublishParam) {
            EXPECT_EQ(m.header.sensor, 16u);
            EXPECT_EQ(m.body.size(), 2168u);
        }
    }
}

TEST_F(UploadTest, APreviousRunsFilesAreNeverUploadedAgain) {
    // A run whose conversion produces nothing, in a folder where an earlier run left its files.
    caliupload::DeviceFiles files;
    ASSERT_TRUE(caliupload::deviceFilesOf(folder, 1, files));
    std::filesystem::create_directories(files.folder);
    // These files are present and not empty, so they would be accepted for upload if the failed
    // conversion left them in place.
    for (const std::string& path : {files.param, files.paramDump, files.remaps[0], files.remaps[1],
                                    files.tables[0], files.tables[1]})
        writeBytes(path, pattern(4096, 9));
    const std::string other = files.folder + "/notes.txt";
    writeBytes(other, pattern(10, 1));

    EXPECT_EQ(caliupload::ConvertAndUpload(*client, 1, folder + "/missing.yml", folder, 160, 120),
              -1);
    for (const std::string& path : {files.param, files.paramDump, files.remaps[0], files.remaps[1],
                                    files.tables[0], files.tables[1]})
        EXPECT_FALSE(convtest::fileExists(path)) << path;
    EXPECT_TRUE(convtest::fileExists(other));
    settle();
    EXPECT_EQ(count(CmdPublishParam) + count(CmdPublishRemap), 0);
}

TEST(RemovePreviousOutputs, RemovesTheSixFilesOnly) {
    const std::string folder = convtest::freshFolder();
    caliupload::DeviceFiles files;
    ASSERT_TRUE(caliupload::deviceFilesOf(folder, 32, files));
    std::filesystem::create_directories(files.folder);
    // Five of the top sensor's six outputs are plain files; a folder takes the sixth name below.
    for (const std::string& path :
         {files.param, files.paramDump, files.remaps[0], files.remaps[1], files.tables[0]})
        writeBytes(path, pattern(16, 1));
    std::filesystem::create_directory(files.tables[1]);            // a folder of that name stays
    writeBytes(files.folder + "/frontCalib.dat", pattern(16, 1));  // another sensor's
    caliupload::RemovePreviousOutputs(files);
    EXPECT_EQ(convtest::filesIn(files.folder), std::vector<std::string>{"frontCalib.dat"});
    EXPECT_TRUE(std::filesystem::is_directory(files.tables[1]));
}

}  // namespace
