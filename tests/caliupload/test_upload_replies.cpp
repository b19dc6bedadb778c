// The upload and the archive step before it against a scripted aircraft on 127.0.0.1 whose
// replies are short, empty or never come: a backup the run did not get uploads nothing, a
// read-back that is not whole fails its attempt, an upload that was never sent is not called
// published and is not put back.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "caliupload/CaliArchive.h"
#include "client_fixture.h"
#include "conversionfixture.h"
#include "kept_set.h"
#include "upload_bytes.h"

using namespace HalvoWire;
using uploadtest::pattern;
using uploadtest::writeBytes;
namespace fs = std::filesystem;

namespace {

Bytes table(uint32_t width, uint32_t height, uint8_t seed) {
    return aircraftTable(width, height, [seed](size_t size) { return pattern(size, seed); });
}

size_t uploadsIn(const std::vector<PeerMessage>& messages) {
    size_t n = 0;
    for (const PeerMessage& m : messages)
        n += m.header.command == CmdPublishParam || m.header.command == CmdPublishRemap;
    return n;
}

class UploadRepliesTest : public ClientTest {
  protected:
    explicit UploadRepliesTest(int peerReceiveBuffer = 0) : ClientTest(peerReceiveBuffer) {}
    void SetUp() override {
        ClientTest::SetUp();
        folder = convtest::freshFolder();
        settings.folder = folder + "/archive";
        settings.station = "bench-2";
    }
    // Set 2 as the aircraft answers it: `param`, `tables`, `imu` until an upload replaces the
    // parameter record and the tables, which it then returns (the parameter record cut to
    // `paramReplyBytes` when that is set).
    void aircraftHolds(const Bytes& param, const Bytes& tables, const Bytes& imu,
                       size_t paramReplyBytes = 0) {
        serveKeptSet(peer, {param, tables, imu, paramReplyBytes, {}});
    }
    void writeUpload(const Bytes& param, const Bytes& t1, const Bytes& t2) {
        writeBytes(paramPath, param);
        writeBytes(tablePaths[0], t1);
        writeBytes(tablePaths[1], t2);
    }

