// Engine state, log, board and target poses.
#include "halvocalib.h"

#include <opencv2/core/utils/filesystem.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "resultfiles/calibresult.h"
#include "vexolog/vexolog.h"

namespace {

constexpr int kLogFilesKept = 256;
constexpr int kTargetPoses = 24;
constexpr int kNearPoses = 12;

// Removes all but the newest kLogFilesKept log files of this component. listPaths orders them
// oldest first, since the names differ only in their creation time.
void trimLogFolder(const std::string& logDir, const std::string& component) {
    const std::vector<std::string> files = listPaths(logDir, component + "*", 0, false);
    // The sizes are unsigned, so the comparison comes before the subtraction: with 10 files, 10 -
    // 256 would wrap to a huge count. With 300 files the excess is 44, and indexes 0 to 43 are
    // removed.
    const size_t excess = files.size() > kLogFilesKept ? files.size() - kLogFilesKept : 0;
    for (size_t i = 0; i < excess; ++i) {
        std::error_code ec;
        std::filesystem::remove(files[i], ec);  // one that cannot go stays; the rest still do
    }
}

}  // namespace

HalvoCalibRt::HalvoCalibRt() {
    logger = vexo::openComponentLog("HalvoCalibRt", logDir, logDirReady);
    stateWords = {"Board Lost", "Too Near",  "Too Far", "Too High",  "Too Low",   "Too Left",
                  "Too Right",  "Not hited", "Hold On", "Nice done", "Enter Next"};
    calibDir.clear();
    std::memset(&calibParam, 0, sizeof(calibParam));
    dictionary = cv::aruco::getPredefinedDictionary(dictId);
    detectorParams = cv::aruco::DetectorParameters::create();
    boardImage = cv::Mat(0, 0, CV_8UC3);
    // computeTargetPoses writes its entries by index without resizing, so the vector gets its full
    // length here. The offline driver also takes this size as the number of pairs a calibration
    // needs.
    poses.assign(kTargetPoses, TargetPose{});
}

HalvoCalibRt::~HalvoCalibRt() = default;

// Stores the inputs first and calls computeTargetPoses last, because the poses are derived from
// camId, calibParam and the board sizes in cm set on the way.
bool HalvoCalibRt::init(int camId_, std::string calibDir_, const CalibParam& param,
                        int pixMarkerSide_, int pixMarkerGap_, float cmMarkerSide_,
                        float cmMarkerGap_, bool saveImages_) {
    trimLogFolder(logDir, "HalvoCalibRt");

    camId = camId_;
    saveImages = saveImages_;
    calibDir = std::move(calibDir_);
    calibParam = param;
    cmMarkerSide = cmMarkerSide_;
    cmMarkerGap = cmMarkerGap_;

    const float pitch = cmMarkerSide + cmMarkerGap;
    cmBoardHeight = markersY * pitch;
    cmBoardWidth = markersX * pitch;
    // Half of the printed extent, which has one gap fewer than markers, while cmBoardWidth counts
    // a gap for each marker. With 8 markers of 5 cm and gaps of 1 cm the width is 48, but the
    // centre is 3.5 * 1 + 4 * 5 = 23.5, half of 47.
    cmCenterX = (markersX * 0.5f - 0.5f) * cmMarkerGap + markersX * 0.5f * cmMarkerSide;
    cmCenterY = (markersY * 0.5f - 0.5f) * cmMarkerGap + markersY * 0.5f * cmMarkerSide;
    // The detection board and the picture drawn below must agree on dictionary, first id and
    // row-by-row numbering; otherwise detected ids would be matched to the wrong places on the
    // board.
    board = cv::aruco::GridBoard::create(markersX, markersY, cmMarkerSide, cmMarkerGap, dictionary,
                                         firstMarker);
    pixMarkerSide = pixMarkerSide_;
    pixMarkerGap = pixMarkerGap_;
    pixBoardHeight = markersY * (pixMarkerSide + pixMarkerGap);
    pixBoardWidth = markersX * (pixMarkerSide + pixMarkerGap);
    std::vector<cv::Mat> markers;
    const cv::Mat grey = renderMarkerBoard(firstMarker, markersY, markersX, pixMarkerSide,
                                           pixMarkerGap, dictId, markers);
    // cvtColor throws on an empty image, which renderMarkerBoard returns for unusable sizes;
    // boardImage then keeps what it held before.
    if (!grey.empty())
        cv::cvtColor(grey, boardImage, cv::COLOR_GRAY2BGR);

    log_print("{}", HalvoBase::dumpCalibParam(calibParam, true, ""));
    computeTargetPoses();
    return true;
}

