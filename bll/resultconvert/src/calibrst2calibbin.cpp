#include "resultconvert/calibrst2calibbin.h"

#include <opencv2/core.hpp>

#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "resultcheck.h"
#include "resultconvert/resultconvert.h"
#include "resultfiles/calibresult.h"
#include "safewrite/safewrite.h"
#include "vexolog/vexolog.h"

namespace HalvoBase {
namespace convert {
namespace {

// The image sizes come first in a result file; this much of its text is enough to see them.
constexpr std::streamsize kHeadTextSize = 4096;

struct ResultContent {
    CalibParam param{};
    cv::Mat maps[4];  // mapx1, mapy1, mapx2, mapy2 as CV_32FC1, when tables are asked for
};

// One file a run produces, with the words its log lines use for it.
struct Output {
    std::string path;
    const char* role;
    std::vector<unsigned char> bytes;
};

bool isZero(const CalibParam& param) {
    static const CalibParam zero{};
    return std::memcmp(&param, &zero, sizeof(param)) == 0;
}

std::string headTextOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(kHeadTextSize, '\0');
    in.read(text.data(), kHeadTextSize);
    text.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return text;
}

// No output may be the result file, through a link or not, and no two outputs may be one entry:
// writing it would destroy the input, or one output would silently take the other's place.
bool pathsAreSafe(const std::string& resultPath, const std::vector<Output>& outputs,
                  const char* function) {
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].path.empty()) {
            VEXO_LOG_ERR(function, "The {} has no name; nothing written", outputs[i].role);
            return false;
        }
        if (safewrite::sameFile(outputs[i].path, resultPath)) {
            VEXO_LOG_ERR(function, "The {} {} is the calibration result {}; nothing written",
                         outputs[i].role, outputs[i].path, resultPath);
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            if (safewrite::sameEntry(outputs[i].path, outputs[j].path)) {
                VEXO_LOG_ERR(function, "The {} {} and the {} {} are one file; nothing written",
                             outputs[j].role, outputs[j].path, outputs[i].role, outputs[i].path);
                return false;
            }
        }
    }
    return true;
}

// The first byte a text file never holds (controls other than tab and line ends, and anything
// beyond ASCII, which no result file is written with), as a reason; empty when there is none or
// the file cannot be read (opening it then says why). OpenCV's parser can loop without end on
// such bytes, so they never reach it.
std::string nonTextProblem(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char chunk[65536];
    std::streamoff offset = 0;
    while (in) {
        in.read(chunk, sizeof chunk);
        const std::streamsize got = in.gcount();
        for (std::streamsize i = 0; i < got; ++i) {
            const auto byte = static_cast<unsigned char>(chunk[i]);
            if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte >= 0x7f)
                return "byte " + std::to_string(byte) + " at offset " + std::to_string(offset + i) +
                       " is not text";
        }
        offset += got;
    }
    return {};
}

// Everything is read and checked before anything is written, so a file that fails halfway
// writes nothing.
bool readResult(const std::string& resultPath, bool wantMaps, const char* function,
                ResultContent& content) {
    if (const std::string problem = nonTextProblem(resultPath); !problem.empty()) {
        VEXO_LOG_ERR(function, "Cannot parse calibration result {} ({}); nothing written",
                     resultPath, problem);
        return false;
    }
    try {
        cv::FileStorage fs(resultPath, cv::FileStorage::READ);
        if (!fs.isOpened()) {
            VEXO_LOG_ERR(function, "Cannot open calibration result {}; nothing written",
                         resultPath);
            return false;
        }
        for (const cv::FileNode& node : fs.root()) {
            if (!matrixHeaderAgrees(node)) {
                VEXO_LOG_ERR(function,
                             "Calibration result {} is damaged: {} does not hold the values its "
                             "header declares; nothing written",
                             resultPath, node.name());
                return false;
            }
        }
        if (!readCalibResult(fs, content.param) || isZero(content.param)) {
            VEXO_LOG_ERR(function, "Calibration result {} holds no calibration; nothing written",
                         resultPath);
            return false;
        }
        std::string problem = recordProblem(fs, headTextOf(resultPath));
        if (problem.empty() && wantMaps)
            problem =
                readRemapTables(fs, content.param.dstRows, content.param.dstCols, content.maps);
        if (!problem.empty()) {
            VEXO_LOG_ERR(function, "Calibration result {} is refused: {}; nothing written",
                         resultPath, problem);
            return false;
        }
        return true;
    } catch (const cv::Exception& e) {
        VEXO_LOG_ERR(function, "Cannot parse calibration result {} ({}); nothing written",
                     resultPath, e.err);
    } catch (const std::exception& e) {
        VEXO_LOG_ERR(function, "Cannot read calibration result {} ({}); nothing written",
                     resultPath, e.what());
    }
    return false;
}

