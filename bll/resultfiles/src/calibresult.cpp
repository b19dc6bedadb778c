#include "resultfiles/calibresult.h"

#include <fmt/format.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "resultfiles/resultkeys.h"
#include "safewrite/safewrite.h"

namespace HalvoBase {
namespace {

// Values per matrix element of an OpenCV "dt" code ("f" one, "3d" three); 0 when malformed.
long long valuesPerElement(const std::string& dt) {
    long long total = 0;
    long long count = 0;
    for (const char c : dt) {
        if (c >= '0' && c <= '9') {
            count = count * 10 + (c - '0');
            if (count > 512)
                return 0;
        } else if (std::strchr("ucwsifdhr", c) != nullptr) {
            total += count == 0 ? 1 : count;
            count = 0;
        } else {
            return 0;
        }
    }
    return count == 0 ? total : 0;
}

// One matrix dimension as declared in the node header; -1 when it is not a sane count.
long long dimensionOf(const cv::FileNode& node) {
    if (!node.isInt() && !node.isReal())
        return -1;
    const double value = static_cast<double>(node);
    return value >= 0 && value < 2147483648.0 && value == static_cast<long long>(value)
               ? static_cast<long long>(value)
               : -1;
}

// Product of the declared dimensions times `perElement`; -1 when a dimension is not a sane
// count. Stops before the product can overflow: no stored sequence is that long.
long long declaredValues(const std::vector<cv::FileNode>& dims, long long perElement) {
    long long total = perElement;
    for (const cv::FileNode& dim : dims) {
        const long long n = dimensionOf(dim);
        if (n < 0 || total > (1LL << 40) / std::max(n, 1LL))
            return -1;
        total *= n;
    }
    return total;
}

// Reads a matrix key as doubles; empty when the key is absent, empty or not numeric.
// A key whose node is not a matrix reads as absent.
cv::Mat readDoubles(const cv::FileStorage& fs, const char* key, int* storedDepth = nullptr) {
    cv::Mat m;
    try {
        const cv::FileNode node = fs[key];
        if (node.empty() || !node.isMap() || !matrixHeaderAgrees(node))
            return m;  // matrices are stored as maps
        node >> m;
    } catch (const cv::Exception&) {
        return cv::Mat();
    }
    if (m.empty() || m.channels() != 1)
        return cv::Mat();
    if (storedDepth)
        *storedDepth = m.depth();
    m.convertTo(m, CV_64F);
    return m;
}

// Copies at most `count` elements of `m` in row-major order into `out`.
void copyElements(const cv::Mat& m, double* out, size_t count) {
    if (m.empty())
        return;
    const cv::Mat flat = m.isContinuous() ? m : m.clone();
    const size_t n = std::min(count, flat.total());
    std::memcpy(out, flat.ptr<double>(), n * sizeof(double));
}

// fx, fy, cx, cy of a camera or projection matrix (at least 3 x 3).
void copyPinhole(const cv::Mat& m, double out[4]) {
    if (m.rows < 3 || m.cols < 3)
        return;
    out[0] = m.at<double>(0, 0);
    out[1] = m.at<double>(1, 1);
    out[2] = m.at<double>(0, 2);
    out[3] = m.at<double>(1, 2);
}

void readTriple(const cv::FileStorage& fs, const char* key, double out[3]) {
    const cv::FileNode node = fs[key];
    if (node.isSeq()) {  // written as a plain sequence of three numbers
        for (int i = 0; i < 3 && i < static_cast<int>(node.size()); ++i) {
            if (node[i].isReal() || node[i].isInt())
                out[i] = static_cast<double>(node[i]);
        }
    } else {
        copyElements(readDoubles(fs, key), out, 3);
    }
}

void readPinhole(const cv::FileStorage& fs, const char* key, double (&out)[4]) {
    copyPinhole(readDoubles(fs, key), out);
}

template <size_t N>
void readElements(const cv::FileStorage& fs, const char* key, double (&out)[N]) {
    copyElements(readDoubles(fs, key), out, N);
}

int readInt(const cv::FileStorage& fs, const char* key) {
    const cv::FileNode node = fs[key];
    return node.isInt() || node.isReal() ? static_cast<int>(node) : 0;
}

void fovOf(const double pinhole[4], int cols, int rows, FovSet& fov) {
    const double fx = pinhole[0], fy = pinhole[1], cx = pinhole[2], cy = pinhole[3];
    fov[2] = std::atan2(cx, fx);
    fov[3] = std::atan2(cols - cx, fx);
    fov[0] = fov[2] + fov[3];
    fov[4] = std::atan2(cy, fy);
    fov[5] = std::atan2(rows - cy, fy);
    fov[1] = fov[4] + fov[5];
}

void appendFields(std::string& text, const std::string& label, const double* values, size_t count) {
    text += label;
    for (size_t i = 0; i < count; ++i)
        text += fmt::format("{:<12.6f}", values[i]);
    text += '\n';
}

// One line per view: "<label><view>: <camera 1> <camera 2>".
void appendViewErrors(std::string& text, const char* label, const double (&errors)[51][2]) {
    for (int i = 0; i < 51; ++i)
        text += fmt::format("{}{:<d}: {:<12.6f}{:<12.6f}\n", label, i, errors[i][0], errors[i][1]);
}

}  // namespace

// OpenCV allocates a matrix from its header before it reads the values, so a damaged header
// could claim any amount of memory. A map that carries any matrix key must therefore be a
// whole matrix: a valid element type, sane dimensions (rows and cols, or sizes, or both) and
// exactly as many values as they declare. Anything else marks the file as damaged.
bool matrixHeaderAgrees(const cv::FileNode& node) {
    if (!node.isMap())
        return true;
    const cv::FileNode rows = node["rows"], cols = node["cols"], sizes = node["sizes"];
    const cv::FileNode dt = node["dt"], data = node["data"];
    if (rows.empty() && cols.empty() && sizes.empty() && dt.empty() && data.empty())
        return true;
    const long long perElement = dt.isString() ? valuesPerElement(dt.string()) : 0;
    if (perElement <= 0 || !data.isSeq() || (rows.empty() && cols.empty() && sizes.empty()))
        return false;
    const auto held = static_cast<long long>(data.size());
    if ((!rows.empty() || !cols.empty()) && declaredValues({rows, cols}, perElement) != held)
        return false;
    if (!sizes.empty()) {
        if (!sizes.isSeq())
            return false;
        std::vector<cv::FileNode> dims;
        for (const cv::FileNode& dim : sizes)
            dims.push_back(dim);
        if (declaredValues(dims, perElement) != held)
            return false;
    }
    return true;
}

bool readCalibResult(const cv::FileStorage& fs, CalibParam& param) {
    std::memset(&param, 0, sizeof(param));
    if (!fs.isOpened())
        return false;
#define HALVO_READ_SIZE(field) param.field = readInt(fs, resultkey::field);
    HALVO_RESULT_SIZE_FIELDS(HALVO_READ_SIZE)
#undef HALVO_READ_SIZE
#define HALVO_READ_VALUES(field, storedAs) read##storedAs(fs, resultkey::field, param.field);
    HALVO_RESULT_VALUE_FIELDS(HALVO_READ_VALUES)
#undef HALVO_READ_VALUES
    const cv::FileNode all = fs[resultkey::errReprAll];
    if (all.isReal() || all.isInt()) {
        param.errRepr[0][0] = param.errRepr[0][1] = static_cast<double>(all);
    }
    copyElements(readDoubles(fs, resultkey::errReprEach), &param.errRepr[1][0], 100);
    int epiDepth = -1;
    const cv::Mat epiAll = readDoubles(fs, resultkey::errYEpiAll, &epiDepth);
    if (epiAll.rows == 1 && epiAll.cols == 2 && epiDepth == CV_64F) {
        copyElements(epiAll, &param.errYEpi[0][0], 2);
    }
    copyElements(readDoubles(fs, resultkey::errYEpiEach), &param.errYEpi[1][0], 100);
    return true;
}

bool calibFov(const CalibParam& param, FovSet& srcFov1, FovSet& srcFov2, FovSet& dstFov1,
              FovSet& dstFov2, bool degrees) {
    fovOf(param.M1, param.srcCols, param.srcRows, srcFov1);
    fovOf(param.M2, param.srcCols, param.srcRows, srcFov2);
    fovOf(param.P1, param.dstCols, param.dstRows, dstFov1);
    fovOf(param.P2, param.dstCols, param.dstRows, dstFov2);
    if (degrees) {
        for (FovSet* set : {&srcFov1, &srcFov2, &dstFov1, &dstFov2}) {
            for (double& angle : *set)
                angle *= 57.29577951308232;
        }
    }
    return true;
}

std::string dumpCalibParam(const CalibParam& param, bool withFov, const std::string& path) {
    std::string text;
#define HALVO_DUMP_SIZE(field) text += fmt::format("{}: {}\n", resultkey::field, param.field);
    HALVO_RESULT_SIZE_FIELDS(HALVO_DUMP_SIZE)
#undef HALVO_DUMP_SIZE
#define HALVO_DUMP_VALUES(field, storedAs) \
    appendFields(text, fmt::format("{}: ", resultkey::field), param.field, std::size(param.field));
    HALVO_RESULT_VALUE_FIELDS(HALVO_DUMP_VALUES)
#undef HALVO_DUMP_VALUES
    appendViewErrors(text, "errRepr", param.errRepr);
    appendViewErrors(text, "errYEpi", param.errYEpi);
    if (withFov) {
        FovSet srcFov1, srcFov2, dstFov1, dstFov2;
        calibFov(param, srcFov1, srcFov2, dstFov1, dstFov2, true);
        appendFields(text, "srcFov1:", srcFov1, 6);
        appendFields(text, "srcFov2:", srcFov2, 6);
        appendFields(text, "dstFov1:", dstFov1, 6);
        appendFields(text, "dstFov2:", dstFov2, 6);
    }
    if (!path.empty())
        safewrite::replaceFile(path, text.data(), text.size());
    return text;
}

std::string dumpPathOf(const std::string& path) {
    // Only a "." in the file name itself starts an extension; "./x" or "../x" have none.
    const size_t nameStart =
        path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1;
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart)
        return path + ".txt";
    return path.substr(0, dot) + ".txt";
}

}  // namespace HalvoBase
