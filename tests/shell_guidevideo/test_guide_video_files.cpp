// The guide video and its two subtitle files as shipped in the resource folder: well-formed
// SRT, the same cues in both languages, readable at the player's font size, and all within the
// video, whose duration libvlc reads.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

#include <chrono>
#include <thread>

#include <vlc/vlc.h>

#include "build_paths.h"
#include "guidevideo/GuideVideoStart.h"

namespace {

// The source tree stands in for the program folder, so the tests read the files where they are
// kept.
const QString kProgramFolder = QString::fromStdString(buildpaths::SourceDir());

struct Cue {
    // Both in milliseconds from the start of the video.
    int64_t startMs = 0, endMs = 0;
    QStringList lines;
};

// Each failing return drops the cues parsed so far, so look at the error before using the cues.
struct Srt {
    std::vector<Cue> cues;
    QString error;  // empty when the file parsed
};

// Takes four captures in a row, hours to milliseconds, beginning at group first: 00:01:02,500
// gives ((0 * 60 + 1) * 60 + 2) * 1000 + 500 = 62500.
int64_t millis(const QRegularExpressionMatch& m, int first) {
    const auto n = [&](int i) { return m.captured(first + i).toLongLong(); };
    return ((n(0) * 60 + n(1)) * 60 + n(2)) * 1000 + n(3);
}

// Strict SubRip: numbered blocks from 1, a timing line, one or more text lines, a blank line.
Srt parseSrt(const QByteArray& bytes) {
    Srt srt;
    // Stateless makes a sequence cut off at the end of the bytes an error, instead of keeping it
    // for a next call that never comes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens on conversion to QString, so keep this type: with auto, hasError()
    // would be asked before anything was decoded.
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return {{}, QStringLiteral("not UTF-8")};
    // A byte order mark left in the text would keep the first line from being equal to "1".
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Has to come before the split, which looks for two bare line feeds.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    static const QRegularExpression timing(QStringLiteral(
        R"(^(\d\d):([0-5]\d):([0-5]\d),(\d\d\d) --> (\d\d):([0-5]\d):([0-5]\d),(\d\d\d)$)"));
    // Trimming drops the final newline, which would otherwise leave an empty last text line. A
    // second blank line between blocks is not forgiven: the next block then begins with an empty
    // line and fails the number check.
    const QStringList blocks = text.trimmed().split(QStringLiteral("\n\n"));
    for (int i = 0; i < blocks.size(); ++i) {
        const QStringList lines = blocks[i].split(QLatin1Char('\n'));
        // The size is tested first, so lines[0] and lines[1] exist from here on. An empty text
        // still yields one block with one line and is refused here.
        if (lines.size() < 3 || lines[0] != QString::number(i + 1))
            return {{}, QStringLiteral("block %1 is not numbered %1 or has no text").arg(i + 1)};
        const QRegularExpressionMatch m = timing.match(lines[1]);
        if (!m.hasMatch())
            return {{}, QStringLiteral("block %1: bad timing line '%2'").arg(i + 1).arg(lines[1])};
        // Groups 1 to 4 are the start and 5 to 8 the end. Whether the end follows the start is not
        // checked here.
        Cue cue{millis(m, 1), millis(m, 5), lines.mid(2)};
        for (const QString& line : cue.lines) {
            // A line of spaces does not separate blocks, so it gets this far as if it were text.
            if (line.trimmed().isEmpty())
                return {{}, QStringLiteral("block %1: empty text line").arg(i + 1)};
        }
        srt.cues.push_back(cue);
    }
    return srt;
}

// A file that cannot be opened gives no bytes, which parseSrt reports as a bad block 1.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Srt subtitlesOf(int language) {
    return parseSrt(readFile(guidevideo::SubtitlePath(kProgramFolder, language)));
}

// The video's length as libvlc reads it from the file, in ms; -1 when it cannot.
int64_t videoDurationMs() {
    const char* args[] = {"--no-video", "--no-audio"};
    libvlc_instance_t* vlc = libvlc_new(2, args);
    if (vlc == nullptr)
        return -1;
    int64_t duration = -1;
    const QByteArray path = guidevideo::VideoPath(kProgramFolder).toUtf8();
    if (libvlc_media_t* media = libvlc_media_new_path(vlc, path.constData())) {
        // Parsing runs in the background; 0 only means that it was started, with a limit of 5000
        // ms.
        if (libvlc_media_parse_with_options(media, libvlc_media_parse_local, 5000) == 0) {
            // One second longer than libvlc's own limit, so a slow parse normally ends with a
            // timeout status before this loop gives up.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
            while (libvlc_media_get_parsed_status(media) == 0 &&
                   std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // A skipped, failed or timed-out parse also ends the wait, and then the duration stays
            // -1.
            if (libvlc_media_get_parsed_status(media) == libvlc_media_parsed_status_done)
                duration = libvlc_media_get_duration(media);
        }
        libvlc_media_release(media);
    }
    libvlc_release(vlc);
    return duration;
}

}  // namespace

