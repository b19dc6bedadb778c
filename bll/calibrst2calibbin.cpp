/*
 * Converts a calibration result file into a raw parameter file with a text dump and two remap
 * files. The whole result is read into memory first, and only then are the outputs written one
 * after another; a refused result removes whatever lies at the output paths instead. A missing or
 * unusable remap table does not refuse the result: that camera just stays empty. Parameter, dump
 * and raw remap files go through replaceFile one by one, so an output that fails does not undo the
 * others.
 */
#include <unistd.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "calibresult.h"
#include "resultconvert.h"
#include "vexolog.h"

namespace HalvoBase {
namespace convert {
namespace {

// Source x and y of every rectified pixel of one camera: CV_32FC1 tables of one size, or both
// empty when the result file has no usable pair.
struct CameraMaps {
    cv::Mat x;
    cv::Mat y;
};

struct ResultContent {
    // Starts zeroed, so a field the reader leaves alone holds zero and not garbage.
    CalibParam param{};
    // Both stay empty when no camera files are asked for; writeCameraFiles then returns before it
    // looks at them.
    CameraMaps cameras[2];
};

// First index is the camera counted from 0, second the axis: [1][0] is mapx2.
constexpr const char* kMapKeys[2][2] = {{"mapx1", "mapy1"}, {"mapx2", "mapy2"}};

// Compares raw bytes, so a single nonzero byte anywhere makes the record count as filled.
bool isZero(const CalibParam& param) {
    static const CalibParam zero{};
    return std::memcmp(&param, &zero, sizeof(param)) == 0;
}

// One remap table as CV_32FC1; empty when absent or unusable (reported).
cv::Mat readMap(const cv::FileStorage& fs, const char* key, const std::string& resultPath,
                const char* function) {
    const cv::FileNode node = fs[key];
    if (node.empty())
        return {};
    cv::Mat map;
    // Caught here and not left to readResult, whose handler would refuse the whole result; this
    // way only the one table is lost.
    try {
        node >> map;
        if (map.empty())
            return {};
        if (map.dims != 2 || map.channels() != 1) {
            VEXO_LOG_ERR(function, "{} in {} is not a single-channel table; treated as absent", key,
                         resultPath);
            return {};
        }
        // interleave reads the rows through float pointers, so a table stored as doubles, for
        // example, has to be converted first.
        if (map.depth() != CV_32F)
            map.convertTo(map, CV_32F);
        return map;
    } catch (const cv::Exception& e) {
        VEXO_LOG_ERR(function, "{} in {} is not a matrix ({}); treated as absent", key, resultPath,
                     e.err);
    }
    return {};
}

CameraMaps readCamera(const cv::FileStorage& fs, int camera, const std::string& resultPath,
                      const char* function) {
    const char* keyX = kMapKeys[camera][0];
    const char* keyY = kMapKeys[camera][1];
    CameraMaps maps{readMap(fs, keyX, resultPath, function),
                    readMap(fs, keyY, resultPath, function)};
    if (maps.x.empty() && maps.y.empty()) {
        VEXO_LOG_ERR(function, "{} holds no {} and {}; the camera {} file is left empty",
                     resultPath, keyX, keyY, camera + 1);
        return {};
    }
    // One absent table beside a present one also ends here, as 0x0 differs from 640x480. Equal
    // sizes are what let interleave walk y with the rows and columns of x.
    if (maps.x.size() != maps.y.size()) {
        VEXO_LOG_ERR(function, "{} ({}x{}) and {} ({}x{}) in {} do not pair up; treated as absent",
                     keyX, maps.x.cols, maps.x.rows, keyY, maps.y.cols, maps.y.rows, resultPath);
        return {};
    }
    return maps;
}

// Everything is read before anything is written, so a file that fails halfway writes nothing.
bool readResult(const std::string& resultPath, bool wantMaps, const char* function,
                ResultContent& content) {
    try {
        cv::FileStorage fs(resultPath, cv::FileStorage::READ);
        if (!fs.isOpened()) {
            VEXO_LOG_ERR(function, "Cannot open calibration result {}; nothing written",
                         resultPath);
            return false;
        }
        // Looks at every top-level node, including those this conversion does not use, before any
        // value is taken from the file.
        for (const cv::FileNode& node : fs.root()) {
            if (!matrixHeaderAgrees(node)) {
                VEXO_LOG_ERR(function,
                             "Calibration result {} is damaged: {} does not hold the values its "
                             "header declares; nothing written",
                             resultPath, node.name());
                return false;
            }
        }
        // A read that succeeds can still yield an all-zero record, so both conditions are needed.
        if (!readCalibResult(fs, content.param) || isZero(content.param)) {
            VEXO_LOG_ERR(function, "Calibration result {} holds no calibration; nothing written",
                         resultPath);
            return false;
        }
        if (wantMaps) {
            // The outcome is not tested: a camera without usable tables is logged and left empty,
            // and the result is still accepted.
            for (int camera = 0; camera < 2; ++camera)
                content.cameras[camera] = readCamera(fs, camera, resultPath, function);
        }
        return true;
    } catch (const cv::Exception& e) {
        // cv::Exception derives from std::exception, so its handler has to stand first for e.err
        // to be reported.
        VEXO_LOG_ERR(function, "Cannot parse calibration result {} ({}); nothing written",
                     resultPath, e.err);
    } catch (const std::exception& e) {
        VEXO_LOG_ERR(function, "Cannot read calibration result {} ({}); nothing written",
                     resultPath, e.what());
    }
    return false;
}

// The two files do not depend on each other: when the parameter file cannot be written, that is
// logged and the dump is still attempted.
void writeParamFiles(const CalibParam& param, const std::string& paramPath, const char* function) {
    if (paramPath.empty()) {
        VEXO_LOG_INFO(function, "UnConvertCalibParam");
        return;
    }
    if (!replaceFile(paramPath, &param, sizeof(param)))
        VEXO_LOG_ERR(function, "Cannot write parameter file {}", paramPath);
    const std::string dumpPath = dumpPathOf(paramPath);
    if (dumpPath == paramPath) {
        VEXO_LOG_ERR(function, "Parameter file {} ends in .txt; its dump would replace it, skipped",
                     paramPath);
        return;
    }
    const std::string text = dumpCalibParam(param, true, "");
    if (!replaceFile(dumpPath, text.data(), text.size()))
        VEXO_LOG_ERR(function, "Cannot write parameter dump {}", dumpPath);
}

// (x, y) pairs row by row, the layout of a raw remap file.
std::vector<float> interleave(const CameraMaps& maps) {
    // Two floats per pixel: a 640 x 480 table gives 614400. Empty maps give an empty vector, and
    // the loops below do not run.
    std::vector<float> pairs(2 * maps.x.total());
    size_t k = 0;
    for (int row = 0; row < maps.x.rows; ++row) {
        // Row pointers are fetched anew for each row, since the rows of a cv::Mat need not follow
        // each other without gaps.
        const float* xs = maps.x.ptr<float>(row);
        const float* ys = maps.y.ptr<float>(row);
        for (int col = 0; col < maps.x.cols; ++col) {
            pairs[k++] = xs[col];
            pairs[k++] = ys[col];
        }
    }
    return pairs;
}

void writeCameraFiles(const ResultContent& content, const std::string* cameraPaths,
                      const char* function, CameraFileWriter writeCameraFile) {
    if (cameraPaths == nullptr) {
        VEXO_LOG_INFO(function, "UnConvertCalibRemap");
        return;
    }
    // An empty camera goes to the writer too, with no pairs and a width and height of 0;
    // writeRemapFile turns that into an empty file. A failure for camera 1 does not stop camera 2.
    for (int camera = 0; camera < 2; ++camera) {
        const CameraMaps& maps = content.cameras[camera];
        if (!writeCameraFile(interleave(maps), static_cast<uint32_t>(maps.x.cols),
                             static_cast<uint32_t>(maps.x.rows), cameraPaths[camera]))
            VEXO_LOG_ERR(function, "Cannot write {}", cameraPaths[camera]);
    }
}

// The dump has no path of its own, so it is found from the parameter path, just as writeParamFiles
// does.
void discardOutputs(const std::string& paramPath, const std::string* cameraPaths) {
    if (!paramPath.empty()) {
        discardFile(paramPath);
        discardFile(dumpPathOf(paramPath));
    }
    if (cameraPaths != nullptr) {
        discardFile(cameraPaths[0]);
        discardFile(cameraPaths[1]);
    }
}

// The raw layout has no header, so width and height are not stored; the file is just 8 bytes per
// pixel.
bool writeRemapFile(const std::vector<float>& pairs, uint32_t /*width*/, uint32_t /*height*/,
                    const std::string& path) {
    return replaceFile(path, pairs.data(), pairs.size() * sizeof(float));
}

}  // namespace

void convertResult(const std::string& resultPath, const std::string& paramPath,
                   const std::string* cameraPaths, const char* function,
                   CameraFileWriter writeCameraFile) {
    ResultContent content;
    if (!readResult(resultPath, cameraPaths != nullptr, function, content)) {
        discardOutputs(paramPath, cameraPaths);
        return;
    }
    writeParamFiles(content.param, paramPath, function);
    writeCameraFiles(content, cameraPaths, function, writeCameraFile);
}

bool replaceFile(const std::string& path, const void* data, size_t size) {
    if (path.empty())
        return false;
    // The temporary file sits in the same folder as the target, because rename can only replace a
    // file within one file system.
    const std::string temp = path + ".part";
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    // A size of 0 skips fwrite, where data may be null, and still produces an empty file.
    bool written = file != nullptr && (size == 0 || std::fwrite(data, 1, size, file) == size);
    // fclose stands first in the expression so that it runs even after a short write. Its result
    // counts because buffered bytes may fail to reach the file only now.
    if (file != nullptr)
        written = std::fclose(file) == 0 && written;
    written = written && std::rename(temp.c_str(), path.c_str()) == 0;
    // Also covers a failed rename, which would otherwise leave a complete ".part" file behind.
    if (!written) {
        ::unlink(temp.c_str());
        discardFile(path);
    }
    return written;
}

void discardFile(const std::string& path) {
    if (!path.empty())
        ::unlink(path.c_str());  // never removes a folder
}

}  // namespace convert

// The result is true even when the conversion was refused or a file could not be written; only the
// log tells the outcomes apart.
bool calibRst2calibBin(std::string resultPath, std::string paramPath,
                       const std::string* remapPaths) {
    convert::convertResult(resultPath, paramPath, remapPaths, "HalvoBase::calibRst2calibBin",
                           convert::writeRemapFile);
    return true;
}

}  // namespace HalvoBase
