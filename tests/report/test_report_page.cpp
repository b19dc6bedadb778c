// report.html: one page with nothing outside it, the verdict first in the operator's words, the
// figures against their limits and four charts drawn by Qt Charts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "build_paths.h"
#include "ocuquality/quality_report.h"
#include "ocuquality/quality_run.h"
#include "ocureport/report_page.h"
#include "report_sample.h"

using ocuquality::Figure;

namespace {

// The report both verdicts are tested with. Only the baseline change differs: 0.1 % is within the
// default limits and 21.6 % is over them. Figures not set here keep their initial values, which
// have to pass, or the passing report would fail.
std::string sampleJson(bool pass) {
    const ocuquality::QualityInputs in = reporttest::sampleInputs();
    ocuquality::QualityFigures f;
    f[Figure::ReprojectionRms] = 0.4;
    f[Figure::BaselineChange] = pass ? 0.1 : 21.6;
    f.views = {{0.3, 0.4, 2}, {0.5, 0.6, 2}};
    f.epipolarErrorsPx = {0.1f, 0.2f, 0.3f, 0.45f};
    const ocuquality::QualityLimits limits;
    ocuquality::ReportContext context;
    context.sensor = "front";
    return ocuquality::reportJson(in, f, limits, ocuquality::judge(f, limits), context);
}

// Goes through the JSON text instead of building an object by hand, so the keys reportJson()
// writes and the keys the page reads are tested against each other.
QString pageOf(bool pass) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(sampleJson(pass)));
    EXPECT_TRUE(doc.isObject());
    return QString::fromUtf8(ocureport::reportPage(doc.object()));
}

TEST(ReportPage, IsSelfContainedAndStartsWithTheVerdict) {
    for (const bool pass : {true, false}) {
        const QString page = pageOf(pass);
        // The bare scheme is searched for, so even an address in plain text or in an XML namespace
        // fails the test.
        EXPECT_FALSE(page.contains(QStringLiteral("http:"))) << pass;
        EXPECT_FALSE(page.contains(QStringLiteral("https:"))) << pass;
        EXPECT_FALSE(page.contains(QStringLiteral("<link"))) << pass;
        EXPECT_FALSE(page.contains(QStringLiteral("<script"))) << pass;
        // Every image is inline.
        const QRegularExpression source(QStringLiteral("src='([^']{0,30})"));
        // The pattern captures at most 30 characters of each source. That covers the 22 of the
        // expected prefix without copying a whole picture.
        int images = 0;
        // next() in the body moves the iterator on, so it has to be called exactly once per round;
        // the loop header only counts.
        for (auto it = source.globalMatch(page); it.hasNext(); ++images)
            EXPECT_TRUE(it.next().captured(1).startsWith(QStringLiteral("data:image/png;base64,")));
        EXPECT_EQ(images, 4) << "per-view RMS, epipolar histogram, two coverage maps";
        const qsizetype verdict = page.indexOf(QStringLiteral("class='verdict"));
        // A missing verdict gives -1, which the next check alone would accept as standing before
        // the first heading.
        EXPECT_GT(verdict, 0);
        EXPECT_LT(verdict, page.indexOf(QStringLiteral("<h2>")));
        EXPECT_TRUE(page.contains(pass ? QStringLiteral("PASSED") : QStringLiteral("FAILED")));
        EXPECT_TRUE(page.contains(QStringLiteral("Before (set 1)")));
    }
}

TEST(ReportPage, AFailureNamesItsFigureAndWhatItUsuallyMeans) {
    const QString page = pageOf(false);
    EXPECT_TRUE(page.contains(QStringLiteral("was not uploaded")));
    EXPECT_TRUE(page.contains(QStringLiteral("Baseline length change from set 1 is 21.600 %")));
    EXPECT_TRUE(page.contains(QStringLiteral("board size the tool was given is wrong")));
    // The failed row is marked, the passed ones are not.
    EXPECT_TRUE(page.contains(
        QStringLiteral("<tr class=bad><td>Baseline length change from set 1</td><td>21.600")));
    // The sample's RMS of 0.4 is within its limit in the failing report too, so only the baseline
    // row may be marked.
    EXPECT_TRUE(page.contains(
        QStringLiteral("<tr class=ok><td>Reprojection error (RMS, both cameras)</td><td>0.400")));
}

