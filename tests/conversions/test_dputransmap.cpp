// dpuTransMap: a raw remap file into a table file, with its printed report.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "conversionfixture.h"
#include "dputool/dputable.h"
#include "dputool/dputransmap.h"

namespace {

using convtest::fileExists;
using convtest::le32;
using convtest::readFile;

// Calls the remap-to-table conversion inside the test process and compares its printed report word
// for word, along with its result code and the files on disk. remapBytes() makes input whose
// entries can be worked out by hand, and the local transMap() captures standard output around one
// call. A refused parameter prints a specific line followed by this general one, so the longer
// constants are built from it. The case tables point to these constants, and the size test also
// uses the pointer to tell success from refusal.
const std::string kIllegal =
    "[Level]:DPU_TOOL_ERR_LEVEL_ERROR,[Line]:176 [Info]:Illegal parameter!\n";
const std::string kWidthRefused =
    "[Level]:DPU_TOOL_ERR_LEVEL_ERROR,[Line]:138 [Info]:Error: width must be in [128, 1920] !\n" +
    kIllegal;
const std::string kHeightRefused =
    "[Level]:DPU_TOOL_ERR_LEVEL_ERROR,[Line]:143 [Info]:Error: height must be in [64, 1080] !\n" +
    kIllegal;
// Compared literally, so the spelling and the double blanks are part of the expected output.
const std::string kSrcSizeRefused =
    "[Level]:DPU_TOOL_ERR_LEVEL_ERROR,[Line]:149 [Info]:Error:  Src memory size must be equel to "
    "(width * height *  sizeof(FLOAT) * 2) !\n" +
    kIllegal;
const std::string kSuccess = "Trans map successful!\n";
// Load and save failures print a single line, without the general line that follows a refused
// parameter.
const std::string kLoadFail = "Load data fail!\n";
const std::string kSaveFail = "Save data fail!\n";

// Remap bytes for width x height pixels: x = column + 0.25, y = row + 0.75.
std::string remapBytes(uint32_t width, uint32_t height) {
    // Reserves 8 bytes for each pixel, row after row without padding.
    std::string bytes(dpu::remapSize(width, height), '\0');
    for (uint32_t r = 0; r < height; ++r) {
        for (uint32_t c = 0; c < width; ++c) {
            // Quarters are exact in single precision at these sizes, so the encoded fractions come
            // out as exactly 0.25 * 32 = 8 and 0.75 * 32 = 24.
            const float xy[2] = {c + 0.25f, r + 0.75f};
            // The offset counts whole pairs: at width 128, row 1 column 0 starts at byte 8 * 128 =
            // 1024. Copying bytes avoids writing floats through a char buffer's pointer.
            std::memcpy(&bytes[8 * (static_cast<size_t>(r) * width + c)], xy, 8);
        }
    }
    return bytes;
}

struct Outcome {
    std::string printed;
    dpu::TransMapResult result;
};

Outcome transMap(const std::string& remap, const std::string& table, uint32_t width,
                 uint32_t height) {
    // Everything printed until the capture is fetched belongs to the outcome, so nothing but the
    // call may stand in between. The call is finished before the return line collects the text.
    testing::internal::CaptureStdout();
    const dpu::TransMapResult result = dpu::transMap(remap.c_str(), table.c_str(), width, height);
    return {testing::internal::GetCapturedStdout(), result};
}

struct SizeCase {
    const char* what;
    uint32_t width, height;
    // Points to one of the constants above; its address matters as well as its text.
    const std::string* printed;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.what;
}

class TransMapSize : public testing::TestWithParam<SizeCase> {};

// Every case gets a remap file of exactly the right size, so only the limits decide.
TEST_P(TransMapSize, LimitsAreInclusive) {
    const SizeCase& c = GetParam();
    const std::string folder = convtest::freshFolder();
    const std::string remap = folder + "/remap.dat", table = folder + "/lut.dat";
    convtest::writeFile(remap, remapBytes(c.width, c.height));

    const Outcome run = transMap(remap, table, c.width, c.height);
    EXPECT_EQ(run.printed, *c.printed);
    // Compares addresses, not text, so a passing case has to refer to kSuccess itself and not to
    // an equal copy.
    const bool passes = c.printed == &kSuccess;
    EXPECT_EQ(run.result == dpu::TransMapResult::Success, passes);
    // A refused size must create no file at all, not even an empty one.
    EXPECT_EQ(fileExists(table), passes);
    if (passes) {
        EXPECT_EQ(readFile(table).size(), 20 + 4ull * c.width * c.height);
    }
}

// Each limit is tried at its last accepted value and one step outside, except the lower height,
// whose accepted 64 is covered by the width cases. The 0 x 0 case breaks both limits and expects
// only the width message, which fixes the order of the checks.
INSTANTIATE_TEST_SUITE_P(Limits, TransMapSize,
                         testing::Values(SizeCase{"width127", 127, 64, &kWidthRefused},
                                         SizeCase{"width1921", 1921, 64, &kWidthRefused},
                                         SizeCase{"width128", 128, 64, &kSuccess},
                                         SizeCase{"width1920", 1920, 64, &kSuccess},
                                         SizeCase{"height63", 128, 63, &kHeightRefused},
                                         SizeCase{"height1081", 128, 1081, &kHeightRefused},
                                         SizeCase{"height1080", 128, 1080, &kSuccess},
                                         SizeCase{"widthCheckedFirst", 0, 0, &kWidthRefused}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                             return std::string(info.param.what);
                         });

TEST(TransMap, TableHoldsHeaderEntriesAndCrc) {
    const std::string folder = convtest::freshFolder();
    const std::string remap = folder + "/reproRemap1.dat", table = folder + "/frontLut1.dat";
    const uint32_t width = 640, height = 480;
    convtest::writeFile(remap, remapBytes(width, height));

    EXPECT_EQ(transMap(remap, table, width, height).printed, kSuccess);
    const std::string bytes = readFile(table);
    // 20 + 4 * 640 * 480 = 1228820.
    ASSERT_EQ(bytes.size(), 1228820u);
    // Computed with zlib over the file as read back, so it also shows that saving did not alter
    // the bytes.
    EXPECT_EQ(le32(bytes, 0),
              crc32(0, reinterpret_cast<const Bytef*>(bytes.data()) + 4, bytes.size() - 4));
    EXPECT_EQ(bytes.substr(4, 8), std::string("DPU_1.0\0", 8));
    EXPECT_EQ(le32(bytes, 12), width);
    EXPECT_EQ(le32(bytes, 16), height);
    // x = c + 0.25 gives fraction 8, y = r + 0.75 fraction 24.
    for (const auto& [r, c] : {std::pair{0u, 0u}, {0u, 639u}, {1u, 0u}, {479u, 639u}, {123u, 456u}})
        EXPECT_EQ(le32(bytes, 20 + 4 * (r * width + c)), r << 21 | c << 10 | 24u << 5 | 8u)
            << "row " << r << " column " << c;
}

// The remap file must hold exactly one pair per pixel: a 640 x 400 remap file holds more pairs
// than a 500 x 500 table needs, and is still not that table's remap file.
TEST(TransMap, RemapFileOfAnotherSizeIsRefused) {
    const std::string folder = convtest::freshFolder();
    const std::string remap = folder + "/remap.dat", table = folder + "/lut.dat";
    // 256000 pairs, against the 250000 that 500 x 500 needs.
    convtest::writeFile(remap, remapBytes(640, 400));
    EXPECT_EQ(transMap(remap, table, 500, 500).printed, kSrcSizeRefused);
    EXPECT_FALSE(fileExists(table));
    convtest::writeFile(remap, remapBytes(128, 64) + std::string(8, '\x7f'));
    EXPECT_EQ(transMap(remap, table, 128, 64).printed, kSrcSizeRefused) << "one pair too many";
    EXPECT_FALSE(fileExists(table));
    EXPECT_EQ(transMap(remap, table, 129, 64).printed, kSrcSizeRefused) << "seven bytes short";
    EXPECT_EQ(transMap(remap, table, 640, 400).printed, kSrcSizeRefused) << "far too short";
    // The first file is put back and converted with its true size, which shows that the earlier
    // refusal came from the mismatch and not from the content.
    convtest::writeFile(remap, remapBytes(640, 400));
    EXPECT_EQ(transMap(remap, table, 640, 400).printed, kSuccess);
    EXPECT_EQ(readFile(table).size(), dpu::tableSize(640, 400));
}

// A table file that names the remap file, by its own name, a link or "..", is refused before
// anything is touched: the remap file stays whole.
TEST(TransMap, TableNamingTheRemapFileIsRefused) {
    const std::string folder = convtest::freshFolder();
    const std::string remap = folder + "/remap.dat";
    const std::string bytes = remapBytes(128, 64);
    convtest::writeFile(remap, bytes);
    // A relative link target is resolved from the link's own folder, so the bare name leads to the
    // remap file.
    std::filesystem::create_symlink("remap.dat", folder + "/link.dat");
    // A hard link is a second name with no link to resolve, so comparing paths could not reveal
    // it; the files' identity has to be compared.
    std::filesystem::create_hard_link(remap, folder + "/hard.dat");
    // The folder has to exist, or the path through "sub/.." would not resolve.
    std::filesystem::create_directories(folder + "/sub");
    for (const std::string& table : {remap, folder + "/link.dat", folder + "/hard.dat",
                                     folder + "/sub/../remap.dat", "./" + remap}) {
        // Width 100 would be refused anyway. Expecting the same message for both widths shows that
        // the names are checked before the sizes.
        for (const uint32_t width : {128u, 100u}) {  // a run that succeeds and one refused
            const Outcome run = transMap(remap, table, width, 64);
            // Both names appear as they were passed in, not in a resolved form.
            EXPECT_EQ(run.printed, "Error: the table file " + table + " is the remap file " +
                                       remap + " !\n" + kIllegal)
                << table;
            EXPECT_EQ(run.result, dpu::TransMapResult::IllegalParameter);
            EXPECT_EQ(readFile(remap), bytes) << table;
        }
    }
}

// A link planted at the name an earlier version wrote through is neither followed nor removed.
TEST(TransMap, LinkPlantedBesideTheTableIsNotFollowed) {
    const std::string folder = convtest::freshFolder();
    const std::string remap = folder + "/remap.dat", table = folder + "/lut.dat";
    convtest::writeFile(remap, remapBytes(128, 64));
    convtest::writeFile(folder + "/victim", "not a table");
    // Writing through this link would overwrite the victim file, whose text is compared after the
    // run.
    std::filesystem::create_symlink("victim", table + ".part");
    EXPECT_EQ(transMap(remap, table, 128, 64).printed, kSuccess);
    EXPECT_EQ(readFile(folder + "/victim"), "not a table");
    EXPECT_EQ(readFile(table).size(), dpu::tableSize(128, 64));
    // The link must survive a successful run, since it does not belong to the conversion.
    EXPECT_TRUE(std::filesystem::is_symlink(table + ".part"));
}

// Every failure leaves no table, not even an older one that could be uploaded in its place.
struct FailureCase {
    // Besides naming the test, this text selects how the test body damages its input, so renaming
    // a case here means changing the comparisons there.
    const char* what;
    const std::string* printed;
    dpu::TransMapResult result;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.what;
}

class TransMapFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(TransMapFailure, LeavesNoTable) {
    const FailureCase& c = GetParam();
    const std::string folder = convtest::freshFolder();
    std::string remap = folder + "/remap.dat", table = folder + "/lut.dat";
    const std::string what = c.what;
    convtest::writeFile(remap, remapBytes(128, 64));
    // The chain changes only the remap side; the short file lacks a single byte, 65535 instead of
    // 65536. Cases not listed here keep the valid file and are set up further down.
    if (what == "missingRemap")
        remap = folder + "/none.dat";
    else if (what == "shortRemap")
        convtest::writeFile(remap, remapBytes(128, 64).substr(0, 128 * 64 * 8 - 1));
    else if (what == "emptyRemap")
        convtest::writeFile(remap, "");
    else if (what == "remapIsFolder")
        remap = folder;
    // Planted before the run so that a failure has something stale to remove.
    convtest::writeFile(table, "old table");
    // The path leads through a regular file, so the table can't be created there, while the remap
    // file stays valid. The run therefore gets past loading and fails only when saving.
    if (what == "tableFolderIsAFile")
        table = remap + "/lut.dat";
    // The file still holds 128 x 64 pixels, so width 100 also has the wrong size; the width
    // message is expected because that limit is checked first.
    const uint32_t width = what == "widthRefused" ? 100 : 128;

