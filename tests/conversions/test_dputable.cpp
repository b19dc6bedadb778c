// The "DPU_1.0" entry encoding, its CRC and whole-table building.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "conversionfixture.h"
#include "dputool/dputable.h"

namespace {

// Checks the 32-bit table entries, the CRC and whole tables against a second, plain calculation
// and against zlib. An entry holds, from the top bit down, 11 bits of whole y, 11 of whole x, 5 of
// y fraction and 5 of x fraction; entryOf() packs them and expects each field to be within its
// width already. Hand-written cases pin single entries, including infinities and not-a-number. The
// table tests then compare every entry with referenceEntry(), or with dpu::tableEntry() where the
// plain calculation does not apply.
uint32_t entryOf(uint32_t wholeY, uint32_t wholeX, uint32_t fracY, uint32_t fracX) {
    return wholeY << 21 | wholeX << 10 | fracY << 5 | fracX;
}

// The encoding written out plainly with the library's floor, as the format describes it.
uint32_t referenceEntry(float x, float y) {
    // Splits one coordinate into whole pixels and 32nds. For 10.5 the whole part is 10 and the
    // scaled fraction 0.5 * 32 + 0.5 = 16.5, which floors to 16.
    auto field = [](float v, uint32_t& whole, uint32_t& frac) {
        const float down = std::floor(v);
        // Goes through a signed integer because converting a negative float straight to unsigned
        // is undefined. The mask then wraps it: -1 becomes 2047.
        whole = static_cast<uint32_t>(static_cast<int64_t>(down)) & 0x7FF;
        const float scaled = (v - down) * 32.0f + 0.5f;
        // Without the limit, 0.99 would give 32.18 and thus 32, a sixth bit that would spill into
        // the neighbouring field.
        frac = std::min<uint32_t>(31, static_cast<uint32_t>(std::floor(scaled)));
    };
    uint32_t wx, fx, wy, fy;
    field(x, wx, fx);
    field(y, wy, fy);
    return entryOf(wy, wx, fy, fx);
}

struct EntryCase {
    const char* what;
    float x, y;
    uint32_t expected;
};

// gtest finds this by argument lookup and prints the case name on a failure instead of the raw
// bytes of the struct.
void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << c.what;
}

class TableEntry : public testing::TestWithParam<EntryCase> {};

TEST_P(TableEntry, EncodesSourcePosition) {
    const EntryCase& c = GetParam();
    EXPECT_EQ(dpu::tableEntry(c.x, c.y), c.expected)
        << std::hex << "got 0x" << dpu::tableEntry(c.x, c.y) << " want 0x" << c.expected;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, TableEntry,
    testing::Values(
        EntryCase{"whole", 10.0f, 20.0f, 0x02802800},
        EntryCase{"halfAndQuarter", 10.5f, 20.25f, 0x02802910},
        EntryCase{"fractionRoundsUpButStopsAt31", 0.99f, 3.0f, entryOf(3, 0, 0, 31)},
        EntryCase{"fractionJustBelowFullStopsAt31", 7.984375f, 0.0f, entryOf(0, 7, 0, 31)},
        EntryCase{"halfStepRoundsUp", 1.015625f, 2.0f, entryOf(2, 1, 0, 1)},
        EntryCase{"negativeHalfWraps", -0.5f, 0.0f, entryOf(0, 2047, 0, 16)},
        EntryCase{"minusOne", -1.0f, -1.0f, entryOf(2047, 2047, 0, 0)},
        // v - floor(v) rounds to 1 in single precision; the fraction is limited, not carried.
        EntryCase{"tinyNegative", -1e-10f, 0.0f, entryOf(0, 2047, 0, 31)},
        EntryCase{"beyond2048Wraps", 2048.25f, 4095.5f, entryOf(2047, 0, 16, 8)},
        EntryCase{"largestPosition", 2047.96875f, 2047.0f, entryOf(2047, 2047, 0, 31)},
        // Beyond the 32-bit range positions saturate: 2^31 - 128 keeps its low bits 0x780.
        EntryCase{"hugeSaturates", 1e20f, kInf, entryOf(0x780, 0x780, 0, 0)},
        EntryCase{"notANumberIsLowest", kNaN, -kInf, entryOf(0, 0, 0, 0)}),
    [](const testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.what); });