// The report as an object that tests can alter before drawing. Altering a figure here does not
// judge it again: the verdict and its reasons stay as sampleJson() wrote them unless a test
// changes them as well.
QJsonObject reportOf(bool pass) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(sampleJson(pass))).object();
}

// Sets report[path...] = value, `path` naming nested objects.
void put(QJsonObject& report, const QStringList& path, const QJsonValue& value) {
    // The last name of the path ends the recursion. The path needs at least one name, since
    // path[0] is read in either case.
    if (path.size() == 1) {
        report[path[0]] = value;
        return;
    }
    // toObject() returns a copy, so the inner object is changed and then stored back; without the
    // store the change would be lost. A missing key or one that is not an object gives an empty
    // object, so the missing levels of a path are created on the way.
    QJsonObject inner = report[path[0]].toObject();
    put(inner, path.mid(1), value);
    report[path[0]] = inner;
}

// Every judged figure has its row on the page and, failed, its words and meaning in the advice:
// the page's words are the figure table's, so a figure added to it cannot go missing here.
TEST(ReportPage, EveryJudgedFigureHasItsRowAndItsMeaning) {
    for (const ocuquality::FigureInfo& info : ocuquality::kFigures) {
        QJsonObject report = reportOf(true);
        // The verdict is set by hand because nothing judges the report again. The reasons in it
        // are still those of a passing run, so the page has to find the failed figure by holding
        // the figures against their limits.
        put(report, {QStringLiteral("verdict")}, QStringLiteral("fail"));
        // 1000 has to be over the limit of every entry in kFigures; a new figure whose limit
        // allows that much needs another value here.
        put(report, {QStringLiteral("figures"), QLatin1String(info.jsonName)}, 1000.0);
        const QString page = QString::fromUtf8(ocureport::reportPage(report));
        const QString words = QString::fromUtf8(info.words);
        EXPECT_TRUE(
            page.contains(QStringLiteral("<tr class=bad><td>%1</td><td>1000.000").arg(words)))
            << info.jsonName;
        const qsizetype advice = page.indexOf(QStringLiteral("class=advice"));
        const qsizetype named = page.indexOf(words + QStringLiteral(" is 1000.000"));
        EXPECT_GT(named, advice) << info.jsonName;
        // The first heading ends the part under the verdict, so the figure's row in the table
        // further down cannot satisfy this check.
        EXPECT_LT(named, page.indexOf(QStringLiteral("<h2>"))) << info.jsonName;
        // The page escapes the meaning, so the expected text is escaped in the same way before it
        // is searched for.
        EXPECT_TRUE(page.contains(QString::fromUtf8(info.failureMeaning).toHtmlEscaped()))
            << info.jsonName;
        for (const ocuquality::FigureInfo& other : ocuquality::kFigures) {
            // Both loops refer to elements of the same array, so comparing addresses tells whether
            // they stand at the same figure. All other rows must stay unmarked, which shows that
            // one failure does not colour its neighbours.
            if (&other != &info) {
                EXPECT_TRUE(page.contains(
                    QStringLiteral("<tr class=ok><td>%1</td>").arg(QString::fromUtf8(other.words))))
                    << other.jsonName << " while " << info.jsonName << " failed";
            }
        }
    }
}

