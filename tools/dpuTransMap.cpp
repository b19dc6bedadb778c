// dpuTransMap remapFile tableFile width height: a raw remap file into a "DPU_1.0" table.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "dputool/dputransmap.h"

namespace {

constexpr const char* kUsage =
    "usage: dpuTransMap remapFile tableFile width height\n"
    "  converts a raw remap file (width x height pairs of float source x, y) into a DPU_1.0\n"
    "  table; width 128..1920, height 64..1080\n";

// Accepts plain decimal digits only. "128px" parses to 128 but stops at the "p", so stop differs
// from end and it is refused; a sign, a leading space or a number beyond 32 bits is refused too.
bool parseUnsigned(std::string_view text, uint32_t& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && !text.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    if (argc != 5) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    // Only the form of the numbers is checked here; a width of 64 passes this test and goes on to
    // transMap.
    if (!parseUnsigned(argv[3], width) || !parseUnsigned(argv[4], height)) {
        std::fprintf(stderr, "dpuTransMap: width and height must be unsigned numbers\n%s", kUsage);
        return 1;
    }
    // Every result other than Success becomes exit status 1.
    return dpu::transMap(argv[1], argv[2], width, height) == dpu::TransMapResult::Success ? 0 : 1;
}