TEST(SrtParser, RefusesWhatIsNotSubRip) {
    struct Case {
        const char* name;
        QByteArray bytes;
        bool parses;
    };
    // Each refused case breaks a single rule, so it cannot fail for another reason.
    const Case cases[] = {
        {"good",
         "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nA\nB\n",
         true},
        {"CRLF and BOM",
         "\xEF\xBB\xBF"
         "1\r\n00:00:01,000 --> 00:00:02,000\r\nHi\r\n",
         true},
        {"numbered from 0", "0\n00:00:01,000 --> 00:00:02,000\nHi\n", false},
        {"a number skipped",
         "1\n00:00:01,000 --> 00:00:02,000\nA\n\n3\n00:00:03,000 --> 00:00:04,000\nB\n", false},
        {"dot before the ms", "1\n00:00:01.000 --> 00:00:02,000\nHi\n", false},
        {"61 seconds", "1\n00:00:61,000 --> 00:01:02,000\nHi\n", false},
        {"no text", "1\n00:00:01,000 --> 00:00:02,000\n", false},
        {"not UTF-8", "1\n00:00:01,000 --> 00:00:02,000\n\xD6\xD0\xCE\xC4\n", false},
    };
    for (const Case& c : cases) {
        const Srt srt = parseSrt(c.bytes);
        EXPECT_EQ(srt.error.isEmpty(), c.parses) << c.name << ": " << srt.error.toStdString();
    }
    // The table only shows whether a text parses; the values are checked on its first case, where
    // 00:00:02,500 has to become 2500.
    const Srt good = parseSrt(cases[0].bytes);
    ASSERT_EQ(good.cues.size(), 2u);
    EXPECT_EQ(good.cues[0].startMs, 1000);
    EXPECT_EQ(good.cues[0].endMs, 2500);
    EXPECT_EQ(good.cues[1].lines, QStringList({QStringLiteral("A"), QStringLiteral("B")}));
}

TEST(GuideVideoFiles, VideoRunsAboutAMinute) {
    const int64_t duration = videoDurationMs();
    ASSERT_GT(duration, 0) << "libvlc could not read the guide video";
    EXPECT_GE(duration, 45000);
    EXPECT_LE(duration, 90000);
}

TEST(GuideVideoFiles, SubtitlesParseAndStayWithinTheVideo) {
    const int64_t duration = videoDurationMs();
    // Stops on the -1 of an unreadable video, which would make the limits below meaningless.
    ASSERT_GT(duration, 0);
    for (const int language : {1, 2}) {
        SCOPED_TRACE(language == 1 ? "Chinese" : "English");
        const Srt srt = subtitlesOf(language);
        ASSERT_TRUE(srt.error.isEmpty()) << srt.error.toStdString();
        ASSERT_FALSE(srt.cues.empty());
        int64_t previousEnd = 0;
        for (size_t i = 0; i < srt.cues.size(); ++i) {
            const Cue& cue = srt.cues[i];
            SCOPED_TRACE(::testing::Message() << "cue " << i + 1);
            // A cue may start exactly where the one before ended; this also keeps the cues in time
            // order.
            EXPECT_GE(cue.startMs, previousEnd) << "overlaps the cue before";
            // Long enough to be read.
            EXPECT_GE(cue.endMs - cue.startMs, 1500);
            EXPECT_LE(cue.endMs, duration);
            // After the loop this is the end of the last cue: in a video of 60000 ms it has to lie
            // between 55000 and 60000.
            previousEnd = cue.endMs;
        }
        // The last words come near the end of the picture.
        EXPECT_GE(previousEnd, duration - 5000);
    }
}

TEST(GuideVideoFiles, BothLanguagesSayTheirCuesAtTheSameTimes) {
    const Srt chinese = subtitlesOf(1), english = subtitlesOf(2);
    ASSERT_TRUE(chinese.error.isEmpty() && english.error.isEmpty());
    // Has to stop the test on a mismatch, since the loop indexes both lists by the English count.
    ASSERT_EQ(chinese.cues.size(), english.cues.size());
    for (size_t i = 0; i < english.cues.size(); ++i) {
        EXPECT_EQ(chinese.cues[i].startMs, english.cues[i].startMs) << "cue " << i + 1;
        EXPECT_EQ(chinese.cues[i].endMs, english.cues[i].endMs) << "cue " << i + 1;
    }
}

TEST(GuideVideoFiles, LinesFitThePictureInTheirScript) {
    // At a twentieth of the picture height a 1280-pixel line holds about 50 Latin letters or
    // 30 Chinese characters; two lines at most keep the picture free.
    struct Case {
        int language;
        // Compared with QString::size(), so spaces and punctuation count too.
        int maxLineLength;
    };
    for (const Case c : {Case{1, 22}, Case{2, 50}}) {
        SCOPED_TRACE(c.language == 1 ? "Chinese" : "English");
        const Srt srt = subtitlesOf(c.language);
        ASSERT_TRUE(srt.error.isEmpty());
        for (size_t i = 0; i < srt.cues.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "cue " << i + 1);
            const QStringList& lines = srt.cues[i].lines;
            EXPECT_LE(lines.size(), 2);
            // Gathered over the whole cue: one Chinese character in either line is enough, while
            // one foreign character spoils an English cue.
            bool cjk = false, nonAscii = false;
            for (const QString& line : lines) {
                EXPECT_LE(line.size(), c.maxLineLength) << line.toStdString();
                for (const QChar ch : line) {
                    // The basic block of Chinese characters; Chinese punctuation lies outside it
                    // and does not count.
                    cjk = cjk || (ch.unicode() >= 0x4E00 && ch.unicode() <= 0x9FFF);
                    // 0x7E is the last printable ASCII character, so curly quotes and long dashes
                    // are refused as well.
                    nonAscii = nonAscii || ch.unicode() > 0x7E;
                }
            }
            if (c.language == 1) {
                EXPECT_TRUE(cjk) << "no Chinese in the Chinese subtitles";
            } else {
                EXPECT_FALSE(nonAscii) << "not plain English";
            }
        }
    }
}