// A failed report whose one figure is not a number still names it, and says why it failed.
TEST(ReportPage, AFigureThatIsNotANumberIsNamedInTheAdvice) {
    QJsonObject report = reportOf(false);
    // A default QJsonValue is null, which the page writes as "n/a". The baseline change of this
    // report is over its limit as well, so the null figure has to be named in addition to an
    // ordinary failure.
    put(report, {QStringLiteral("figures"), QStringLiteral("epipolar_p95_px")}, QJsonValue());
    const QString page = QString::fromUtf8(ocureport::reportPage(report));
    const qsizetype advice = page.indexOf(QStringLiteral("class=advice"));
    const qsizetype named = page.indexOf(QStringLiteral("Epipolar error, 95th percentile is n/a"));
    EXPECT_GT(named, advice);
    EXPECT_LT(named, page.indexOf(QStringLiteral("<h2>")));
}

// Every text of report.json reaches the page as text: a tag in any of them is shown, not obeyed.
TEST(ReportPage, EveryTextFromTheFileIsEscaped) {
    const QString tag = QStringLiteral("<script>alert(1)</script>");
    // Both fields of an entry carry the tag, so escaping only one of them is not enough to pass.
    const QJsonValue entries =
        QJsonArray{QJsonObject{{QStringLiteral("entry"), tag}, {QStringLiteral("reason"), tag}}};
    const QJsonValue images =
        QJsonArray{QJsonObject{{QStringLiteral("file"), tag}, {QStringLiteral("sha256"), tag}}};
    struct Case {
        QStringList path;
        QJsonValue value;
    };
    // Each case replaces one value and leaves the rest of the report as it was, so a failure
    // points at a single field. A text newly added to report.json is only covered once its path is
    // listed here.
    const Case cases[] = {
        {{QStringLiteral("sensor")}, tag},
        {{QStringLiteral("aircraft")}, tag},
        {{QStringLiteral("utc_time")}, tag},
        {{QStringLiteral("units"), QStringLiteral("baseline_change_percent")}, tag},
        {{QStringLiteral("units"), QStringLiteral("reprojection_rms_px")}, tag},
        {{QStringLiteral("figures"), QStringLiteral("epipolar_axis")}, tag},
        {{QStringLiteral("software"), QStringLiteral("version")}, tag},
        {{QStringLiteral("software"), QStringLiteral("opencv")}, tag},
        {{QStringLiteral("limits_ignored")}, entries},
        {{QStringLiteral("images")}, images},
    };
    // The page words its top part differently for each verdict, so a text could be escaped in one
    // and not in the other.
    for (const bool pass : {true, false}) {
        for (const Case& c : cases) {
            QJsonObject report = reportOf(pass);
            put(report, c.path, c.value);
            const QString page = QString::fromUtf8(ocureport::reportPage(report));
            // The page has no script of its own, so any hit comes from the altered field.
            EXPECT_FALSE(page.contains(QStringLiteral("<script")))
                << c.path.join('.').toStdString() << " pass " << pass;
        }
    }
}

// Figures no calibration gives, written to crash a renderer that trusts them, draw a page.
TEST(ReportPage, CraftedFiguresDrawAPage) {
    struct Case {
        const char* what;
        QJsonArray errors;
        double meanLimit;
    };
    // The values aim at the arithmetic of a chart. With a limit of 0 and every error 0, a scale
    // taken from either is 0 and dividing by it gives no usable number. 1e308 is close to the
    // largest double, about 1.8e308, so doubling it already overflows to infinity.
    const Case cases[] = {
        {"a huge negative error", {0.1, -1e6, 0.2}, 0.5},
        {"a limit of 0 and every error 0", {0.0, 0.0, 0.0}, 0},
        {"a negative limit", {0.1, 0.2}, -3},
        {"an enormous error and limit", {1e308, 0.1}, 1e308},
        {"errors that are not numbers", {QStringLiteral("x"), QJsonValue(), 0.1}, 0.5},
        {"no errors", {}, 0.5},
    };
    for (const Case& c : cases) {
        QJsonObject report = reportOf(false);
        report[QStringLiteral("epipolar_errors_px")] = c.errors;
        put(report, {QStringLiteral("thresholds"), QStringLiteral("epipolar_mean_px")},
            c.meanLimit);
        // Getting a page back at all is the point: a crash or an endless loop would stop the test
        // before this check. What the chart shows for such figures is not tested.
        EXPECT_TRUE(ocureport::reportPage(report).startsWith("<!DOCTYPE html>")) << c.what;
    }
    // An image of absurd size, corners outside it and views without corners.
    QJsonObject report = reportOf(false);
    // 2147483647 is the largest 32-bit int, so adding 1 to a side or multiplying the two sides
    // overflows in int arithmetic.
    report[QStringLiteral("image_size")] = QJsonArray{2147483647, 2147483647};
    QJsonArray views = report[QStringLiteral("views")].toArray();
    // This view has one corner far outside the picture, no corners for camera 2 and no figures;
    // the next one is a number instead of an object.
    views.append(QJsonObject{{QStringLiteral("points1_px"), QJsonArray{QJsonArray{-5, 1e300}}}});
    views.append(QJsonValue(3));
    report[QStringLiteral("views")] = views;
    EXPECT_TRUE(ocureport::reportPage(report).startsWith("<!DOCTYPE html>"));
}

