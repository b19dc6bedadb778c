/*
 * Reads the operator's limits from a settings file over built-in defaults, and judges measured
 * figures against them. A QualityLimits starts with the defaults, and loadLimits replaces single
 * values from the lines of the QUALITY section. A line there that cannot be taken is recorded in
 * `ignored` with its reason, while the value in force stays. judge then compares the figures with
 * the limits and words each failure.
 */
#include "ocuquality/quality_limits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "showntext.h"

namespace ocuquality {

namespace {

// Lines are split at '\n' alone, so trimming '\r' is what lets a file with CRLF line ends be read.
// The result is a view into the argument's text and must not outlive it.
std::string_view trimmed(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// What follows ';' or '#' is the operator's comment, on a line of its own or after a section
// name or a value. No key or number of ours holds either character.
std::string_view withoutComment(std::string_view s) {
    // With neither character present, find_first_of gives npos and substr keeps the whole text. "5
    // ; was 4" becomes "5".
    return trimmed(s.substr(0, s.find_first_of(";#")));
}

// Folds only the letters A to Z, so a match does not depend on the process's locale.
bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// A settings line longer than this is not one of ours; a file longer than this is not either.
constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxFile = 1 << 20;
// Bytes of the operator's own text repeated in one message; the cut is made before shownText, so
// the shown form may differ in length.
constexpr size_t kMaxShown = 120;

std::string shownEntry(std::string_view text) {
    std::string shown = shownText(text.substr(0, kMaxShown));
    if (text.size() > kMaxShown)
        shown += "...";
    return shown;
}

// "%g" of a limit with its unit: "15 %", "0.005 mm".
std::string withUnit(double v, const FigureInfo& info) {
    char text[64];
    std::snprintf(text, sizeof(text), "%g %s", v, info.unit);
    return text;
}

// "0.5 to 15 %"
std::string rangeText(const FigureInfo& info) {
    char text[96];
    std::snprintf(text, sizeof(text), "%g to %g %s", info.lowestLimit, info.highestLimit,
                  info.unit);
    return text;
}

// The number a value of the file holds, in the C locale's notation whatever the process's
// locale is (the toolkit sets the user's, where the decimal mark may be a comma). NaN when the
// whole text is not one finite number.
double numberOf(std::string_view text) {
    double v = std::numeric_limits<double>::quiet_NaN();
    // from_chars takes a leading minus but no plus, so one plus is dropped here: "+0.5" reads as
    // 0.5.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Stopping short of the end means trailing text: "1,5" stops at the comma and is refused
    // instead of being read as 1. from_chars also takes "inf" and "nan", which the finite test
    // turns away.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
        !std::isfinite(v))
        return std::numeric_limits<double>::quiet_NaN();
    return v;
}

// The file's text, at most kMaxFile bytes; a link is followed (the operator may keep the file
// elsewhere), a device or pipe is not read. Empty `why` when read.
std::string readSettings(const std::string& path, bool& present, std::string& why) {
    present = false;
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the check for a regular
    // file comes only after the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A missing file is no error: `present` stays false and `why` empty, so the defaults hold
        // without a message. Other failures count as a file that is there but cannot be read.
        if (errno != ENOENT && errno != ENOTDIR) {
            present = true;
            why = std::string("cannot be read (") + std::strerror(errno) + ")";
        }
        return {};
    }
    present = true;
    std::string text;
    struct stat st {};
    // Asking the open descriptor, not the path, makes sure that the file checked is the file read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "is not a regular file";
    } else {
        // The one byte above the limit tells a file of exactly kMaxFile bytes, which is accepted,
        // from a longer one.
        text.resize(kMaxFile + 1);
        size_t got = 0;
        ssize_t n = 0;
        // A single read may return less than was asked for, so this goes on until end of file or a
        // full buffer.
        while (got < text.size() && (n = ::read(fd, text.data() + got, text.size() - got)) != 0) {
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                why = std::string("cannot be read (") + std::strerror(errno) + ")";
                break;
            }
            got += static_cast<size_t>(n);
        }
        // Without this cut the unread rest of the buffer would reach the parser as zero bytes.
        text.resize(got);
        if (why.empty() && got > kMaxFile)
            why = "is longer than 1 MiB";
    }
    ::close(fd);
    if (!why.empty())
        return {};
    // A UTF-8 byte order mark left in place would stand before the '[' of a section name on the
    // first line, and that section would not be found.
    if (text.rfind("\xef\xbb\xbf", 0) == 0)
        text.erase(0, 3);
    else if (text.rfind("\xff\xfe", 0) == 0 || text.rfind("\xfe\xff", 0) == 0)
        why = "is UTF-16; save it as UTF-8";
    return why.empty() ? text : std::string();
}

}  // namespace

QualityLimits::QualityLimits() {
    for (const FigureInfo& info : kFigures)
        value[static_cast<int>(info.figure)] = info.defaultLimit;
}

