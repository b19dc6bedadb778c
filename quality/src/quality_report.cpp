#include "ocuquality/quality_report.h"

#include <cmath>
#include <ctime>
#include <vector>

#include "digest/digest.h"
#include "json_writer.h"
#include "safewrite/safewrite.h"
#include "solve_checks_json.h"

namespace ocuquality {

namespace {

void extrinsics(Json& j, const cv::Matx33d& R, const cv::Vec3d& t) {
    j.beginObject();
    j.key("R");
    j.numbers(R.val, 9);
    j.key("t_cm");
    j.numbers(t.val, 3);
    j.key("baseline_mm");
    j.number(cv::norm(t) * 10);
    j.endObject();
}

}  // namespace

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

namespace {

// What was left out of the run, by kind, each with its reason; poses count from 1 as the
// operator names them.
void writeRemovals(Json& j, const ReportContext& context) {
    j.key("removed");
    j.beginObject();
    j.key("corners_captured");
    j.number(context.cornersCaptured);
    for (const char* kind : {"marker", "corner", "view", "pair"}) {
        j.key((std::string(kind) + "s").c_str());
        j.beginArray(Json::Layout::OneMemberALine);
        for (const Removal& r : context.removals) {
            if (r.kind != kind)
                continue;
            j.beginObject();
            j.key("pose");
            if (r.pose >= 0)
                j.number(r.pose + 1);
            else
                j.null();
            if (r.camera > 0) {
                j.key("camera");
                j.number(r.camera);
            }
            if (r.index >= 0) {
                j.key(r.kind == "marker" ? "id" : "index");
                j.number(r.index);
            }
            j.key("figure_px");
            j.number(r.figurePx);
            j.key("reason");
            j.string(r.reason);
            if (!r.picture.empty()) {
                j.key("picture");
                j.string(r.picture);
            }
            if (r.kind == "view") {
                j.key("recaptured");
                j.boolean(r.recaptured);
            }
            j.endObject();
        }
        j.endArray();
    }
    j.key("words");
    j.beginArray();
    for (const std::string& words : context.removalWords)
        j.string(words);
    j.endArray();
    j.endObject();
}

}  // namespace

std::string reportJson(const QualityInputs& in, const QualityFigures& figures,
                       const QualityLimits& limits, const Verdict& verdict,
                       const ReportContext& context) {
    using Layout = Json::Layout;
    Json j;
    j.beginObject(Layout::OneMemberALine);
    j.key("verdict");
    j.string(verdict.passed ? "pass" : "fail");
    j.key("reasons");
    j.beginArray();
    for (const std::string& reason : verdict.reasons)
        j.string(reason);
    j.endArray();
    j.key("thresholds");
    j.beginObject();
    for (int i = 0; i < kFigureCount; ++i) {
        j.key(kFigures[i].jsonName);
        j.number(limits.value[i]);
    }
    j.endObject();
    // What the settings file asked for and did not get: whoever reads the verdict must know the
    // limits are not all the operator's.
    j.key("limits_ignored");
    j.beginArray();
    for (const IgnoredLimit& entry : limits.ignored) {
        j.beginObject();
        j.key("entry");
        j.string(entry.entry);
        j.key("reason");
        j.string(entry.reason);
        j.endObject();
    }
    j.endArray();
    j.key("units");
    j.beginObject();
    for (int i = 0; i < kFigureCount; ++i) {
        j.key(kFigures[i].jsonName);
        j.string(kFigures[i].unit);
    }
    j.endObject();
    j.key("figures");
    j.beginObject();
    for (int i = 0; i < kFigureCount; ++i) {
        j.key(kFigures[i].jsonName);
        j.number(figures.value[i]);
    }
    j.key("reprojection_rms_camera1_px");
    j.number(figures.reprojectionRms1Px);
    j.key("reprojection_rms_camera2_px");
    j.number(figures.reprojectionRms2Px);
    j.key("epipolar_axis");
    j.string(figures.verticalPair ? "x" : "y");
    j.key("leave_one_out_solves");
    j.number(figures.leaveOneOutSolves);
    j.endObject();
    writeSolveChecks(j, figures.checks);
    j.key("image_size");
    const double size[2] = {static_cast<double>(in.imageSize.width),
                            static_cast<double>(in.imageSize.height)};
    j.numbers(size, 2);
    j.key("views");
    j.beginArray(Layout::OneMemberALine);
    for (size_t i = 0; i < figures.views.size(); ++i) {
        const ViewFigures& v = figures.views[i];
        j.beginObject();
        if (i < context.viewPoses.size()) {
            j.key("pose");
            j.number(context.viewPoses[i] + 1);
        }
        j.key("rms_camera1_px");
        j.number(v.rms1Px);
        j.key("rms_camera2_px");
        j.number(v.rms2Px);
        j.key("corners");
        j.number(v.corners);
        j.key("points1_px");
        j.points(in.imagePoints1[i]);
        j.key("points2_px");
        j.points(in.imagePoints2[i]);
        j.endObject();
    }
    j.endArray();
    writeRemovals(j, context);
    j.key("epipolar_errors_px");
    j.beginArray();
    for (double error : figures.epipolarErrorsPx)
        j.number(error);
    j.endArray();
    j.key("before");
    extrinsics(j, in.beforeR, in.beforeT);
    j.key("after");
    extrinsics(j, cv::Matx33d(in.R), cv::Vec3d(in.T.reshape(1, 3)));
    j.key("sensor");
    j.string(context.sensor);
    j.key("aircraft");
    if (context.aircraftDigest.empty())
        j.null();
    else
        j.string(context.aircraftDigest);
    j.key("software");
    j.beginObject();
    j.key("version");
    j.string(OCU_VERSION);
    j.key("opencv");
    j.string(CV_VERSION);
    j.endObject();
    j.key("utc_time");
    j.string(context.utcTime.empty() ? utcNow() : context.utcTime);
    j.key("images");
    j.beginArray(Layout::OneMemberALine);
    for (const std::string& path : context.imagePaths) {
        j.beginObject();
        j.key("file");
        j.string(path.substr(path.rfind('/') + 1));
        j.key("sha256");
        j.string(digest::sha256HexOfFile(path));
        j.endObject();
    }
    j.endArray();
    j.endObject();
    return j.finished();
}

std::string writeFileReplacing(const std::string& path, const std::string& text) {
    std::string error;
    return safewrite::replaceFile(path, text.data(), text.size(), &error) ? std::string() : error;
}

}  // namespace ocuquality
