// report.json: every field an archive or an engineer reads, and its writing through a fresh name.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <opencv2/core.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "digest/digest.h"
#include "ocuquality/quality_report.h"

using ocuquality::Figure;

namespace {

// Holds the five arguments of reportJson. The tests that build a report start from sample(),
// change a few members, have reportJson write the text and read it back through Parsed. The
// verdict is a stored result, so a test that changes the figures has to call judge again before it
// writes.
struct Sample {
    ocuquality::QualityInputs in;
    ocuquality::QualityFigures figures;
    ocuquality::QualityLimits limits;
    ocuquality::Verdict verdict;
    ocuquality::ReportContext context;
};

// Builds a report that fails for exactly two reasons: a baseline change over its limit and a
// rotation sigma that is NaN. The points are all different, so a mixed-up view, corner or camera
// shows as a wrong number.
Sample sample() {
    Sample s;
    s.in.imageSize = cv::Size(640, 400);
    s.in.imagePoints1 = {{{10, 20}, {30, 40}}, {{50, 60}, {70, 80}}};
    s.in.imagePoints2 = {{{11, 21}, {31, 41}}, {{51, 61}, {71, 81}}};
    s.in.R = cv::Mat::eye(3, 3, CV_64F);
    s.in.T = (cv::Mat_<double>(3, 1) << -7.84, 0.01, 0.02);
    s.in.beforeT = cv::Vec3d(-9.89, 0, 0);
    for (int i = 0; i < ocuquality::kFigureCount; ++i)
        s.figures.value[i] = 0.01 * (i + 1);  // below every limit
    // These two come after the loop, which would overwrite them, and before judge, which has to
    // see them.
    s.figures[Figure::BaselineChange] = 20.7;
    s.figures[Figure::RotationSigma] = std::nan("");
    s.figures.views = {{0.3, 0.4, 2}, {0.5, 0.6, 2}};
    // One error per corner: two views of two corners give four.
    s.figures.epipolarErrorsPx = {0.1f, 0.2f, 0.3f, 0.4f};
    s.verdict = ocuquality::judge(s.figures, s.limits);
    s.context.sensor = "front";
    s.context.aircraftDigest = digest::sha256Hex("abc", 3);
    s.context.utcTime = "2026-12-21T21:00:00Z";
    return s;
}

// A JSON reader that is not ours, so the text is checked as any consumer would read it.
class J {
  public:
    explicit J(QJsonValue v) : v_(std::move(v)) {}
    J operator[](const char* key) const { return J(v_.toObject()[QLatin1String(key)]); }
    J operator[](int i) const { return J(v_.toArray()[i]); }
    size_t size() const {
        // An object counts its keys and an array its elements; a plain value or null counts 0.
        return static_cast<size_t>(v_.isArray() ? v_.toArray().size() : v_.toObject().size());
    }
    // A value that is not a number reads as 0, and text() gives an empty string for one that is
    // not a string, so a field of the wrong type fails a comparison with any other value.
    double number() const { return v_.toDouble(); }
    std::string text() const { return v_.toString().toStdString(); }
    bool isNull() const { return v_.isNull(); }

  private:
    QJsonValue v_;
};

class Parsed : public J {
  public:
    // parse is static because it runs before the base class it feeds has been constructed.
    explicit Parsed(const std::string& json) : J(parse(json)) {}
    bool isOpened() const { return size() > 0; }  // text that is not an object gives {}