// The returned Mat shares its pixels with the engine's copy, so a caller that wants to draw on it
// must clone it first.
cv::Mat HalvoCalibRt::getBoardImage() {
    return boardImage;
}

void HalvoCalibRt::computeTargetPoses() {
    HalvoBase::FovSet srcFov1, srcFov2, dstFov1, dstFov2;
    HalvoBase::calibFov(calibParam, srcFov1, srcFov2, dstFov1, dstFov2, false);

    // The distances at which the board (plus half the baseline across) just fills each view.
    const double halfW = (cmBoardWidth - calibParam.t[0]) * 0.5;
    const double halfH = cmBoardHeight * 0.5f;
    // Half an extent divided by the tangent of half the viewing angle gives the distance. A 48 cm
    // wide board with t[0] = -6 has halfW = 27, and a 90 degree view across gives 27 / tan(45
    // degrees) = 27.
    const double d[4] = {halfW / std::tan(srcFov1[0] / 2), halfW / std::tan(srcFov2[0] / 2),
                         halfH / std::tan(srcFov1[1] / 2), halfH / std::tan(srcFov2[1] / 2)};
    // The largest of the four distances is the one at which the board fits both cameras in both
    // directions. With a fill of 27 and camId below 3, nearZ becomes 32.4 and farZ 43.2.
    const double fill = *std::max_element(d, d + 4);
    const bool deepSensor = camId >= 3;
    const double nearZ = fill * (deepSensor ? 1.4 : 1.2);
    const double farZ = fill * (deepSensor ? 1.9 : 1.6);

    const double pitch = cmMarkerSide + cmMarkerGap;
    // Gives a marker's centre relative to the middle of the board. With a pitch of 6 on 5 rows by
    // 8 columns, marker (0, 0) lies at (3 - 24, 3 - 15) = (-21, -12), and the corner shift moves
    // it to (-18, -9).
    const auto spot = [&](int row, int col) {
        cv::Point2d s((col + 0.5) * pitch - cmBoardWidth * 0.5,
                      (row + 0.5) * pitch - cmBoardHeight * 0.5);
        // Corner markers: half a pitch inwards, so the axis stays on the board.
        if (row == 0 || row == markersY - 1) {
            if (col == 0)
                s.x += pitch / 2;
            if (col == markersX - 1)
                s.x -= pitch / 2;
            if (col == 0 || col == markersX - 1)
                s.y += row == 0 ? pitch / 2 : -pitch / 2;
        }
        return s;
    };
    // Just right and left of the centre, the left edge, then clockwise around the board.
    static constexpr int kFocusMarkers[kNearPoses][2] = {{2, 5}, {2, 2}, {2, 0}, {0, 0},
                                                         {0, 2}, {0, 5}, {0, 7}, {2, 7},
                                                         {4, 7}, {4, 5}, {4, 2}, {4, 0}};
    // The same twelve focus markers are used twice, first at nearZ and then at farZ: pose 0 and
    // pose 12 both look at marker (2, 5). The table's length is kNearPoses, so the two must change
    // together.
    for (int k = 0; k < kTargetPoses; ++k) {
        TargetPose& p = poses[k];
        // Starting from a fresh pose clears whatever an earlier run left in it, and leaves the
        // fields not set below at their defaults.
        p = TargetPose{};
        p.camZ = k < kNearPoses ? nearZ : farZ;
        // The tolerances scale with the marker: a 5 cm side allows 6 cm for the camera position
        // and 1.25 cm for the focus point.
        p.errX = p.errY = p.errZ = cmMarkerSide * 1.2;
        const cv::Point2d focus =
            spot(kFocusMarkers[k % kNearPoses][0], kFocusMarkers[k % kNearPoses][1]);
        p.fcsX = focus.x;
        p.fcsY = focus.y;
        p.errFcsX = p.errFcsY = cmMarkerSide * 0.25f;
    }

    log_print("nearZs: {:<10.3f}{:<10.3f}{:<10.3f}{:<10.3f}", d[0], d[1], d[2], d[3]);
    log_print("nearZ: {:<10.3f}", nearZ);
    log_print("farZ: {:<10.3f}", farZ);
    for (int i = 0; i < kTargetPoses; ++i) {
        const TargetPose& p = poses[i];
        log_print(
            "givenPose{:<3d} camXYZRPYfcsXY errXYZPRYerrXY: "
            "({:<10.3f}{:<10.3f}{:<10.3f}{:<10.3f}{:<10.3f}{:<10.3f}{:<10.3f}{:<6.3f}) ~ "
            "({:<10.3f}{:<10.3f}{:<10.3f}{:<10.3f}{:<10.3f}{:<10.3f}{:<10.3f}{:<6.3f})",
            i, p.camX, p.camY, p.camZ, p.camRoll, p.camPitch, p.camYaw, p.fcsX, p.fcsY, p.errX,
            p.errY, p.errZ, p.errPitch, p.errRoll, p.errYaw, p.errFcsX, p.errFcsY);
    }
}

