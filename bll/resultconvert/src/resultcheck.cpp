/*
 * Decides whether a calibration result is complete enough to convert, and loads its remap tables.
 * Both entry points go key by key and stop at the first problem, returned as text that names the
 * key; an empty string means success. recordProblem checks the sizes, matrices, vectors, triples
 * and overall error without keeping any values. readRemapTables hands its tables to the caller,
 * measured against the size the caller passes in.
 */
#include "resultcheck.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <regex>

#include "resultfiles/resultkeys.h"

namespace HalvoBase::convert {
namespace {

// Turns each field of the shared size list into its key, so a field added to that list is checked
// here as well.
#define HALVO_SIZE_KEY(field) resultkey::field,
constexpr const char* kSizeKeys[] = {HALVO_RESULT_SIZE_FIELDS(HALVO_SIZE_KEY)};
#undef HALVO_SIZE_KEY
// The order is a contract with the converter, which takes camera c's tables from positions 2 * c
// and 2 * c + 1.
constexpr const char* kMapKeys[4] = {resultkey::mapx1, resultkey::mapy1, resultkey::mapx2,
                                     resultkey::mapy2};

// A matrix with the number of rows and columns each key must have; 0 rows means any number.
struct MatrixShape {
    const char* key;
    int rows, cols;
    bool doublesOnly;  // the record takes it only as the calibration stores it
};

// With 0 rows only the columns are fixed: for errReprEach 12 x 2 passes and 2 x 12 does not.
constexpr MatrixShape kMatrices[] = {
    {resultkey::M1, 3, 3, false},        {resultkey::M2, 3, 3, false},
    {resultkey::R, 3, 3, false},         {resultkey::R1, 3, 3, false},
    {resultkey::R2, 3, 3, false},        {resultkey::P1, 3, 4, false},
    {resultkey::P2, 3, 4, false},        {resultkey::errReprEach, 0, 2, false},
    {resultkey::errYEpiAll, 1, 2, true}, {resultkey::errYEpiEach, 0, 2, false},
};

// Vectors: any orientation, a number of elements within these bounds.
struct VectorShape {
    const char* key;
    int minElements, maxElements;
};

// Distortion models from four to fourteen coefficients; the record keeps the first five.
constexpr VectorShape kVectors[] = {
    {resultkey::D1, 4, 14}, {resultkey::D2, 4, 14}, {resultkey::t, 3, 3}};
constexpr const char* kTriples[] = {resultkey::eulerR, resultkey::eulerR1, resultkey::eulerR2};

// With its default bounds checkRange rejects NaN and infinity, and it returns false instead of
// throwing.
bool finite(const cv::Mat& m) {
    return cv::checkRange(m);
}

// The key as a single-channel matrix of doubles (or floats); `problem` set when it is not one.
cv::Mat matrixOf(const cv::FileStorage& fs, const char* key, int depth, std::string& problem,
                 int* storedDepth = nullptr) {
    const cv::FileNode node = fs[key];
    if (node.empty()) {
        problem = fmt::format("{} is missing", key);
        return {};
    }
    cv::Mat m;
    try {
        // OpenCV stores a matrix as a map. Another kind of node leaves m empty and a failed read
        // releases it, so the test below reports both.
        if (node.isMap())
            node >> m;
    } catch (const cv::Exception&) {
        m.release();
    }
    if (m.empty() || m.dims != 2 || m.channels() != 1) {
        problem = fmt::format("{} is not a matrix of numbers", key);
        return {};
    }
    // Taken before convertTo, which replaces the stored depth with the requested one.
    if (storedDepth != nullptr)
        *storedDepth = m.depth();
    m.convertTo(m, depth);
    // Checked after the conversion, so a double too large for a float, such as 1e39, is caught
    // once it has become infinity.
    if (!finite(m)) {
        problem = fmt::format("{} holds a value that is not a finite number", key);
        return {};
    }
    return m;
}

// Checks the parsed number first and then the digits in the text, because the parsed int alone
// does not show whether the text held exactly that number.
std::string sizeProblem(const cv::FileStorage& fs, const char* key, const std::string& headText) {
    const std::string refused =
        fmt::format("{} is not a whole number from 1 to {}", key, kMaxImageSide);
    const cv::FileNode node = fs[key];
    if (node.empty())
        return fmt::format("{} is missing", key);
    if (!node.isInt() || static_cast<int>(node) < 1 || static_cast<int>(node) > kMaxImageSide)
        return refused;
    std::smatch found;
    // The key must start a line, and the value ends at a blank or '#': "key: 480 # rows" gives
    // "480". When the head text has no such line, the parsed value alone decides.
    if (std::regex_search(headText, found,
                          std::regex(std::string("(^|\n)") + key + R"(:[ \t]*([^ \t\r\n#]*))"))) {
        const std::string text = found[2].str();
        int value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be one int: "480.5" stops at the point, 4294967297 is out of range,
        // and an empty value is an error.
        if (error != std::errc() || end != text.data() + text.size() ||
            value != static_cast<int>(node))
            return refused;
    }
    return {};
}

std::string tripleProblem(const cv::FileStorage& fs, const char* key) {
    const cv::FileNode node = fs[key];
    if (node.empty())
        return fmt::format("{} is missing", key);
    if (!node.isSeq() || node.size() != 3)
        return fmt::format("{} is not a list of three numbers", key);
    for (const cv::FileNode& value : node) {
        // The type is tested before the cast, so text in the list is reported and not converted.
        if (!value.isInt() && !value.isReal())
            return fmt::format("{} is not a list of three numbers", key);
        if (!std::isfinite(static_cast<double>(value)))
            return fmt::format("{} holds a value that is not a finite number", key);
    }
    return {};
}

}  // namespace

std::string recordProblem(const cv::FileStorage& fs, const std::string& headText) {
    for (const char* key : kSizeKeys) {
        if (std::string problem = sizeProblem(fs, key, headText); !problem.empty())
            return problem;
    }
    // matrixOf sets this but does not clear it, so each loop has to return as soon as it is
    // filled.
    std::string problem;
    for (const MatrixShape& shape : kMatrices) {
        int storedDepth = CV_64F;
        const cv::Mat m = matrixOf(fs, shape.key, CV_64F, problem, &storedDepth);
        if (!problem.empty())
            return problem;
        // A 3 x 3 P1 is reported as "not 3 x 4"; where the row count is free, the message shows N.
        if ((shape.rows > 0 && m.rows != shape.rows) || m.cols != shape.cols)
            return fmt::format("{} is a {} x {} matrix, not {} x {}", shape.key, m.rows, m.cols,
                               shape.rows > 0 ? std::to_string(shape.rows) : "N", shape.cols);
        // m is already converted to doubles here, so only the depth noted before that can tell.
        if (shape.doublesOnly && storedDepth != CV_64F)
            return fmt::format("{} is not a matrix of doubles", shape.key);
    }
    for (const VectorShape& shape : kVectors) {
        const cv::Mat m = matrixOf(fs, shape.key, CV_64F, problem);
        if (!problem.empty())
            return problem;
        // 1 x 5 and 5 x 1 both pass for D1; 2 x 2 has enough elements but is no vector.
        const int count = static_cast<int>(m.total());
        if ((m.rows != 1 && m.cols != 1) || count < shape.minElements || count > shape.maxElements)
            return fmt::format("{} is a {} x {} matrix, not a vector of {} values", shape.key,
                               m.rows, m.cols,
                               shape.minElements == shape.maxElements
                                   ? std::to_string(shape.minElements)
                                   : fmt::format("{} to {}", shape.minElements, shape.maxElements));
    }
    for (const char* key : kTriples) {
        if (std::string tripleIssue = tripleProblem(fs, key); !tripleIssue.empty())
            return tripleIssue;
    }
    const cv::FileNode all = fs[resultkey::errReprAll];
    if (all.empty())
        return fmt::format("{} is missing", resultkey::errReprAll);
    if (!all.isInt() && !all.isReal())
        return fmt::format("{} is not a number", resultkey::errReprAll);
    if (!std::isfinite(static_cast<double>(all)))
        return fmt::format("{} is not a finite number", resultkey::errReprAll);
    return {};
}

// On failure the tables read so far stay in maps, so they may be used only after an empty return.
std::string readRemapTables(const cv::FileStorage& fs, int rows, int cols, cv::Mat (&maps)[4]) {
    std::string problem;
    for (int i = 0; i < 4; ++i) {
        maps[i] = matrixOf(fs, kMapKeys[i], CV_32F, problem);
        if (!problem.empty())
            return problem;
        // Holding all four tables to one size also lets the converter index each y table by the
        // rows and columns of its x table.
        if (maps[i].rows != rows || maps[i].cols != cols)
            return fmt::format("{} is a {} x {} table, not dstRows x dstCols = {} x {}",
                               kMapKeys[i], maps[i].rows, maps[i].cols, rows, cols);
    }
    return {};
}

}  // namespace HalvoBase::convert
