/*
 * Turns the seven command-line values into an OfflineCommandLine, checking them in order and
 * stopping at the first bad one. Reader's checks compose the error text themselves, so the parser
 * only has to return false after them. Values gather in a local struct that reaches the caller
 * once all have passed, so a failed parse leaves the caller's arguments as they were.
 */
#include "halvooffline/offlinearguments.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "imageheader/imageheader.h"

namespace halvooffline {

const char* const kOfflineUsage =
    "appName camId(0~5) calibDir pixMarkerSide0(100) pixMarkerGap(20) cmMarkerSide(5) "
    "cmMarkerGap(1) msShow(30)";

namespace {

// The board is 8 cells across, each the marker and half the gap on either side.
constexpr int kBoardCells = 8;

// std::from_chars skips no leading blanks and reports a value too large for the type as an error.
// Comparing stop with end refuses trailing text: "12px" stops at the p and fails.
template <typename Number>
bool wholly(const char* text, Number& value) {
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    return error == std::errc() && stop == end && stop != text;
}

class Reader {
  public:
    Reader(const char* const* argv, std::string& error) : argv_(argv), error_(error) {}

    bool integer(int index, const char* name, int low, int high, int& value) {
        if (wholly(argv_[index], value) && value >= low && value <= high)
            return true;
        return fail(index, name, fmt::format("a whole number from {} to {}", low, high));
    }

    bool length(int index, const char* name, bool zeroAllowed, float& value) {
        // from_chars reads "inf" as a float, and infinity would pass the test for a value above 0,
        // so finiteness is tested too.
        if (wholly(argv_[index], value) && std::isfinite(value) &&
            (value > 0 || (zeroAllowed && value == 0)))
            return true;
        return fail(index, name, zeroAllowed ? "a number of 0 or more" : "a number above 0");
    }

    // Returns false in every case, so a caller can return its result directly.
    bool fail(int index, const char* name, const std::string& expected) {
        error_ =
            fmt::format("argument {} ({}) is \"{}\", not {}", index, name, argv_[index], expected);
        return false;
    }

  private:
    const char* const* argv_;
    std::string& error_;
};

}  // namespace

bool parseOfflineArguments(int argc, const char* const* argv, OfflineCommandLine& arguments,
                           std::string& error) {
    if (argc != 8 || argv == nullptr) {
        error = fmt::format("{} arguments given, 7 expected", argc > 0 ? argc - 1 : 0);
        return false;
    }
    Reader read(argv, error);
    OfflineCommandLine parsed;
    if (!read.integer(1, "camId", 0, 5, parsed.camId))
        return false;
    parsed.calibDir = argv[2];
    if (parsed.calibDir.empty())
        return read.fail(2, "calibDir", "a folder");
    const int widest = kMaxImageSide / kBoardCells;
    if (!read.integer(3, "pixMarkerSide", 1, widest, parsed.pixMarkerSide) ||
        !read.integer(4, "pixMarkerGap", 0, widest, parsed.pixMarkerGap))
        return false;
    // Half the gap is rounded down on each side, so side 100 with gap 21 counts as 100 + 10 * 2 =
    // 120 per cell. Both values are already at most widest, so the sum cannot overflow.
    if (parsed.pixMarkerSide + parsed.pixMarkerGap / 2 * 2 > widest)
        return read.fail(
            4, "pixMarkerGap",
            fmt::format("a gap that keeps the board within {} pixels across", kMaxImageSide));
    if (!read.length(5, "cmMarkerSide", false, parsed.cmMarkerSide) ||
        !read.length(6, "cmMarkerGap", true, parsed.cmMarkerGap) ||
        !read.integer(7, "msShow", INT32_MIN, INT32_MAX, parsed.msShow))
        return false;
    arguments = std::move(parsed);
    return true;
}

}  // namespace halvooffline