// Lines of the settings that were not taken are on the page, under the verdict, as text.
TEST(ReportPage, NamesTheLimitsNotTakenFromTheSettings) {
    EXPECT_FALSE(pageOf(true).contains(QStringLiteral("Limits not taken")));
    QJsonObject report =
        QJsonDocument::fromJson(QByteArray::fromStdString(sampleJson(true))).object();
    QJsonObject entry;
    // The entry contains a tag, so the same line also shows that it is escaped: the page is
    // expected to write &lt;b&gt;. The reason is passed in ready-made; nothing here checks the
    // limit's range.
    entry[QStringLiteral("entry")] = QStringLiteral("MaxBaselineChangePercent=<b>1e308");
    entry[QStringLiteral("reason")] =
        QStringLiteral("outside its range 0.5 to 15 %; the limit stays 5 %");
    report[QStringLiteral("limits_ignored")] = QJsonArray{entry};
    const QString page = QString::fromUtf8(ocureport::reportPage(report));
    const qsizetype said = page.indexOf(QStringLiteral(
        "<code>MaxBaselineChangePercent=&lt;b&gt;1e308</code>: outside its range 0.5 to 15 %; the "
        "limit stays 5 %"));
    // The note has to stand between the verdict and the table of figures, where it is read before
    // the limits it concerns.
    EXPECT_GT(said, page.indexOf(QStringLiteral("class='verdict")));
    EXPECT_LT(said, page.indexOf(QStringLiteral("<h2>Figures")));
}

