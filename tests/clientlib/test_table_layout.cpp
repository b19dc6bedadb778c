// The link library's public header reads the "DPU_1.0" table layout without including its owner,
// dputool; these checks hold it to dputool's layout, at compile time and on tables dputool built.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "HalvoClientWin.h"
#include "dputool/dputable.h"

namespace {

template <size_t N>
constexpr void put32(std::array<uint8_t, N>& bytes, size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k)
        bytes[at + k] = uint8_t(value >> (8 * k));
}

// Two tables of width x height with only the header fields dputool places, handed over as
// `2 * tableSize + sizeChange` bytes (the buffer has room for a few more).
template <uint32_t Width, uint32_t Height>
constexpr bool holdsTwo(int64_t sizeChange, size_t widthAt = dpu::kWidthOffset,
                        size_t heightAt = dpu::kHeightOffset) {
    constexpr size_t table = dpu::tableSize(Width, Height);
    std::array<uint8_t, 2 * table + 8> bytes{};
    for (size_t start : {size_t(0), table}) {
        put32(bytes, start + widthAt, Width);
        put32(bytes, start + heightAt, Height);
    }
    const HalvoBase::CalibRemap remap{bytes.data(), int64_t(2 * table) + sizeChange};
    return HalvoClientWin::HoldsTwoWholeTables(remap);
}

// dputool's header size, field offsets and entry size, as the client reads them.
static_assert(holdsTwo<3, 2>(0));
static_assert(holdsTwo<1, 7>(0));
static_assert(holdsTwo<16, 1>(0));
// A table two bytes longer or shorter than dputool's size is not a whole one.
static_assert(!holdsTwo<3, 2>(2));
static_assert(!holdsTwo<3, 2>(-2));
// Width and height read anywhere else than dputool writes them do not match.
static_assert(!holdsTwo<3, 2>(0, dpu::kWidthOffset - 4, dpu::kHeightOffset - 4));
static_assert(!holdsTwo<3, 2>(0, dpu::kWidthOffset + 4, dpu::kHeightOffset + 4));

}  // namespace

// The same on whole tables as dputool writes them, magic and checksum included.
TEST(TableLayout, TablesBuiltByDputoolAreWholeForTheLink) {
    const struct { uint32_t width, height; } sizes[] = {{128, 64}, {640, 480}, {1920, 1080}};
    for (const auto& s : sizes) {
        const size_t table = dpu::tableSize(s.width, s.height);
        std::vector<float> pairs(2 * size_t(s.width) * s.height, 1.5f);
        std::vector<uint8_t> bytes(2 * table);
        dpu::buildTable(pairs.data(), s.width, s.height, bytes.data());
        dpu::buildTable(pairs.data(), s.width, s.height, bytes.data() + table);

        HalvoBase::CalibRemap remap{bytes.data(), int64_t(bytes.size())};
        EXPECT_TRUE(HalvoClientWin::HoldsTwoWholeTables(remap)) << s.width << "x" << s.height;
        remap.size -= 4;  // the second table one entry short
        EXPECT_FALSE(HalvoClientWin::HoldsTwoWholeTables(remap)) << s.width << "x" << s.height;
    }
}
