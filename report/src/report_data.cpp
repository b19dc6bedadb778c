/*
 * Turns a report into ReportData by two routes: dataOf walks a JSON object already in memory,
 * while readReport runs Reader over a file. On both, corners end in the two Coverage grids, views
 * and lists are stored up to a limit but counted beyond it, and the remaining members go into
 * `report`. A file may give its image size after its views, so Coverage holds corners back until
 * setImageSize arrives. Reader is a recursive descent parser whose methods return false on a
 * problem; readReport then empties the result and words the message.
 */
#include "report_data.h"

#include <QFile>
#include <QJsonArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace ocureport::detail {

namespace {

// Counted in UTF-16 units, as QString does. Reader::string gathers up to about four times as many
// UTF-8 bytes, which is enough because one unit takes at most three.
constexpr int kMaxTextChars = 4096;
// Nesting deeper than this is no report, and would only use up the stack.
constexpr int kMaxDepth = 64;
// Values kept of the small members; beyond this a crafted file's members are read and dropped.
constexpr int kMaxKeptValues = 100000;

QString cut(QString text) {
    if (text.size() > kMaxTextChars)
        text.truncate(kMaxTextChars);
    return text;
}

}  // namespace

// The first valid size wins and later calls do nothing, since the grid is already laid out by it.
// NaN fails the comparisons with 0; infinity needs the isfinite tests.
void Coverage::setImageSize(double cols, double rows) {
    if (sized_ || !(cols > 0 && rows > 0 && std::isfinite(cols) && std::isfinite(rows)))
        return;
    cols_ = cols;
    rows_ = rows;
    sized_ = true;
    taken_.assign(size_t(kCoverageCells) * kCoverageCells, false);
    // pending_ holds x and y in turn, hence the step of two. The corners are replayed in the order
    // they came, so the result is the same as if the size had been known from the start.
    for (size_t i = 0; i + 1 < pending_.size(); i += 2)
        addToGrid(pending_[i], pending_[i + 1]);
    // Assigning a fresh vector gives the memory back, where clear() would keep the capacity.
    pending_ = std::vector<float>();
}

// The far edges are outside: in an image 4000 wide, x = 3999.5 counts and x = 4000 does not.
bool Coverage::inImage(double x, double y) const {
    return x >= 0 && x < cols_ && y >= 0 && y < rows_;
}

void Coverage::addToGrid(double x, double y) {
    if (!inImage(x, y))
        return;  // not a corner the image can have
    // The longer side sets the cell, so cells are square. A 4000 x 3000 image has cells of 4000 /
    // kCoverageCells pixels, and its corners reach only the first three quarters of the grid's
    // rows.
    const double cell = std::max(cols_, rows_) / kCoverageCells;
    // Cells are numbered row by row. The min() keeps an index in range should the division round
    // up to kCoverageCells just inside the far edge; the inImage test before it rules out negative
    // and huge values.
    const size_t at = size_t(std::min(kCoverageCells - 1, int(y / cell))) * kCoverageCells +
                      size_t(std::min(kCoverageCells - 1, int(x / cell)));
    if (taken_[at])
        return;
    // The first corner in a cell stands for all later ones, so kept_ never grows past
    // kCoverageCells squared, however many corners a report has.
    taken_[at] = true;
    kept_.emplace_back(x, y);
}

void Coverage::add(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    if (sized_) {
        addToGrid(x, y);
    } else {
        // Without a size there is no grid to reduce by, so these wait as floats, half the size of
        // doubles. If no valid size ever comes they stay here and points() is empty.
        pending_.push_back(static_cast<float>(x));
        pending_.push_back(static_cast<float>(y));
    }
}

std::vector<QPointF> Coverage::points() const {
    return kept_;
}