// What the robust calibration left out is listed in the operator's words under the per-view chart,
// escaped like every text of the file; the JSON names each view's pose and the removed ones.
TEST(ReportPage, NamesWhatWasLeftOutUnderTheViews) {
    // A run with nothing removed must not get the heading at all, not even with an empty list.
    EXPECT_FALSE(pageOf(true).contains(QStringLiteral("Left out of the run")));
    const ocuquality::QualityInputs in = reporttest::sampleInputs();
    ocuquality::QualityFigures f;
    f.views = {{0.3, 0.4, 2}, {0.5, 0.6, 2}};
    const ocuquality::QualityLimits limits;
    ocuquality::ReportContext context;
    // Poses are counted from 0 in the context and from 1 in the JSON and in the operator's words:
    // the second view's 7 is written as pose 8, and the removed pose 6 below as pose 7.
    context.viewPoses = {0, 7};
    ocuquality::Removal view;
    view.kind = "view";
    view.pose = 6;
    view.figurePx = 5.8;
    view.reason = "its RMS 5.80 px stands over 1.00 px";
    view.recaptured = true;
    context.removals = {view};
    // These sentences are what the page lists, while the Removal itself goes into the JSON. The
    // angle brackets are there to be escaped.
    context.removalWords = {"Pose 7 was shaken <or moved>; it was captured again."};
    const std::string json =
        ocuquality::reportJson(in, f, limits, ocuquality::judge(f, limits), context);
    const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    const QJsonArray views = report[QStringLiteral("views")].toArray();
    ASSERT_EQ(views.size(), 2);
    EXPECT_EQ(views[1].toObject()[QStringLiteral("pose")].toInt(), 8);
    const QJsonObject removed = report[QStringLiteral("removed")].toObject();
    const QJsonArray removedViews = removed[QStringLiteral("views")].toArray();
    ASSERT_EQ(removedViews.size(), 1);
    EXPECT_EQ(removedViews[0].toObject()[QStringLiteral("pose")].toInt(), 7);
    EXPECT_TRUE(removedViews[0].toObject()[QStringLiteral("recaptured")].toBool());
    // The removal's kind is "view", so it must not turn up among the markers. toArray() also gives
    // an empty array for a missing key, so this holds whether the list is written empty or left
    // out.
    EXPECT_TRUE(removed[QStringLiteral("markers")].toArray().isEmpty());
    const QString page = QString::fromUtf8(ocureport::reportPage(report));
    const qsizetype listed = page.indexOf(
        QStringLiteral("<li>Pose 7 was shaken &lt;or moved&gt;; it was captured again.</li>"));
    EXPECT_GT(listed, page.indexOf(QStringLiteral("<h2>Each view</h2>")));
    // The list belongs to the per-view chart, so it has to come before the next section's heading.
    EXPECT_LT(listed, page.indexOf(QStringLiteral("<h2>Epipolar error</h2>")));
}