  private:
    static QJsonValue parse(const std::string& json) {
        return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    }
};

std::string str(const J& v) {
    return v.text();
}

TEST(QualityReport, HoldsEveryField) {
    Sample s = sample();
    s.limits.ignored = {
        {"MaxBaselineChangePercent=1e308", "outside its range 0.5 to 15 %; the limit stays 5 %"}};
    // The temporary stream closes at the end of the statement, so all five bytes are on disk
    // before reportJson hashes the file.
    std::ofstream("pair_1.png", std::ios::binary) << "first";
    // The path goes in absolute, and the check below expects the bare file name, so the folder
    // must not reach the report.
    s.context.imagePaths = {std::filesystem::current_path().string() + "/pair_1.png"};
    const std::string json =
        ocuquality::reportJson(s.in, s.figures, s.limits, s.verdict, s.context);
    const Parsed fs(json);
    ASSERT_TRUE(fs.isOpened()) << json;
    EXPECT_EQ(str(fs["verdict"]), "fail");
    // ASSERT, because the next checks index both entries.
    ASSERT_EQ(fs["reasons"].size(), 2u);
    EXPECT_EQ(str(fs["reasons"][0]), "baseline_change_percent 20.700 over " +
                                         ocuquality::formatValue(s.limits[Figure::BaselineChange]));
    EXPECT_EQ(str(fs["reasons"][1]), "rotation_sigma_deg n/a over 0.100");
    // Walks the table of figures, so a figure added to it is checked here without a new line.
    for (const ocuquality::FigureInfo& info : ocuquality::kFigures) {
        EXPECT_DOUBLE_EQ(fs["thresholds"][info.jsonName].number(), s.limits[info.figure])
            << info.jsonName;
        EXPECT_EQ(str(fs["units"][info.jsonName]), info.unit);
        // JSON has no NaN, so the unmeasured sigma has to arrive as null and not as a number.
        if (info.figure == Figure::RotationSigma)
            EXPECT_TRUE(fs["figures"][info.jsonName].isNull()) << "null for a figure not measured";
        else
            EXPECT_NEAR(fs["figures"][info.jsonName].number(), s.figures[info.figure], 1e-9)
                << info.jsonName;
    }
    // The sample leaves verticalPair at its default, which gives y; the next test sets it and
    // expects x.
    EXPECT_EQ(str(fs["figures"]["epipolar_axis"]), "y");
    ASSERT_EQ(fs["limits_ignored"].size(), 1u);
    EXPECT_EQ(str(fs["limits_ignored"][0]["entry"]), s.limits.ignored[0].entry);
    EXPECT_EQ(str(fs["limits_ignored"][0]["reason"]), s.limits.ignored[0].reason);
    ASSERT_EQ(fs["views"].size(), 2u);
    EXPECT_DOUBLE_EQ(fs["views"][1]["rms_camera2_px"].number(), 0.6);
    EXPECT_EQ(static_cast<int>(fs["views"][1]["corners"].number()), 2);
    // The indices are view, then corner, then coordinate: the second corner of view 1 is (70, 80),
    // so its x is 70.
    EXPECT_DOUBLE_EQ(fs["views"][1]["points1_px"][1][0].number(), 70);
    EXPECT_DOUBLE_EQ(fs["views"][0]["points2_px"][0][1].number(), 21);
    EXPECT_EQ(fs["epipolar_errors_px"].size(), 4u);
    EXPECT_EQ(fs["before"]["R"].size(), 9u);
    EXPECT_NEAR(fs["before"]["t_cm"][0].number(), -9.89, 1e-12);
    EXPECT_NEAR(fs["after"]["t_cm"][0].number(), -7.84, 1e-12);
    // The length of T in cm, times 10 for mm. The 0.0005 is 0.01² + 0.02² from the two small
    // components, which makes 78.40032 mm.
    EXPECT_NEAR(fs["after"]["baseline_mm"].number(), std::sqrt(7.84 * 7.84 + 0.0005) * 10,
                1e-6);  // nine significant digits
    EXPECT_EQ(str(fs["sensor"]), "front");
    EXPECT_EQ(str(fs["aircraft"]), digest::sha256Hex("abc", 3));
    EXPECT_EQ(str(fs["software"]["opencv"]), CV_VERSION);
    EXPECT_FALSE(str(fs["software"]["version"]).empty());
    EXPECT_EQ(str(fs["utc_time"]), "2026-12-21T21:00:00Z");
    ASSERT_EQ(fs["images"].size(), 1u);
    EXPECT_EQ(str(fs["images"][0]["file"]), "pair_1.png");
    EXPECT_EQ(str(fs["images"][0]["sha256"]), digest::sha256Hex("first", 5));
}

TEST(QualityReport, APassHasNoReasonsAndOfflineNoAircraft) {
    Sample s = sample();
    // Drops all the sample's figures, the failing two included; judge passes the defaults.
    s.figures = ocuquality::QualityFigures{};
    s.figures.verticalPair = true;
    // Without this call the report would still carry the sample's failed verdict and its two
    // reasons.
    s.verdict = ocuquality::judge(s.figures, s.limits);
    s.context.aircraftDigest.clear();
    // With no time given the report fills in its own, so only the shape can be checked:
    // YYYY-MM-DDTHH:MM:SSZ has 20 characters.
    s.context.utcTime.clear();
    const Parsed fs(ocuquality::reportJson(s.in, s.figures, s.limits, s.verdict, s.context));
    ASSERT_TRUE(fs.isOpened());
    EXPECT_EQ(str(fs["verdict"]), "pass");
    EXPECT_EQ(fs["reasons"].size(), 0u);
    EXPECT_EQ(fs["limits_ignored"].size(), 0u);
    EXPECT_TRUE(fs["aircraft"].isNull());
    EXPECT_EQ(str(fs["figures"]["epipolar_axis"]), "x");
    const std::string time = str(fs["utc_time"]);
    EXPECT_EQ(time.size(), 20u);
    EXPECT_EQ(time.back(), 'Z');
}

TEST(QualityReport, SensorNamesAreEscaped) {
    Sample s = sample();
    // A quote, a backslash followed by the letter n, and a real newline at the end. A writer that
    // left the backslash alone would have it read back as a newline.
    s.context.sensor = "fr\"o\\nt\n";
    const Parsed fs(ocuquality::reportJson(s.in, s.figures, s.limits, s.verdict, s.context));
    ASSERT_TRUE(fs.isOpened());
    EXPECT_EQ(str(fs["sensor"]), "fr\"o\\nt\n");
}

TEST(QualityReport, WritingReplacesTheFileAndNeverFollowsALink) {
    // Clears what an earlier run left, since create_symlink throws if the name is taken.
    std::filesystem::remove_all("out");
    std::filesystem::create_directories("out");
    std::ofstream("out/target.txt") << "keep me";
    // A relative target is resolved from the link's own folder, so this points to out/target.txt.
    std::filesystem::create_symlink("target.txt", "out/report.json");
    // An empty string means success; a failure returns its message, as the last check expects.
    EXPECT_EQ(ocuquality::writeFileReplacing("out/report.json", "{}\n"), "");
    EXPECT_FALSE(std::filesystem::is_symlink("out/report.json"));
    std::stringstream a, b;
    a << std::ifstream("out/report.json").rdbuf();
    b << std::ifstream("out/target.txt").rdbuf();
    EXPECT_EQ(a.str(), "{}\n");
    EXPECT_EQ(b.str(), "keep me");
    // The two entries are target.txt and report.json.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("out"),
                            std::filesystem::directory_iterator()),
              2)
        << "no temporary file is left";
    EXPECT_NE(ocuquality::writeFileReplacing("no-such-folder/report.json", "{}"), "");
}

}  // namespace