namespace {

// Adds view objects' RMS and corners to `out`, as the reader does for each.
void addView(ReportData& out, const QJsonObject& view) {
    if (out.viewCount++ < kMaxViewsCharted)
        out.views.push_back({view[QStringLiteral("rms_camera1_px")].toDouble(),
                             view[QStringLiteral("rms_camera2_px")].toDouble(),
                             view[QStringLiteral("pose")].toInt()});
    for (const auto& [key, coverage] :
         {std::pair{"points1_px", &out.coverage1}, std::pair{"points2_px", &out.coverage2}}) {
        for (const QJsonValue& p : view[QLatin1String(key)].toArray()) {
            const QJsonArray xy = p.toArray();
            if (xy.size() == 2 && xy[0].isDouble() && xy[1].isDouble())
                coverage->add(xy[0].toDouble(), xy[1].toDouble());
        }
    }
}

void setImageSize(ReportData& out) {
    const QJsonArray size = out.report[QStringLiteral("image_size")].toArray();
    // Any other shape leaves both coverages without a size, and their corners stay pending.
    if (size.size() == 2 && size[0].isDouble() && size[1].isDouble()) {
        out.coverage1.setImageSize(size[0].toDouble(), size[1].toDouble());
        out.coverage2.setImageSize(size[0].toDouble(), size[1].toDouble());
    }
}

}  // namespace

ReportData dataOf(const QJsonObject& report) {
    ReportData out;
    for (auto it = report.begin(); it != report.end(); ++it) {
        // These four are reduced separately below; copying them here would keep the bulk of the
        // report a second time.
        if (it.key() != QLatin1String("views") && it.key() != QLatin1String("epipolar_errors_px") &&
            it.key() != QLatin1String("images") && it.key() != QLatin1String("limits_ignored"))
            out.report[it.key()] = it.value();
    }
    // With the size set first, corners go straight into the grid instead of being held back.
    // Reader cannot choose this order, as it takes members as the file has them.
    setImageSize(out);
    for (const QJsonValue& view : report[QStringLiteral("views")].toArray())
        addView(out, view.toObject());
    for (const QJsonValue& e : report[QStringLiteral("epipolar_errors_px")].toArray()) {
        if (e.isDouble() && std::isfinite(e.toDouble()))
            out.epipolarErrors.push_back(static_cast<float>(e.toDouble()));
    }
    for (const auto& [key, list, count] :
         {std::tuple{"images", &out.images, &out.imageCount},
          std::tuple{"limits_ignored", &out.limitsIgnored, &out.limitsIgnoredCount}}) {
        for (const QJsonValue& entry : report[QLatin1String(key)].toArray()) {
            // Entries past kMaxListed are counted but not stored.
            if ((*count)++ < kMaxListed)
                list->append(entry);
        }
    }
    return out;
}

namespace {

// A JSON reader that pulls the file through a small buffer: nothing of the text is kept, the
// small members become QJson values, and the arrays that grow with the corners and views are
// reduced as they are read. It reads no more than its cap.
class Reader {
  public:
    // `in` must be open already and outlive the reader, which holds only a reference to it.
    Reader(QFile& in, int64_t maxBytes) : in_(in), maxBytes_(maxBytes) {}

    bool read(ReportData& out) {
        skipSpace();
        if (!members(true, [&](const QString& key) { return topMember(key, out); }))
            return false;
        skipSpace();
        // Only white space may follow the closing brace, so two objects in a row are refused.
        if (peek() != kEnd)
            return fail("text after the report");
        // peek() also gives kEnd when fill() has hit the size cap, so reaching the end does not
        // prove success; this last test tells the two apart.
        return !failed();
    }

    bool tooLarge() const { return tooLarge_; }
    QString problem() const {
        return QStringLiteral("%1 at byte %2").arg(problem_).arg(problemAt_);
    }

  private:
    // Lies outside 0 to 255, the range peek() returns thanks to its unsigned cast. With a plain
    // signed char, a byte 0xff would look like the end.
    static constexpr int kEnd = -1;