// (x, y) pairs row by row, the layout of a raw remap file.
std::vector<float> interleave(const cv::Mat& x, const cv::Mat& y) {
    std::vector<float> pairs(2 * x.total());
    size_t k = 0;
    for (int row = 0; row < x.rows; ++row) {
        const float* xs = x.ptr<float>(row);
        const float* ys = y.ptr<float>(row);
        for (int col = 0; col < x.cols; ++col) {
            pairs[k++] = xs[col];
            pairs[k++] = ys[col];
        }
    }
    return pairs;
}

std::vector<unsigned char> bytesOf(const void* data, size_t size) {
    const auto* begin = static_cast<const unsigned char*>(data);
    return std::vector<unsigned char>(begin, begin + size);
}

// Takes every output of a failed run out of the way; says which it could not.
void discardOutputs(const std::vector<Output>& outputs, const char* function) {
    for (const Output& output : outputs) {
        if (!safewrite::discardOutput(output.path))
            VEXO_LOG_ERR(function,
                         "The {} {} is left from an earlier run: it could not be removed or "
                         "emptied",
                         output.role, output.path);
    }
}

// Stages every output, then renames them all into place.
bool writeOutputs(const std::vector<Output>& outputs, const char* function) {
    std::vector<safewrite::StagedFile> staged(outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (!staged[i].stage(outputs[i].path, outputs[i].bytes.data(), outputs[i].bytes.size())) {
            VEXO_LOG_ERR(function, "Cannot write the {} ({})", outputs[i].role, staged[i].error());
            return false;
        }
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (!staged[i].commit()) {
            VEXO_LOG_ERR(function, "Cannot write the {} ({})", outputs[i].role, staged[i].error());
            return false;
        }
    }
    return true;
}

std::vector<unsigned char> encodeRemapFile(const std::vector<float>& pairs, uint32_t /*width*/,
                                           uint32_t /*height*/) {
    return bytesOf(pairs.data(), pairs.size() * sizeof(float));
}

}  // namespace

bool convertResult(const std::string& resultPath, const std::string& paramPath,
                   const std::string* cameraPaths, const char* function,
                   CameraFileEncoder encodeCameraFile) {
    std::vector<Output> outputs;
    if (!paramPath.empty()) {
        outputs.push_back({paramPath, "parameter file", {}});
        outputs.push_back({dumpPathOf(paramPath), "parameter dump", {}});
    }
    if (cameraPaths != nullptr) {
        outputs.push_back({cameraPaths[0], "camera 1 file", {}});
        outputs.push_back({cameraPaths[1], "camera 2 file", {}});
    }
    if (!pathsAreSafe(resultPath, outputs, function))
        return false;

    ResultContent content;
    if (!readResult(resultPath, cameraPaths != nullptr, function, content)) {
        discardOutputs(outputs, function);
        return false;
    }
    size_t next = 0;
    if (paramPath.empty()) {
        VEXO_LOG_INFO(function, "UnConvertCalibParam");
    } else {
        outputs[next++].bytes = bytesOf(&content.param, sizeof(content.param));
        const std::string text = dumpCalibParam(content.param, true, "");
        outputs[next++].bytes = bytesOf(text.data(), text.size());
    }
    if (cameraPaths == nullptr) {
        VEXO_LOG_INFO(function, "UnConvertCalibRemap");
    } else {
        for (int camera = 0; camera < 2; ++camera) {
            const cv::Mat& x = content.maps[2 * camera];
            const cv::Mat& y = content.maps[2 * camera + 1];
            outputs[next++].bytes = encodeCameraFile(
                interleave(x, y), static_cast<uint32_t>(x.cols), static_cast<uint32_t>(x.rows));
        }
    }
    if (!writeOutputs(outputs, function)) {
        discardOutputs(outputs, function);
        return false;
    }
    return true;
}

}  // namespace convert

bool calibRst2calibBin(std::string resultPath, std::string paramPath,
                       const std::string* remapPaths) {
    convert::convertResult(resultPath, paramPath, remapPaths, "HalvoBase::calibRst2calibBin",
                           convert::encodeRemapFile);
    return true;
}

}  // namespace HalvoBase