TEST(Crc32, CheckValueOfTheStandard) {
    EXPECT_EQ(dpu::crc32Of("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(dpu::crc32Of("", 0), 0u);
}

// Random positions (and every special value) through every code path: sizes around the vector
// width, a tail after full vectors, and more pixels than one CRC block.
TEST(BuildTable, MatchesThePlainEncodingAndCrc) {
    // The fixed seed gives the same positions on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Reaches below 0 and above 2047 so that wrapping is exercised along with ordinary positions.
    std::uniform_real_distribution<float> position(-80.0f, 2200.0f);
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {3, 1},   {4, 1},    {5, 3},
                                                   {7, 9}, {64, 64}, {4097, 1}, {131, 67}};
    for (const auto& [width, height] : sizes) {
        const size_t pixels = static_cast<size_t>(width) * height;
        std::vector<float> pairs(2 * pixels);
        for (float& v : pairs)
            v = position(random);
        // The highest index written is 11, which needs at least six pixels; the three smallest
        // sizes are too short and stay purely random. The values land on x in some pixels and on y
        // in others.
        if (pixels > 8) {
            pairs[2] = kNaN;
            pairs[5] = kInf;
            pairs[6] = -kInf;
            pairs[9] = -0.0f;
            pairs[11] = 1e30f;
        }
        std::vector<unsigned char> table(dpu::tableSize(width, height));
        dpu::buildTable(pairs.data(), width, height, table.data());

        const std::string bytes(table.begin(), table.end());
        ASSERT_EQ(bytes.size(), 20 + 4 * pixels);
        // The length is given explicitly because the eighth byte is a zero, at which a plain C
        // string would stop.
        EXPECT_EQ(bytes.substr(4, 8), std::string("DPU_1.0\0", 8));
        EXPECT_EQ(convtest::le32(bytes, 12), width);
        EXPECT_EQ(convtest::le32(bytes, 16), height);
        // The CRC is stored in the first 4 bytes and covers everything after them, so width and
        // height are protected too.
        EXPECT_EQ(convtest::le32(bytes, 0), crc32(0, table.data() + 4, bytes.size() - 4));
        size_t mismatches = 0;
        for (size_t k = 0; k < pixels; ++k) {
            const float x = pairs[2 * k], y = pairs[2 * k + 1];
            // Converting infinities or not-a-number to an integer is undefined, and huge values
            // would wrap in the reference where the real encoding saturates.
            const bool plain =
                std::isfinite(x) && std::isfinite(y) && std::fabs(x) < 1e9f && std::fabs(y) < 1e9f;
            // Special values are pinned by the entry cases; here vector and scalar must agree.
            const uint32_t want = plain ? referenceEntry(x, y) : dpu::tableEntry(x, y);
            // The counter advances only on a mismatch, so the first one is reported in detail and
            // the rest are just counted.
            if (convtest::le32(bytes, 20 + 4 * k) != want && mismatches++ == 0)
                ADD_FAILURE() << width << "x" << height << " pixel " << k << " (" << x << ", " << y
                              << ")";
        }
        EXPECT_EQ(mismatches, 0u) << width << "x" << height;
    }
}

TEST(BuildTable, EmptyTableIsHeaderOnly) {
    std::vector<unsigned char> table(dpu::tableSize(0, 0));
    // With zero pixels there is nothing to read, so a null source is accepted.
    dpu::buildTable(nullptr, 0, 0, table.data());
    const std::string bytes(table.begin(), table.end());
    ASSERT_EQ(bytes.size(), 20u);
    // The 16 bytes covered are the 8-byte name, the width and the height.
    EXPECT_EQ(convtest::le32(bytes, 0), crc32(0, table.data() + 4, 16));
    EXPECT_EQ(bytes.substr(4, 8), std::string("DPU_1.0\0", 8));
}

}  // namespace