    std::string folder;
    ocuarchive::ArchiveSettings settings;
    std::string paramPath = "replies_param.dat";
    std::string tablePaths[2] = {"replies_t1.dat", "replies_t2.dat"};
};

const Bytes kWholeParam = pattern(sizeof(HalvoBase::CalibParam), 1);
const Bytes kWholeTables = concat({table(8, 6, 2), table(8, 6, 3)});
const Bytes kWholeImu = pattern(sizeof(HalvoBase::CaIMUParam), 4);

TEST_F(UploadRepliesTest, AShortParameterReadBackFailsItsAttempt) {
    // A record whose last 2068 bytes are zero: a reply of its first 100 bytes, zero-filled by
    // the link, has its very digest.
    Bytes param = pattern(100, 9);
    param.resize(sizeof(HalvoBase::CalibParam), 0);
    aircraftHolds(kWholeParam, kWholeTables, kWholeImu, 100);
    writeUpload(param, table(8, 6, 5), table(8, 6, 6));
    std::vector<int> attempts;
    std::vector<std::string> traces;
    caliupload::UploadOutcome outcome;
    EXPECT_EQ(caliupload::TryUploadVisionCaliParams(
                  *client, 1, paramPath, tablePaths, [&](int n) { attempts.push_back(n); },
                  caliupload::kUploadAttempts,
                  [&](std::string_view line) { traces.emplace_back(line); }, &outcome),
              -1);
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(outcome.reason.find("holds 100 of 2168 bytes"), std::string::npos) << outcome.reason;
    ASSERT_FALSE(traces.empty());
    EXPECT_NE(traces[0].find("holds 100 of 2168 bytes"), std::string::npos) << traces[0];
}

// An upload that did not go out whole: one the link cannot carry is not sent at all, one the
// aircraft cut off is not sent again; neither is called published nor starts a read-back.
struct UnsentUpload {
    const char* name;
    size_t tableBytes;    // of each of the two tables
    bool dropAfterParam;  // the aircraft drops the link once the parameter record has arrived
    bool cut;
    std::vector<const char*> reasons;
    size_t paramsArrived;  // parameter records the aircraft took in
    size_t tablesAtMost;   // table messages it took in
};

// The case's name in the test's output, not its bytes.
void PrintTo(const UnsentUpload& c, std::ostream* os) {
    *os << c.name;
}

// The peer takes in a few KiB at a time, so a cut after the parameter record comes while the
// tables are still going out: with the system's buffers on loopback the whole upload could be
// taken in first, and the cut would only show at the read-back.
class UnsentUploadTest : public UploadRepliesTest,
                         public ::testing::WithParamInterface<UnsentUpload> {
  protected:
    UnsentUploadTest() : UploadRepliesTest(4096) {}
};

const UnsentUpload kUnsentUploads[] = {
    // 12 MiB of tables: more than one message can carry.
    {.name = "TooLargeForOneMessage",
     .tableBytes = 6u << 20,
     .dropAfterParam = false,
     .cut = false,
     .reasons = {"too large for one message", "nothing was sent"},
     .paramsArrived = 0,
     .tablesAtMost = 0},
    // The tables after the parameter record cannot go out: 6 MiB, more than a loopback sender's
    // buffer takes (Linux's largest is 4 MiB by default), so they cannot all be on their way
    // before the cut.
    {.name = "CutOffAfterTheParameterRecord",
     .tableBytes = 3u << 20,
     .dropAfterParam = true,
     .cut = true,
     .reasons = {"did not go out whole"},
     .paramsArrived = 1,
     .tablesAtMost = 1},
};

TEST_P(UnsentUploadTest, IsNeitherCalledPublishedNorSentAgain) {
    const UnsentUpload& c = GetParam();
    aircraftHolds(kWholeParam, kWholeTables, kWholeImu);
    if (c.dropAfterParam) {
        peer.onMessage(CmdPublishParam, [this](const PeerMessage&) {
            peer.closeConnection();
            return Bytes{};
        });
    }
    writeUpload(kWholeParam, Bytes(c.tableBytes, 1), Bytes(c.tableBytes, 2));
    std::vector<int> attempts;
    caliupload::UploadOutcome outcome;
    EXPECT_EQ(caliupload::TryUploadVisionCaliParams(
                  *client, 1, paramPath, tablePaths, [&](int n) { attempts.push_back(n); },
                  caliupload::kUploadAttempts, {}, &outcome),
              -1);
    EXPECT_TRUE(attempts.empty());
    EXPECT_EQ(outcome.published, 0);
    EXPECT_EQ(outcome.cut, c.cut);
    for (const char* reason : c.reasons)
        EXPECT_NE(outcome.reason.find(reason), std::string::npos) << outcome.reason;
    if (!c.dropAfterParam)
        barrier();  // whatever the client sent has arrived
    size_t params = 0, tables = 0;
    for (const PeerMessage& m : peer.messages()) {
        params += m.header.command == CmdPublishParam;
        tables += m.header.command == CmdPublishRemap;
    }
    EXPECT_EQ(params, c.paramsArrived);
    EXPECT_LE(tables, c.tablesAtMost);
}

INSTANTIATE_TEST_SUITE_P(Replies, UnsentUploadTest, ::testing::ValuesIn(kUnsentUploads),
                         [](const ::testing::TestParamInfo<UnsentUpload>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(UploadRepliesTest, ABackupTheRunDidNotGetUploadsNothing) {
    const struct {
        const char* what;
        Bytes param, tables, imu;
        bool emptyFirmware;
        const char* reason;
    } cases[] = {
        {"a parameter reply of 100 bytes", pattern(100, 1), kWholeTables, kWholeImu, false,
         "its parameter reply holds 100 of 2168 bytes"},
        {"an empty table reply",
         kWholeParam,
         {},
         kWholeImu,
         false,
         "its table reply of 0 bytes is not two whole tables"},
        {"half a table", kWholeParam, Bytes(kWholeTables.begin(), kWholeTables.begin() + 100),
         kWholeImu, false, "its table reply of 100 bytes is not two whole tables"},
        {"a short IMU reply", kWholeParam, kWholeTables, pattern(10, 4), false,
         "its IMU reply holds 10 of 304 bytes"},
        {"an empty firmware reply", kWholeParam, kWholeTables, kWholeImu, true,
         "firmware identification reply holds 0 of 76 bytes"},
    };
    for (const auto& c : cases) {
        aircraftHolds(c.param, c.tables, c.imu);
        if (c.emptyFirmware)
            peer.onMessage(CmdFirmwareId,
                           [](const PeerMessage&) { return wireMessage(CmdFirmwareId); });
        const caliupload::ArchivedUpload out = caliupload::ArchivedConvertAndUpload(
            *client, 1, settings, folder + "/never-read.yml", folder, 8, 6, {});
        EXPECT_EQ(out.result, -1) << c.what;
        EXPECT_EQ(out.attempts, 0) << c.what;
        EXPECT_NE(out.reason.find(c.reason), std::string::npos) << c.what << ": " << out.reason;
        EXPECT_NE(out.reason.find("nothing was uploaded"), std::string::npos) << out.reason;
        EXPECT_TRUE(out.folder.empty()) << c.what;
        EXPECT_EQ(uploadsIn(peer.messages()), 0u) << c.what;
    }
    // No run folder was kept for a backup that was not whole.
    EXPECT_FALSE(fs::exists(settings.folder + "/" + "f5a5fd42d16a2030"));
}

TEST_F(UploadRepliesTest, AnUploadThatNeverWentOutIsNotPutBack) {
    aircraftHolds(kWholeParam, kWholeTables, kWholeImu);
    const std::string result = folder + "/reproResult.yml";
    convtest::writeResult(result, convtest::makeResult(120, 160));
    std::vector<int> published;
    // The link goes once set 2 has been kept, while the calibration is converted: the upload
    // after it cannot go out.
    const auto dropLink = [this](std::string_view) {
        peer.closeConnection();
        for (int i = 0; i < 300 && client->HasConnected(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    const caliupload::ArchivedUpload out =
        caliupload::ArchivedConvertAndUpload(*client, 1, settings, result, folder, 160, 120, {},
                                             dropLink, [&](int n) { published.push_back(n); });
    EXPECT_EQ(out.result, -1);
    EXPECT_TRUE(published.empty());
    EXPECT_EQ(out.attempts, 0);
    EXPECT_TRUE(out.putBack.empty()) << out.putBack;
    EXPECT_NE(out.reason.find("nothing was sent"), std::string::npos) << out.reason;
    ASSERT_FALSE(out.folder.empty());
    EXPECT_FALSE(fs::exists(out.folder + "/putback"));
    std::string error;
    auto history = ocuarchive::OpenHistory(ocuarchive::Resolved(settings), error);
    ASSERT_NE(history, nullptr) << error;
    std::vector<ocuarchive::HistoryRow> rows;
    ASSERT_TRUE(history->List({}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].uploaded);
    EXPECT_EQ(rows[0].state, "done");
    EXPECT_EQ(uploadsIn(peer.messages()), 0u);
}

}  // namespace