// The run's table says how the corners were placed and what the method did; a report that does
// not say (an older one) has no such row.
TEST(ReportPage, NamesHowTheCornersWerePlaced) {
    struct Case {
        const char* method;
        const char* row;  // as the page says it; empty: no row
    };
    // How much the row says depends on the method: "edges" gives all three counts, "subpix" leaves
    // out the markers cut off, "none" gives no counts and an empty method gives no row.
    const Case cases[] = {
        {"edges",
         "<tr><td>Corners</td><td>fitted to the markers' edges (edges): 6784 refined, 28 kept as "
         "detected, 11 markers cut off by the picture's border left out</td></tr>"},
        {"subpix",
         "<tr><td>Corners</td><td>refined in a window around each corner (subpix): 6784 "
         "refined, 28 kept as detected</td></tr>"},
        {"none", "<tr><td>Corners</td><td>as the detector found them (none)</td></tr>"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        ocuquality::QualityInputs in;
        in.imageSize = cv::Size(640, 400);
        in.imagePoints1 = {{{10, 20}, {630, 390}}};
        in.imagePoints2 = in.imagePoints1;
        in.R = cv::Mat::eye(3, 3, CV_64F);
        in.T = (cv::Mat_<double>(3, 1) << -9.9, 0, 0);
        ocuquality::QualityFigures f;
        f.views = {{0.3, 0.4, 2}};
        const ocuquality::QualityLimits limits;
        ocuquality::ReportContext context;
        // The counts are the same for every method, so a difference between the rows can only come
        // from the method.
        context.cornerRefinement = {c.method, 6784, 28, 11};
        const std::string json =
            ocuquality::reportJson(in, f, limits, ocuquality::judge(f, limits), context);
        const QJsonObject report =
            QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
        const QJsonObject refinement = report[QStringLiteral("corner_refinement")].toObject();
        const QString page = QString::fromUtf8(ocureport::reportPage(report));
        if (*c.row == '\0') {
            // An empty method leaves the whole key out of the JSON, which is also how a report
            // without this information looks to the page.
            EXPECT_FALSE(report.contains(QStringLiteral("corner_refinement")));
            EXPECT_FALSE(page.contains(QStringLiteral("<td>Corners</td>")));
            continue;
        }
        // The JSON keeps all the counts for every named method, even those the page leaves out of
        // its row, such as the 11 markers with "subpix".
        EXPECT_EQ(refinement[QStringLiteral("method")].toString(), QLatin1String(c.method));
        EXPECT_EQ(refinement[QStringLiteral("corners_refined")].toInt(), 6784);
        EXPECT_EQ(refinement[QStringLiteral("corners_unrefined")].toInt(), 28);
        EXPECT_EQ(refinement[QStringLiteral("markers_cut_off")].toInt(), 11);
        const qsizetype row = page.indexOf(QString::fromUtf8(c.row));
        // A row that is not found gives -1 and fails here, whether or not the heading is there.
        EXPECT_GT(row, page.indexOf(QStringLiteral("<h2>Run</h2>"))) << page.toStdString();
    }
}

// The program reads at most a report's largest size, whatever size the file says (a device or
// a pipe says 0), and writes the page through a fresh name: a link planted at the page is
// replaced, never written through.
TEST(ReportPage, TheProgramReadsNoMoreThanAReportAndFollowsNoLinkWhenWriting) {
    const std::string program = buildpaths::BinaryDir() + "/bin/ocureport";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Under a limit of its address space, so that a reader without a cap fails instead of
    // taking the machine's memory.
    struct Source {
        // Pasted unquoted into a bash script, so it may be a process substitution as well as a
        // file name. The program then reads a pipe, whose size does not tell how much will come.
        const char* path;
        const char* said;
    };
    for (const Source source :
         {Source{"/dev/zero", "is not a report: "},
          // An endless report that reads well: refused at the cap.
          Source{R"(<(printf '{"epipolar_errors_px": ['; yes 0.1,))",
                 "is larger than a report can be (64 MiB)"},
          Source{R"(<(printf '{"a": '; head -c 100000 /dev/zero | tr '\0' '['))",
                 "nested too deeply"}}) {
        // ulimit -v counts in KiB, so this allows about 2.9 GiB, far above the 64 MiB cap.
        // Sanitizers reserve much more address space than that, which is why the block is left out
        // under them. exec puts the program in bash's place, so the limit and the exit status are
        // its own. The temporary stream is closed at the end of the statement, so the script is
        // complete before it is run.
        std::ofstream("feed.sh") << "ulimit -v 3000000\nexec " << program << " " << source.path
                                 << " endless.html\n";
        // system() returns a wait status, from which the exit code has to be extracted. 1 is the
        // program's own refusal; being ended by a signal, as after a failed allocation nobody
        // catches, would not give 1.
        EXPECT_EQ(WEXITSTATUS(std::system("bash feed.sh 2> endless.txt")), 1) << source.path;
        std::ifstream said("endless.txt");
        std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(source.said), std::string::npos) << source.path << ": " << text;
        EXPECT_FALSE(std::filesystem::exists("endless.html"));
    }
#endif
    std::ofstream("report.json") << sampleJson(false);
    std::ofstream("elsewhere.txt") << "not the page\n";
    // create_symlink() throws if the name exists, so a link or page left by an earlier run is
    // removed first. remove() takes away the link itself, not the file it points to.
    std::filesystem::remove("linked.html");
    std::filesystem::create_symlink("elsewhere.txt", "linked.html");
    // The report's verdict is "fail", yet the program succeeds: its exit code tells whether the
    // page was written, not whether the calibration passed.
    EXPECT_EQ(std::system((program + " report.json linked.html").c_str()), 0);
    // symlink_status() looks at the name itself. Asking is_regular_file() about the path would
    // follow the link and be true even if it were still there.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status("linked.html")));
    std::ifstream kept("elsewhere.txt");
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "not the page\n");
}

