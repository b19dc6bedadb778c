/*
 * Builds the JSON report of one assessed calibration and writes text to disk by replacing the
 * file. reportJson streams a single object through Json, so the order of the calls is the order of
 * the members, and each begin needs its matching end. The helpers write into whatever object the
 * caller has open. Besides its arguments, reportJson reads the image files for their digests, and
 * the clock when no time was given.
 */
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

// Writes only a value, so the caller has to write the key just before.
void extrinsics(Json& j, const cv::Matx33d& R, const cv::Vec3d& t) {
    j.beginObject();
    j.member("R", R.val, 9);
    j.member("t_cm", t.val, 3);
    // The translation is in centimetres, so a length of 12 is written as 120 mm.
    j.member("baseline_mm", cv::norm(t) * 10);
    j.endObject();
}

}  // namespace

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // gmtime_r fills the local tm; gmtime would return shared storage that another thread could
    // overwrite.
    gmtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

namespace {

// How the corners were placed, when the caller said: the method and what it did.
void writeCornerRefinement(Json& j, const CornerRefinementSummary& c) {
    // Without a method the member is left out altogether, not written as null.
    if (c.method.empty())
        return;
    j.key("corner_refinement");
    j.beginObject();
    j.member("method", c.method);
    j.member("corners_refined", c.cornersRefined);
    j.member("corners_unrefined", c.cornersUnrefined);
    j.member("markers_cut_off", c.markersCutOff);
    j.endObject();
}

// What was left out of the run, by kind, each with its reason; poses count from 1 as the
// operator names them.
void writeRemovals(Json& j, const ReportContext& context) {
    j.key("removed");
    j.beginObject();
    j.member("corners_captured", context.cornersCaptured);
    // One pass over the removals for each kind, so entries keep their order within a list, and a
    // kind without entries still gets an empty list. The key is the kind plus "s". A removal of a
    // kind not named here would not be written.
    for (const char* kind : {"marker", "corner", "view", "pair"}) {
        j.key((std::string(kind) + "s").c_str());
        j.beginArray(Json::Layout::OneMemberALine);
        for (const Removal& r : context.removals) {
            if (r.kind != kind)
                continue;
            j.beginObject();
            j.key("pose");
            // Poses are stored from 0, so pose 0 is written as 1 and a negative one, which stands
            // for no pose, as null.
            if (r.pose >= 0)
                j.number(r.pose + 1);
            else
                j.null();
            if (r.camera > 0) {
                j.member("camera", r.camera);
            }
            // Index 0 is valid and is written, whereas camera numbers start at 1; hence the
            // different comparisons.
            if (r.index >= 0) {
                j.member(r.kind == "marker" ? "id" : "index", r.index);
            }
            j.member("figure_px", r.figurePx);
            j.member("reason", r.reason);
            if (!r.picture.empty()) {
                j.member("picture", r.picture);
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
    j.member("verdict", verdict.passed ? "pass" : "fail");
    j.key("reasons");
    j.beginArray();
    for (const std::string& reason : verdict.reasons)
        j.string(reason);
    j.endArray();
    j.key("thresholds");
    j.beginObject();
    // Entry i of kFigures is paired with slot i of the values, while QualityLimits fills its slots
    // by info.figure. The table must therefore stay in the order of the Figure values, or limits,
    // units and figures would appear under wrong names.
    for (int i = 0; i < kFigureCount; ++i) {
        j.member(kFigures[i].jsonName, limits.value[i]);
    }
    j.endObject();
    // What the settings file asked for and did not get: whoever reads the verdict must know the
    // limits are not all the operator's.
    j.key("limits_ignored");
    j.beginArray();
    for (const IgnoredLimit& entry : limits.ignored) {
        j.beginObject();
        j.member("entry", entry.entry);
        j.member("reason", entry.reason);
        j.endObject();
    }
    j.endArray();
    j.key("units");
    j.beginObject();
    for (int i = 0; i < kFigureCount; ++i) {
        j.member(kFigures[i].jsonName, kFigures[i].unit);
    }
    j.endObject();
    j.key("figures");
    j.beginObject();
    for (int i = 0; i < kFigureCount; ++i) {
        j.member(kFigures[i].jsonName, figures.value[i]);
    }
    j.member("reprojection_rms_camera1_px", figures.reprojectionRms1Px);
    j.member("reprojection_rms_camera2_px", figures.reprojectionRms2Px);
    j.member("epipolar_axis", figures.verticalPair ? "x" : "y");
    j.member("leave_one_out_solves", figures.leaveOneOutSolves);
    j.endObject();
    // Adds its members straight to the report's top-level object, so no key is written here.
    writeSolveChecks(j, figures.checks);
    j.member("image_size", in.imageSize);
    j.key("views");
    j.beginArray(Layout::OneMemberALine);
    // measureReprojection adds one entry for each input view in order, so index i also finds the
    // view's image points. This holds only if `figures` was measured from the same `in`.
    for (size_t i = 0; i < figures.views.size(); ++i) {
        const ViewFigures& v = figures.views[i];
        j.beginObject();
        // The list of poses may be shorter than the list of views; a view beyond its end is
        // written without a pose.
        if (i < context.viewPoses.size()) {
            j.member("pose", context.viewPoses[i] + 1);
        }
        j.member("rms_camera1_px", v.rms1Px);
        j.member("rms_camera2_px", v.rms2Px);
        j.member("corners", v.corners);
        j.key("points1_px");
        j.points(in.imagePoints1[i]);
        j.key("points2_px");
        j.points(in.imagePoints2[i]);
        j.endObject();
    }
    j.endArray();
    writeCornerRefinement(j, context.cornerRefinement);
    writeRemovals(j, context);
    j.key("epipolar_errors_px");
    j.beginArray();
    // These follow the views and their corners in the order of the point lists above, so a reader
    // can match each error to its corner.
    for (double error : figures.epipolarErrorsPx)
        j.number(error);
    j.endArray();
    j.key("before");
    extrinsics(j, in.beforeR, in.beforeT);
    j.key("after");
    // T may be a row or a column; reshaping gives the three-row form that Vec3d is built from.
    extrinsics(j, cv::Matx33d(in.R), cv::Vec3d(in.T.reshape(1, 3)));
    j.member("sensor", context.sensor);
    j.key("aircraft");
    if (context.aircraftDigest.empty())
        j.null();
    else
        j.string(context.aircraftDigest);
    j.key("software");
    j.beginObject();
    j.member("version", OCU_VERSION);
    j.member("opencv", CV_VERSION);
    j.endObject();
    // The caller's time wins; otherwise it is the moment of writing, not of measuring.
    j.member("utc_time", context.utcTime.empty() ? utcNow() : context.utcTime);
    j.key("images");
    j.beginArray(Layout::OneMemberALine);
    for (const std::string& path : context.imagePaths) {
        j.beginObject();
        j.member("file", path.substr(path.rfind('/') + 1));
        // The digest is taken from the file on disk at this point, so the images must not be
        // changed or moved between the calibration and the report.
        j.member("sha256", digest::sha256HexOfFile(path));
        j.endObject();
    }
    j.endArray();
    j.endObject();
    return j.finished();
}

// Turns the success flag into the convention used for `why`: an empty string means written,
// anything else is the error.
std::string writeFileReplacing(const std::string& path, const std::string& text) {
    std::string error;
    return safewrite::replaceFile(path, text.data(), text.size(), &error) ? std::string() : error;
}

}  // namespace ocuquality