    int peek() {
        if (at_ == size_ && !fill())
            return kEnd;
        return static_cast<unsigned char>(buffer_[at_]);
    }
    int get() {
        const int c = peek();
        if (c != kEnd) {
            // at_ is the place in the buffer and starts again at each refill; consumed_ runs on
            // through the whole file and gives the position for error messages.
            ++at_;
            ++consumed_;
        }
        return c;
    }
    bool fill() {
        // After a problem nothing more is read from the file.
        if (!problem_.isEmpty())
            return false;
        // One byte more than allowed is asked for, to tell a full file from a longer one. With
        // maxBytes 10, a file of 10 bytes reads 10 and then ends, while one of 11 reads 11 and is
        // refused.
        const int64_t left = maxBytes_ + 1 - read_;
        if (left <= 0) {
            tooLarge_ = true;
            fail("larger than a report can be");
            return false;
        }
        const qint64 n = in_.read(buffer_, std::min<int64_t>(sizeof buffer_, left));
        if (n <= 0)
            return false;
        read_ += n;
        if (read_ > maxBytes_) {
            tooLarge_ = true;
            fail("larger than a report can be");
            return false;
        }
        at_ = 0;
        size_ = static_cast<size_t>(n);
        return true;
    }
    bool fail(const char* what) {
        // The first problem is kept, as later ones merely follow from it. If the cap is hit inside
        // a string, string() goes on to report it as unterminated, but the message stays the one
        // about size.
        if (problem_.isEmpty()) {
            problem_ = QString::fromLatin1(what);
            problemAt_ = consumed_;
        }
        return false;
    }
    bool failed() const { return !problem_.isEmpty(); }
    void skipSpace() {
        for (int c = peek(); c == ' ' || c == '\n' || c == '\r' || c == '\t'; c = peek())
            get();
    }
    bool expect(char c) {
        if (get() != c) {
            // The text can live on the stack because fail() copies it into a QString.
            const char text[] = {'\'', c, '\'', ' ', 'e', 'x', 'p', 'e', 'c', 't', 'e', 'd', 0};
            return fail(text);
        }
        return true;
    }
    // Does not look past the word: in `nullx` the x is left for the enclosing object or array,
    // which then misses its comma or bracket.
    bool literal(const char* word) {
        for (const char* p = word; *p != 0; ++p) {
            if (get() != *p)
                return fail("not a JSON value");
        }
        return true;
    }