// The program reads the file through a small buffer and reduces the per-corner arrays as they
// come; its page is the one drawn from the whole document.
TEST(ReportPage, TheProgramDrawsThePageOfTheWholeDocument) {
    const std::string program = buildpaths::BinaryDir() + "/bin/ocureport";
    for (const bool pass : {true, false}) {
        QJsonObject report = reportOf(pass);
        // The backslash and the quotes have to be escaped in the JSON, and the letters outside
        // ASCII take two to four bytes in UTF-8. A reader working through a small buffer has to
        // put such sequences together correctly wherever the buffer ends.
        report[QStringLiteral("limits_ignored")] = QJsonArray{QJsonObject{
            {QStringLiteral("entry"), QStringLiteral("Max\\x1b=1 \u00b5")},
            {QStringLiteral("reason"), QStringLiteral("not a limit this tool knows \"here\"")}}};
        report[QStringLiteral("sensor")] = QStringLiteral("fr\u00f6nt \U0001F600");
        const QByteArray json = QJsonDocument(report).toJson();
        QFile file(QStringLiteral("whole.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
        // Closing writes out what is still buffered; the program started next would otherwise read
        // a shortened file.
        file.close();
        ASSERT_EQ(std::system((program + " whole.json whole.html").c_str()), 0);
        QFile html(QStringLiteral("whole.html"));
        ASSERT_TRUE(html.open(QIODevice::ReadOnly));
        // The expected page is drawn from the same bytes the program reads, not from the object
        // above, so both sides have numbers that went through the same text.
        const QByteArray expected = ocureport::reportPage(QJsonDocument::fromJson(json).object());
        // The pages are compared byte for byte, pictures included, so reportPage() has to give the
        // same output for the same report in any process.
        EXPECT_EQ(html.readAll(), expected) << pass;
    }
}

TEST(ReportPage, TheProgramWritesThePageAndRefusesWhatIsNotAReport) {
    std::ofstream("report.json") << sampleJson(true);
    // Removes the page of an earlier run, so the one opened below must have been written by this
    // call.
    std::filesystem::remove("report.html");
    const std::string program = buildpaths::BinaryDir() + "/bin/ocureport";
    EXPECT_EQ(std::system((program + " report.json report.html > /dev/null").c_str()), 0);
    QFile html(QStringLiteral("report.html"));
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    EXPECT_TRUE(html.readAll().startsWith("<!DOCTYPE html>"));

    // The object breaks off after its first key, as a file does whose writing was interrupted.
    std::ofstream("broken.json") << "{\"verdict\": ";
    EXPECT_NE(std::system((program + " broken.json broken.html 2> /dev/null").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists("broken.html"));
    // An input that does not exist and a call without arguments have to fail too, so a script can
    // rely on the exit code.
    EXPECT_NE(std::system((program + " missing.json missing.html 2> /dev/null").c_str()), 0);
    EXPECT_NE(std::system((program + " 2> /dev/null").c_str()), 0);
}

// The verdict's caller starts the renderer and hears why it failed, in the renderer's words.
TEST(ReportPage, ACallerOfTheRendererLearnsWhyItFailed) {
    std::ofstream("report.json") << sampleJson(true);
    std::filesystem::remove("report.html");
    // An empty string means success; anything else is the reason for the failure.
    EXPECT_EQ(ocuquality::renderHtmlReport("report.json", "report.html"), "");
    EXPECT_TRUE(std::filesystem::exists("report.html"));

    std::ofstream("broken.json") << "{\"verdict\": ";
    const std::string failure = ocuquality::renderHtmlReport("broken.json", "broken.html");
    // rfind() with position 0 can only match at the very start, so this is a "starts with" check.
    // The parser's own words after the prefix are left open.
    EXPECT_EQ(failure.rfind("the report renderer failed on broken.json (broken.json is not a "
                            "report: ",
                            0),
              0u)
        << failure;
    // Qt may print QStandardPaths warnings to the error output when a process starts; they must
    // not be mixed into the reason the caller hears.
    EXPECT_EQ(failure.find("QStandardPaths"), std::string::npos) << failure;
    EXPECT_FALSE(std::filesystem::exists("broken.html"));
}

}  // namespace

int main(int argc, char** argv) {
    // Needed by the tests that call reportPage() in this process. The ocureport program is started
    // as a process of its own and does not share this object.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