// True means the file was read, even if some of its lines were ignored. False covers both an
// absent file and an unreadable one; only the latter adds an entry to `ignored`.
bool loadLimits(const std::string& path, QualityLimits& limits) {
    bool present = false;
    std::string why;
    const std::string text = readSettings(path, present, why);
    if (!why.empty()) {
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the
        // name.
        const std::string name = path.substr(path.rfind('/') + 1);
        limits.ignored.push_back({shownEntry(name), why + ": every limit keeps its default"});
        return false;
    }
    if (!present)
        return false;
    // Where in `ignored` each key's taken line would go, should a later line replace it.
    std::vector<IgnoredLimit> taken(kFigureCount);
    std::vector<bool> set(kFigureCount, false);
    bool inSection = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline.
        if (end == std::string::npos)
            end = text.size();
        const std::string_view raw(text.data() + start, end - start);
        start = end + 1;
        const std::string_view line = trimmed(raw);
        if (line.size() > kMaxLine) {
            // Outside the QUALITY section a long line is passed over silently, like other lines
            // there.
            if (inSection)
                limits.ignored.push_back(
                    {shownEntry(line), "longer than 4096 characters, not read"});
            continue;
        }
        const std::string_view content = withoutComment(line);
        if (content.empty())
            continue;
        if (content.front() == '[') {
            const size_t close = content.find(']');
            // Any section line decides anew: "[ quality ] ; mine" opens the section, while another
            // name or a missing ']' closes it. A section that appears twice is read both times.
            inSection = close != std::string_view::npos &&
                        sameWord(trimmed(content.substr(1, close - 1)), "QUALITY");
            continue;
        }
        if (!inSection)
            continue;
        // The first '=' splits the line, so "a = b = 5" has the value "b = 5", which later fails
        // as a number.
        const size_t equals = content.find('=');
        if (equals == std::string_view::npos) {
            limits.ignored.push_back({shownEntry(line), "not a line of the form key = value"});
            continue;
        }
        const std::string_view key = trimmed(content.substr(0, equals));
        const std::string_view written = trimmed(content.substr(equals + 1));
        const FigureInfo* info = nullptr;
        for (const FigureInfo& candidate : kFigures) {
            if (sameWord(key, candidate.iniKey))
                info = &candidate;
        }
        const std::string entry = shownEntry(content);
        if (info == nullptr) {
            limits.ignored.push_back({entry, "not a limit this tool knows"});
            continue;
        }
        const int i = static_cast<int>(info->figure);
        // Worded from the value in force now, which is an earlier accepted line's value if there
        // was one and otherwise the default.
        const std::string stays = "the limit stays " + withUnit(limits.value[i], *info);
        const double v = numberOf(written);
        if (std::isnan(v)) {
            const bool comma = written.find(',') != std::string_view::npos;
            limits.ignored.push_back(
                {entry, std::string(comma ? "not a number (the decimal mark is a point)"
                                          : "not a number") +
                            "; " + stays});
            continue;
        }
        // Both ends belong to the range: with 0.5 to 15, a value of 15 is taken and 15.1 is
        // refused.
        if (v < info->lowestLimit || v > info->highestLimit) {
            limits.ignored.push_back(
                {entry, "outside its range " + rangeText(*info) + "; " + stays});
            continue;
        }
        // The last valid line wins. If a key is set to 5 and then to 7, 7 holds and the line with
        // 5 is reported as replaced. A bad later line has already left the loop body above, so it
        // does not displace a good earlier one.
        if (set[i]) {
            taken[i].reason = "replaced by a later line";
            limits.ignored.push_back(taken[i]);
        }
        set[i] = true;
        taken[i] = {entry, {}};
        limits.value[i] = v;
    }
    return true;
}

std::string settingsPathBesideProgram() {
    char buffer[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    // The link names the running program, whatever the working directory is.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return {};
    const std::string program(buffer, static_cast<size_t>(n));
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos)
        return {};
    return program.substr(0, slash) + "/Ocuvane.ini";
}

std::string formatValue(double value) {
    if (!std::isfinite(value))
        return "n/a";
    char text[64];
    std::snprintf(text, sizeof(text), "%.3f", value);
    return text;
}

// A figure equal to its limit passes. One that is NaN or infinite fails, and its reason then reads
// like "n/a over 0.500".
Verdict judge(const QualityFigures& figures, const QualityLimits& limits) {
    Verdict verdict;
    for (const FigureInfo& info : kFigures) {
        const double v = figures[info.figure];
        if (std::isfinite(v) && v <= limits[info.figure])
            continue;
        // Both lists grow together, so reasons[i] belongs to failed[i].
        verdict.failed.push_back(info.figure);
        verdict.reasons.push_back(std::string(info.jsonName) + " " + formatValue(v) + " over " +
                                  formatValue(limits[info.figure]));
    }
    verdict.passed = verdict.failed.empty();
    return verdict;
}

}  // namespace ocuquality