// Builds each row from bordered cells, then stacks the rows. The markers vector receives the bare
// markers without borders, in id order; unusable sizes leave it empty and return an empty image.
cv::Mat renderMarkerBoard(int firstId, int rows, int cols, int side, int gap, int dictId,
                          std::vector<cv::Mat>& markers) {
    markers.clear();
    if (rows <= 0 || cols <= 0 || side <= 0 || gap < 0)
        return cv::Mat();
    const cv::Ptr<cv::aruco::Dictionary> dictionary = cv::aruco::getPredefinedDictionary(dictId);
    // Neighbouring margins add up to the gap, while the outer edge gets only one. An odd gap loses
    // a pixel: 21 gives margins of 10, so a 100 pixel marker makes a cell of 120.
    const int margin = gap / 2;
    cv::Mat boardImage;
    for (int r = 0; r < rows; ++r) {
        cv::Mat rowImage;
        for (int c = 0; c < cols; ++c) {
            cv::Mat marker;
            // Ids run along the rows: with 8 columns and firstId 0, row 1, column 2 is id 10. The
            // dictionary must hold every id up to firstId + rows * cols - 1, or OpenCV throws.
            cv::aruco::drawMarker(dictionary, firstId + cols * r + c, side, marker, 1);
            markers.push_back(marker.clone());
            cv::Mat cell;
            cv::copyMakeBorder(marker, cell, margin, margin, margin, margin, cv::BORDER_CONSTANT,
                               cv::Scalar(255));
            if (rowImage.empty()) {
                // The first cell starts the row by itself, since hconcat requires equal heights
                // and an empty Mat has none. The first row starts the board in the same way.
                rowImage = cell.clone();
            } else {
                cv::hconcat(rowImage, cell, rowImage);
            }
        }
        if (boardImage.empty()) {
            boardImage = rowImage;
        } else {
            cv::vconcat(boardImage, rowImage, boardImage);
        }
    }
    return boardImage;
}

// Kind 0 returns files, 1 returns folders, and other values return both with the files first. A
// missing folder and an OpenCV error both give an empty list, so callers cannot tell them from a
// folder without matches.
std::vector<std::string> listPaths(const std::string& folder, const std::string& pattern, int kind,
                                   bool recursive) {
    std::vector<std::string> files, folders;
    try {
        if (!cv::utils::fs::exists(folder))
            return {};
        std::vector<cv::String> found;
        // The last argument includes directories in the matches; without it the folders group
        // would stay empty.
        cv::utils::fs::glob(folder, pattern, found, recursive, true);
        for (std::string path : found) {
            std::replace(path.begin(), path.end(), '\\', '/');
            (cv::utils::fs::isDirectory(path) ? folders : files).push_back(std::move(path));
        }
    } catch (const cv::Exception&) {
        return {};
    }
    for (auto* group : {&files, &folders}) {
        std::sort(group->begin(), group->end());
        // Shorter paths go first, so numbered names sort by value: img_2 comes before img_10. The
        // sort must be stable to keep the alphabetical order among paths of equal length.
        std::stable_sort(
            group->begin(), group->end(),
            [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    }
    if (kind == 0)
        return files;
    if (kind == 1)
        return folders;
    files.insert(files.end(), folders.begin(), folders.end());
    return files;
}
