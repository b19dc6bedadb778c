// Rectification of the stored pairs with the remap tables of a result file, for inspection.
#include <opencv2/imgproc.hpp>

#include "enginefiles.h"
#include "halvocalib.h"
#include "resultfiles/resultkeys.h"

namespace {

constexpr const char* kWindow = "binoUndistort";

struct Maps {
    cv::Mat x1, y1, x2, y2;
};

// The four tables of a result file; empty reason on success.
std::string readMaps(const std::string& resultPath, Maps& maps) {
    // Damaged files can make OpenCV throw, which becomes the returned reason. A missing key does
    // not throw but leaves its table empty, which the loop below catches.
    try {
        cv::FileStorage fs(resultPath, cv::FileStorage::READ);
        if (!fs.isOpened())
            return "cannot open " + resultPath;
        fs[HalvoBase::resultkey::mapx1] >> maps.x1;
        fs[HalvoBase::resultkey::mapy1] >> maps.y1;
        fs[HalvoBase::resultkey::mapx2] >> maps.x2;
        fs[HalvoBase::resultkey::mapy2] >> maps.y2;
    } catch (const cv::Exception& e) {
        return errorText(e);
    }
    for (const cv::Mat* m : {&maps.x1, &maps.y1, &maps.x2, &maps.y2}) {
        // remap takes x and y as separate float tables of one size. Equal sizes across both
        // cameras also give the two rectified images the same height, which hconcat needs.
        if (m->empty() || m->type() != CV_32FC1 || m->size() != maps.x1.size())
            return "no complete set of remap tables in " + resultPath;
    }
    return {};
}

// Camera 1 from the left half and camera 2 from the right, each grey and rectified, side by side.
cv::Mat rectifyPairImage(const cv::Mat& pair, const Maps& maps) {
    // With an odd width the right half gets the extra column: 1281 columns split into 640 and 641.
    const int half = pair.cols / 2;
    cv::Mat grey1, grey2, rect1, rect2, joined;
    cv::cvtColor(pair(cv::Rect(0, 0, half, pair.rows)), grey1, cv::COLOR_BGR2GRAY);
    cv::cvtColor(pair(cv::Rect(half, 0, pair.cols - half, pair.rows)), grey2, cv::COLOR_BGR2GRAY);
    // The output takes the size of the tables, not that of the input, and pixels mapped from
    // outside the source turn black.
    cv::remap(grey1, rect1, maps.x1, maps.y1, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    cv::remap(grey2, rect2, maps.x2, maps.y2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    cv::hconcat(rect1, rect2, joined);
    return joined;
}

}  // namespace

// Problems are logged rather than returned: the result is true even when the tables cannot be read
// or pairs are skipped.
bool HalvoCalibRt::rectifyImages(std::string resultPath, std::string folder) {
    Maps maps;
    const std::string failure = readMaps(resultPath, maps);
    if (!failure.empty()) {
        log_err("No images rectified: {}", failure);
        return true;
    }
    const std::string outFolder = folder + "/rect";
    if (!makeFolder(outFolder))
        log_err("Cannot create {}", outFolder);
    PreviewWindow window(kWindow, true);

    // The search stays out of subfolders, so results in rect are not picked up as input on a later
    // run.
    for (const std::string& path : listPaths(folder, "halvobase_robotvision_src_*", 0, false)) {
        const cv::Mat pair = readColourImage(path);
        // An unreadable image has 0 columns, and a single column would leave camera 1 an empty
        // half.
        if (pair.cols < 2) {
            log_err("Skipped {}: not a readable image pair", path);
            continue;
        }
        // Catching inside the loop limits an OpenCV error to its own pair, and the remaining ones
        // are still rectified.
        try {
            const cv::Mat joined = rectifyPairImage(pair, maps);
            const std::string outPath = outFolder + "/rectified_" + fileNameOf(path);
            if (!writeImage(outPath, joined)) {
                log_err("Cannot write {}", outPath);
                continue;
            }
            log_info("Succeeded in undistorting {}", path);
            window.show(joined, 60);
        } catch (const cv::Exception& e) {
            log_err("Skipped {}: {}", path, errorText(e));
        }
    }
    return true;
}