    // A string; its text kept in `keep`, up to kMaxTextChars, when `keepText`.
    bool string(QString& keep, bool keepText = true) {
        if (!expect('"'))
            return false;
        // Bytes are collected first and decoded once at the end, since a character may span
        // several get() calls.
        std::string utf8;
        for (;;) {
            int c = get();
            // Must come before the control character test, because kEnd is below 0x20 too.
            if (c == kEnd)
                return fail("unterminated string");
            if (c == '"')
                break;
            if (c < 0x20)
                return fail("control character in a string");
            if (c == '\\') {
                c = get();
                switch (c) {
                    case '"':
                    case '\\':
                    case '/':
                        break;
                    case 'b':
                        c = '\b';
                        break;
                    case 'f':
                        c = '\f';
                        break;
                    case 'n':
                        c = '\n';
                        break;
                    case 'r':
                        c = '\r';
                        break;
                    case 't':
                        c = '\t';
                        break;
                    case 'u': {
                        unsigned code = 0;
                        if (!hex4(code))
                            return false;
                        if (code >= 0xd800 && code < 0xdc00) {
                            unsigned low = 0;
                            if (get() != '\\' || get() != 'u' || !hex4(low) || low < 0xdc00 ||
                                low >= 0xe000)
                                return fail("broken surrogate pair");
                            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                        } else if (code >= 0xdc00 && code < 0xe000) {
                            return fail("broken surrogate pair");
                        }
                        if (keepText && utf8.size() < 4 * kMaxTextChars)
                            appendUtf8(utf8, code);
                        // The character is already appended as UTF-8, so the single-byte append
                        // below the switch must be skipped.
                        continue;
                    }
                    default:
                        return fail("unknown escape in a string");
                }
            }
            // Once the limit is reached the rest is still read to the closing quote, so that
            // parsing goes on at the right place.
            if (keepText && utf8.size() < 4 * kMaxTextChars)
                utf8 += static_cast<char>(c);
        }
        if (keepText)
            keep = cut(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
        return true;
    }
    // `code` must be 0 on entry, as the four digits are shifted in from the right: 00e9 gives
    // 0xe9.
    bool hex4(unsigned& code) {
        for (int i = 0; i < 4; ++i) {
            const int c = get();
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= unsigned(c - 'A' + 10);
            else
                return fail("bad \\u escape");
        }
        return true;
    }
    // Takes one whole code point, not a surrogate; string() has joined the pairs before. For 0xe9
    // the two bytes are 0xc0 | 3 = 0xc3 and 0x80 | 0x29 = 0xa9.
    static void appendUtf8(std::string& s, unsigned code) {
        if (code < 0x80) {
            s += char(code);
        } else if (code < 0x800) {
            s += char(0xc0 | (code >> 6));
            s += char(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            s += char(0xe0 | (code >> 12));
            s += char(0x80 | ((code >> 6) & 0x3f));
            s += char(0x80 | (code & 0x3f));
        } else {
            s += char(0xf0 | (code >> 18));
            s += char(0x80 | ((code >> 12) & 0x3f));
            s += char(0x80 | ((code >> 6) & 0x3f));
            s += char(0x80 | (code & 0x3f));
        }
    }
    bool number(double& v) {
        char text[64];
        size_t n = 0;
        for (int c = peek();
             (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
             c = peek()) {
            // Up to 63 characters fit; a longer number fails rather than being cut, which would
            // change its value.
            if (n + 1 >= sizeof text)
                return fail("number too long");
            text[n++] = static_cast<char>(get());
        }
        // from_chars ignores the locale, so the decimal point is a dot on every system, and it
        // needs no terminating zero.
        const auto [end, error] = std::from_chars(text, text + n, v);
        // An empty run is how value() refuses a character that starts no value, such as the
        // bracket in `[1,]`. Comparing `end` catches leftovers as in `1-2`, and the error code
        // catches numbers out of range like 1e999.
        if (n == 0 || error != std::errc() || end != text + n || text[0] == '+')
            return fail("not a JSON value");
        return true;
    }

    // Any value, kept in `keep` when it is given (within the budget of kept values).
    bool value(QJsonValue* keep, int depth) {
        // Each nested value passes depth + 1, so this one test bounds the recursion for kept and
        // dropped values alike.
        if (depth > kMaxDepth)
            return fail("nested too deeply");
        // kept_ counts over the whole file, not per member. Past the budget the value is still
        // parsed and checked, just not stored.
        if (keep != nullptr && kept_++ >= kMaxKeptValues)
            keep = nullptr;
        const int c = peek();
        if (c == '{') {
            QJsonObject object;
            if (!members(keep != nullptr, [&](const QString& key) {
                    QJsonValue member;
                    if (!value(keep != nullptr ? &member : nullptr, depth + 1))
                        return false;
                    // When a key comes twice in an object, the last one replaces the earlier.
                    if (keep != nullptr)
                        object[key] = member;
                    return true;
                }))
                return false;
            if (keep != nullptr)
                *keep = object;
            return true;
        }
        if (c == '[') {
            QJsonArray array;
            if (!elements(depth, [&] {
                    QJsonValue element;
                    if (!value(keep != nullptr ? &element : nullptr, depth + 1))
                        return false;
                    if (keep != nullptr)
                        array.append(element);
                    return true;
                }))
                return false;
            if (keep != nullptr)
                *keep = array;
            return true;
        }
        if (c == '"') {
            QString text;
            if (!string(text, keep != nullptr))
                return false;
            if (keep != nullptr)
                *keep = text;
            return true;
        }
        if (c == 't' || c == 'f') {
            if (!literal(c == 't' ? "true" : "false"))
                return false;
            if (keep != nullptr)
                *keep = c == 't';
            return true;
        }
        if (c == 'n') {
            if (!literal("null"))
                return false;
            if (keep != nullptr)
                *keep = QJsonValue(QJsonValue::Null);
            return true;
        }
        // Everything that is left must be a number; number() refuses it otherwise.
        double v = 0;
        if (!number(v))
            return false;
        if (keep != nullptr)
            *keep = v;
        return true;
    }

    // The members of the object that comes next, each key handed to `each` (which reads the
    // value); the key's text is kept only when `keepKeys`.
    template <typename Each>
    bool members(bool keepKeys, Each each) {
        if (!expect('{'))
            return false;
        skipSpace();
        // An empty object is settled before the loop, because in the loop a key is required. That
        // is also why a comma before the closing brace fails.
        if (peek() == '}') {
            get();
            return true;
        }
        for (;;) {
            QString key;
            skipSpace();
            if (!string(key, keepKeys))
                return false;
            skipSpace();
            if (!expect(':'))
                return false;
            skipSpace();
            // `each` has to consume exactly one value, since the next character is taken as the
            // comma or brace.
            if (!each(key))
                return false;
            skipSpace();
            const int next = get();
            if (next == '}')
                return true;
            if (next != ',')
                return fail("',' or '}' expected");
        }
    }

    // The elements of an array, each handed to `each` (which reads it); a value that is not an
    // array is read and dropped.
    template <typename Each>
    bool elements(int depth, Each each) {
        // `depth` is that of the array itself. value() calls this only once it has seen the
        // opening bracket, so the two cannot call each other forever on the same input.
        if (peek() != '[')
            return value(nullptr, depth);
        get();
        skipSpace();
        if (peek() == ']') {
            get();
            return true;
        }
        for (;;) {
            skipSpace();
            if (!each())
                return false;
            skipSpace();
            const int next = get();
            if (next == ']')
                return true;
            if (next != ',')
                return fail("',' or ']' expected");
        }
    }

    // A corner [x, y] of a coverage; anything else is read and dropped.
    bool corner(Coverage& coverage, int depth) {
        if (peek() != '[')
            return value(nullptr, depth);
        // NaN marks a coordinate that was not a number. In `["a", 3]` n reaches 2 with xy[0] still
        // NaN, and Coverage::add drops the pair.
        double xy[2] = {NAN, NAN};
        int n = 0;
        const bool ok = elements(depth, [&] {
            // Numbers are parsed straight into xy, without a QJsonValue for each corner. Further
            // elements only raise n, so `[1, 2, 3]` ends at 3 and is not added.
            if (n < 2 && (peek() == '-' || (peek() >= '0' && peek() <= '9')))
                return number(xy[n++]);
            ++n;
            return value(nullptr, depth + 1);
        });
        if (ok && n == 2)
            coverage.add(xy[0], xy[1]);
        return ok;
    }

    bool view(ReportData& out, int depth) {
        if (peek() != '{') {
            ++out.viewCount;
            return value(nullptr, depth);
        }
        // The members may come in any order, so the figures are gathered here and stored once the
        // object is complete.
        ViewRms rms{NAN, NAN, 0};
        const bool ok = members(true, [&](const QString& key) {
            if (key == QLatin1String("points1_px") || key == QLatin1String("points2_px")) {
                Coverage& coverage =
                    key == QLatin1String("points1_px") ? out.coverage1 : out.coverage2;
                // Corners enter the coverage at once, before the rest of the view is known to be
                // valid; readReport clears them if parsing fails later.
                return elements(depth + 1, [&] { return corner(coverage, depth + 2); });
            }
            if (key == QLatin1String("pose")) {
                QJsonValue v;
                const bool read = value(&v, depth + 1);
                // toInt() gives 0 when the pose is missing its number or is not a whole one.
                rms.pose = v.toInt();
                return read;
            }
            if (key == QLatin1String("rms_camera1_px") || key == QLatin1String("rms_camera2_px")) {
                QJsonValue v;
                const bool read = value(&v, depth + 1);
                (key == QLatin1String("rms_camera1_px") ? rms.camera1 : rms.camera2) = v.toDouble();
                return read;
            }
            return value(nullptr, depth + 1);
        });
        if (!ok)
            return false;
        // An RMS still NaN here had no member in the view, and is stored as 0 as in addView.
        if (out.viewCount++ < kMaxViewsCharted)
            out.views.push_back({std::isnan(rms.camera1) ? 0 : rms.camera1,
                                 std::isnan(rms.camera2) ? 0 : rms.camera2, rms.pose});
        return true;
    }

    bool topMember(const QString& key, ReportData& out) {
        if (key == QLatin1String("views"))
            return elements(1, [&] { return view(out, 2); });
        if (key == QLatin1String("epipolar_errors_px")) {
            return elements(1, [&] {
                // The first character decides: null and other non-numbers are read and left out,
                // so the list holds finite errors only.
                const int c = peek();
                if (c != '-' && !(c >= '0' && c <= '9'))
                    return value(nullptr, 2);
                double e = 0;
                if (!number(e))
                    return false;
                if (std::isfinite(e))
                    out.epipolarErrors.push_back(static_cast<float>(e));
                return true;
            });
        }
        if (key == QLatin1String("images") || key == QLatin1String("limits_ignored")) {
            const bool images = key == QLatin1String("images");
            QJsonArray& list = images ? out.images : out.limitsIgnored;
            int64_t& count = images ? out.imageCount : out.limitsIgnoredCount;
            return elements(1, [&] {
                QJsonValue entry;
                // The count is raised before the entry is read, so in the test below it already
                // includes this entry: the one that brings it to kMaxListed is still appended, the
                // next is not.
                if (!value(count++ < kMaxListed ? &entry : nullptr, 2))
                    return false;
                if (list.size() < kMaxListed && count <= kMaxListed)
                    list.append(entry);
                return true;
            });
        }
        QJsonValue member;
        if (!value(&member, 1))
            return false;
        // Must come before setImageSize, which looks the size up in out.report. That call also
        // sends the corners read so far into the grid.
        out.report[key] = member;
        if (key == QLatin1String("image_size"))
            setImageSize(out);
        return true;
    }

    QFile& in_;
    const int64_t maxBytes_;
    char buffer_[1 << 16];
    // Equal values mean that the buffer is used up, which is also the starting state, so the first
    // peek() fills it.
    size_t at_ = 0, size_ = 0;
    int64_t read_ = 0, consumed_ = 0;
    int kept_ = 0;
    bool tooLarge_ = false;
    // Empty means no problem so far; failed() and fill() rely on this, so fail() must not be given
    // an empty text.
    QString problem_;
    int64_t problemAt_ = 0;
};

}  // namespace

bool readReport(const QString& path, int64_t maxBytes, ReportData& out, QString& why) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    // On the heap because the reader carries its 64 KiB buffer inside itself.
    auto reader = std::make_unique<Reader>(in, maxBytes);
    // `out` is emptied before parsing, as counts and lists are added to, and again after a
    // failure, so no half-read report is left. If the file cannot be opened, it stays untouched.
    out = ReportData{};
    if (reader->read(out))
        return true;
    why = reader->tooLarge()
              ? QStringLiteral("%1 is larger than a report can be (64 MiB)").arg(path)
              : QStringLiteral("%1 is not a report: %2").arg(path, reader->problem());
    out = ReportData{};
    return false;
}

}  // namespace ocureport::detail