    const Outcome run = transMap(remap, table, width, 64);
    EXPECT_EQ(run.printed, *c.printed);
    EXPECT_EQ(run.result, c.result);
    EXPECT_FALSE(fileExists(table));
    // A leftover partial file would count as a failure even if the table itself is gone.
    EXPECT_FALSE(fileExists(table + ".part"));
}

// An empty remap file can be read and is refused for its size, while a missing file or a folder
// can't be loaded at all. The two groups differ in result code as well as in text.
INSTANTIATE_TEST_SUITE_P(
    BadInput, TransMapFailure,
    testing::Values(
        FailureCase{"missingRemap", &kLoadFail, dpu::TransMapResult::LoadFailed},
        FailureCase{"shortRemap", &kSrcSizeRefused, dpu::TransMapResult::IllegalParameter},
        FailureCase{"emptyRemap", &kSrcSizeRefused, dpu::TransMapResult::IllegalParameter},
        FailureCase{"remapIsFolder", &kLoadFail, dpu::TransMapResult::LoadFailed},
        FailureCase{"widthRefused", &kWidthRefused, dpu::TransMapResult::IllegalParameter},
        FailureCase{"tableFolderIsAFile", &kSaveFail, dpu::TransMapResult::SaveFailed}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.what); });

TEST(TransMap, PlainFunctionPrintsTheSameReport) {
    const std::string folder = convtest::freshFolder();
    const std::string remap = folder + "/remap.dat", table = folder + "/lut.dat";
    convtest::writeFile(remap, remapBytes(128, 64));
    // One capture spans both calls, so the reports must follow each other with nothing in between.
    testing::internal::CaptureStdout();
    dpuTransMap(remap.c_str(), table.c_str(), 128, 64);
    // Height 63 also disagrees with the file, 64512 bytes against 65536, but the height limit is
    // reported first.
    dpuTransMap(remap.c_str(), table.c_str(), 128, 63);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kSuccess + kHeightRefused);
    EXPECT_FALSE(fileExists(table)) << "the refused run must not leave the first run's table";
}

}  // namespace
