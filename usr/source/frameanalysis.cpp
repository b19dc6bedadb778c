// Per-frame analysis: markers of both cameras, the pair's pose against the board, guidance and
// the capture of correspondences.
#include <fmt/format.h>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "calibsteps.h"
#include "enginefiles.h"
#include "halvocalib.h"
#include "halvocalib/guidancerule.h"

namespace {

using Corners = std::vector<std::vector<cv::Point2f>>;

struct Detection {
    Corners corners;
    std::vector<int> ids;
};

// Markers of one view, then the board's layout used to re-find the ones the first pass rejected.
Detection detectView(const cv::Mat& view, const cv::Ptr<cv::aruco::Dictionary>& dictionary,
                     const cv::Ptr<cv::aruco::DetectorParameters>& params,
                     const cv::Ptr<cv::aruco::GridBoard>& board) {
    Detection d;
    Corners rejected;
    cv::aruco::detectMarkers(view, dictionary, d.corners, d.ids, params, rejected);
    cv::aruco::refineDetectedMarkers(view, board, d.corners, d.ids, rejected, cv::noArray(),
                                     cv::noArray(), 10.f, 3.f, true, cv::noArray(),
                                     cv::aruco::DetectorParameters::create());
    return d;
}

// +1 when the grid board's own y axis points down the board, -1 when up. The vision library
// moved the grid board's origin from the bottom-left marker (y up) to the top-left one (y down)
// between releases; the board-centred frame has y down either way.
float boardYSign(const cv::aruco::GridBoard& board) {
    const std::vector<cv::Point3f>& topLeftMarker = board.objPoints.front();
    return topLeftMarker[3].y > topLeftMarker[0].y ? 1.f : -1.f;  // bottom-left below top-left
}

// The view's grey levels as the detector computes them; a grey view is shared unless markings
// are about to be drawn into it.
cv::Mat greyOf(const cv::Mat& view, bool keepFromMarkings) {
    if (view.channels() == 1)
        return keepFromMarkings ? view.clone() : view;
    cv::Mat grey;
    cv::cvtColor(view, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

bool hasId(const std::vector<int>& ids, int id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// One camera pose as the guidance sees it, from the board-to-camera rotation vector r and
// translation t: Q = R(-r) is the camera's orientation in the board-centred frame, C = -Q t its
// position, and the optical axis (third column of Q) meets z = 0 at the focus point.
struct BoardPose {
    cv::Point3d position;
    cv::Point2d focus;
    cv::Vec3d euler;  // degrees, from the RQ decomposition of Q
};

BoardPose boardPoseOf(const cv::Vec3d& r, const cv::Vec3d& t) {
    cv::Matx33d q;
    cv::Rodrigues(-r, q);
    const cv::Vec3d c = -(q * t);
    BoardPose pose;
    pose.position = {c[0], c[1], c[2]};
    pose.focus = {c[0] - q(0, 2) / q(2, 2) * c[2], c[1] - q(1, 2) / q(2, 2) * c[2]};
    cv::Matx33d upper, ortho;
    pose.euler = cv::RQDecomp3x3(q, upper, ortho);
    return pose;
}

void store(const BoardPose& pose, double& fcsX, double& fcsY, double& camX, double& camY,
           double& camZ, double euler[3]) {
    fcsX = pose.focus.x;
    fcsY = pose.focus.y;
    camX = pose.position.x;
    camY = pose.position.y;
    camZ = pose.position.z;
    for (int i = 0; i < 3; ++i)
        euler[i] = pose.euler[i];
}

// The markers both cameras found, in camera 1's order, each with its corners in either view.
void matchIds(const Detection& det1, const Detection& det2, Corners& matched1, Corners& matched2,
              std::vector<int>& matchedIds) {
    for (size_t i = 0; i < det1.ids.size(); ++i) {
        for (size_t j = 0; j < det2.ids.size(); ++j) {
            if (det1.ids[i] == det2.ids[j]) {
                matched1.push_back(det1.corners[i]);
                matched2.push_back(det2.corners[j]);
                matchedIds.push_back(det1.ids[i]);
            }
        }
    }
}

// The matched markers in green and each camera's principal point in magenta, into the caller's
// pixels.
void drawMatches(cv::Mat& view1, cv::Mat& view2, const Corners& matched1, const Corners& matched2,
                 const std::vector<int>& matchedIds, const CalibParam& param) {
    const cv::Scalar green(0, 255, 0), magenta(255, 0, 255);
    cv::aruco::drawDetectedMarkers(view1, matched1, matchedIds, green);
    cv::aruco::drawDetectedMarkers(view2, matched2, matchedIds, green);
    cv::circle(view1, cv::Point(static_cast<int>(param.M1[2]), static_cast<int>(param.M1[3])), 4,
               magenta, 2, cv::LINE_8);
    cv::circle(view2, cv::Point(static_cast<int>(param.M2[2]), static_cast<int>(param.M2[3])), 4,
               magenta, 2, cv::LINE_8);
}

}  // namespace

// One frame's pair as processFrame analyses it: both views (the caller's pixels), their grey
// levels, the markers both cameras see and their correspondences (board-centred cm).
struct HalvoCalibRt::FramePair {
    cv::Mat view1, view2;
    cv::Mat grey1, grey2;
    Corners matched1, matched2;
    std::vector<int> matchedIds;
    std::vector<cv::Point3f> objects;
    std::vector<cv::Point2f> points1, points2;
};

bool HalvoCalibRt::findBoardInPair(const cv::Mat& image, bool draw, FramePair& pair) {
    const int split = calibParam.srcCols;
    pair.view1 = image(cv::Rect(0, 0, split, image.rows));
    pair.view2 = image(cv::Rect(split, 0, image.cols - split, image.rows));
    // The detector and the board refinement each turn a colour view grey; doing it once here
    // gives them the same grey levels, and the corner refinement a view without markings.
    const bool refine = cornerRefinement != CornerRefinement::None;
    const bool measured = refine || robustCalibration;  // read again after the markings
    pair.grey1 = greyOf(pair.view1, measured && draw);
    pair.grey2 = greyOf(pair.view2, measured && draw);
    Detection det1 = detectView(pair.grey1, dictionary, detectorParams, board);
    Detection det2 = detectView(pair.grey2, dictionary, detectorParams, board);
    lastRefusal.clear();
    if (robustCalibration)
        checkMarkersOnBoard(det1.corners, det1.ids, det2.corners, det2.ids);

    if (static_cast<int>(det1.ids.size()) < minMarkers ||
        static_cast<int>(det2.ids.size()) < minMarkers || !hasId(det1.ids, requiredIdLeft) ||
        !hasId(det2.ids, requiredIdRight)) {
        return false;
    }
    matchIds(det1, det2, pair.matched1, pair.matched2, pair.matchedIds);
    return static_cast<int>(pair.matchedIds.size()) >= minCommonMarkers;
}

void HalvoCalibRt::measurePairPose(FramePair& pair, FrameResult& result) const {
    cv::aruco::getBoardObjectAndImagePoints(board, pair.matched1, pair.matchedIds, pair.objects,
                                            pair.points1);
    cv::aruco::getBoardObjectAndImagePoints(board, pair.matched2, pair.matchedIds, pair.objects,
                                            pair.points2);
    const float ySign = boardYSign(*board);
    for (cv::Point3f& p : pair.objects)
        p = {p.x - cmCenterX, ySign * (p.y - cmCenterY), 0.f};

    const StereoIntrinsics in = intrinsicsOf(calibParam);
    cv::Vec3d r1, t1, r2, t2;
    cv::solvePnP(pair.objects, pair.points1, in.K1, in.D1, r1, t1, false, cv::SOLVEPNP_ITERATIVE);
    cv::solvePnP(pair.objects, pair.points2, in.K2, in.D2, r2, t2, false, cv::SOLVEPNP_ITERATIVE);

    const BoardPose mean = boardPoseOf((r1 + r2) / 2, (t1 + t2) / 2);
    store(mean, result.fcsX, result.fcsY, result.camX, result.camY, result.camZ, result.euler);
    store(boardPoseOf(r1, t1), result.fcsX1, result.fcsY1, result.camX1, result.camY1, result.camZ1,
          result.euler1);
    store(boardPoseOf(r2, t2), result.fcsX2, result.fcsY2, result.camX2, result.camY2, result.camZ2,
          result.euler2);
}

bool HalvoCalibRt::pairSharpEnough(const FramePair& pair) {
    return !robustCalibration || sharpEnough(pair.grey1, pair.grey2, pair.matched1, pair.matched2);
}

void HalvoCalibRt::keepPair(const FramePair& pair, bool draw, FrameResult& result) {
    const int targetCount = static_cast<int>(poses.size());
    noteKeptView(curIdx);
    if (cornerRefinement != CornerRefinement::None) {
        // Refined later, off the live frames; the caller may reuse a grey frame's pixels.
        const bool shared = pair.view1.channels() == 1 && !draw;
        awaitingRefinement.push_back({imagePoints1.size(), shared ? pair.grey1.clone() : pair.grey1,
                                      shared ? pair.grey2.clone() : pair.grey2});
    }
    imagePoints1.push_back(pair.points1);
    imagePoints2.push_back(pair.points2);
    objectPoints.push_back(pair.objects);
    if (!recaptureQueue.empty() && recaptureQueue.front() == curIdx) {
        recapturedPoses.push_back(curIdx);
        recaptureQueue.erase(recaptureQueue.begin());
        curIdx = recaptureQueue.empty() ? targetCount : recaptureQueue.front();
    } else {
        ++curIdx;
    }
    result.state = curIdx == targetCount ? EnterNext : NiceDone;
}

void HalvoCalibRt::holdOrKeep(const FramePair& pair, const cv::Mat& image, bool draw,
                              FrameResult& result) {
    ++holdCount;
    // A smeared frame keeps the operator holding on until a sharp one of the pose comes.
    if (holdCount <= holdFrames || !pairSharpEnough(pair)) {
        result.state = HoldOn;
        return;
    }
    keepPair(pair, draw, result);
    holdCount = 0;
    if (saveImages)
        saveCapturedPair(image);
}

void HalvoCalibRt::saveCapturedPair(const cv::Mat& image) {
    const std::string path =
        fmt::format("{}/halvobase_robotvision_src_{}.png", calibDir, viewPoses.back() + 1);
    if (!writeImage(path, image))
        log_err("Cannot write the captured pair to {}", path);
}

int HalvoCalibRt::processFrame(cv::Mat image, FrameResult& result, bool draw, bool guide) {
    std::memset(&result, 0, sizeof(result));
    const int split = calibParam.srcCols;
    if (image.empty() || split <= 0 || image.cols <= split || board.empty()) {
        return curIdx;  // no two views to look at: the same answer as a lost board
    }
    try {
        FramePair pair;
        if (!findBoardInPair(image, draw, pair))
            return curIdx;
        if (draw)
            drawMatches(pair.view1, pair.view2, pair.matched1, pair.matched2, pair.matchedIds,
                        calibParam);
        measurePairPose(pair, result);
        if (!guide) {
            if (pairSharpEnough(pair))
                keepPair(pair, draw, result);
            return curIdx;
        }
        if (curIdx >= static_cast<int>(poses.size())) {
            result.state = EnterNext;  // every target captured; nothing left to guide towards
            return curIdx;
        }
        const GuideState wanted = guidanceOf(result, poses[curIdx]);
        if (wanted != HoldOn) {
            result.state = wanted;
            return curIdx;
        }
        holdOrKeep(pair, image, draw, result);
        return curIdx;
    } catch (const cv::Exception& e) {
        // A frame the vision library cannot analyse counts as a lost board; nothing of it was kept
        // (keeping throws nothing the library would).
        std::memset(&result, 0, sizeof(result));
        log_err("Frame analysis failed: {}", errorText(e));
        return curIdx;
    }
}
