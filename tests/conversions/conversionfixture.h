// Helpers for the conversion tests: result files written by OpenCV's own file storage from
// known matrices, raw file access, and the lines the shared "Vexo" log received.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace convtest {

// Every field of a result file, filled with values that differ from field to field so that a
// value read from or written to the wrong place cannot pass unnoticed.
struct ResultData {
    int srcRows = 0, srcCols = 0, dstRows = 0, dstCols = 0;
    cv::Mat M1, M2, D1, D2, R, t, R1, R2, P1, P2;
    cv::Vec3d eulerR, eulerR1, eulerR2;
    double errReprAll = 0;
    cv::Mat errReprEach, errYEpiAll, errYEpiEach;
    cv::Mat mapx1, mapy1, mapx2, mapy2;  // CV_32FC1, dstRows x dstCols
};

// A calibration over `imagePairs` image pairs with dstRows x dstCols remap tables. The tables
// hold values on a 1/8 pixel grid, negative ones and some beyond 2048 included.
ResultData makeResult(int dstRows, int dstCols, int imagePairs = 24);

// A 640 x 480 result (rectified size), written once per test program; the file is large, so
// the tests share it and only read it.
struct StoredResult {
    std::string path;
    ResultData data;
};
const StoredResult& stored640x480();

// Writes the keys in the order the calibration engine writes them (YAML).
void writeResult(const std::string& path, const ResultData& data);

// Expects `path` to be the 2168-byte parameter record of `data`, each field at its offset.
void expectParamFile(const std::string& path, const ResultData& data);

// Expects `path` to be the raw remap file of the two tables: (x, y) floats, row-major.
void expectRemapFile(const std::string& path, const cv::Mat& mapx, const cv::Mat& mapy);

// Expects `path` to be the "DPU_1.0" table of the two tables (a header-only 0 x 0 table for
// empty ones), entries as the table module encodes them.
void expectTableFile(const std::string& path, const cv::Mat& mapx, const cv::Mat& mapy);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
uint32_t le32(const std::string& bytes, size_t offset);
size_t lineCount(const std::string& text);

// Paths of the regular files below `folder`, sorted.
std::vector<std::string> filesIn(const std::string& folder);

// A new empty folder for the running test, inside the test program's scratch folder.
std::string freshFolder();

// A result file alone in the running test's fresh folder, as the engine names it.
struct FreshResult {
    std::string folder;
    std::string path;  // folder + "/reproResult.yml"
    ResultData data;
};
FreshResult freshResult(const ResultData& data);

// The lines the shared log has written to its file since this object was made.
class LogCapture {
  public:
    LogCapture();
    std::vector<std::string> lines() const;
    // Whether some line matches `pattern` (ECMAScript regular expression, whole line).
    bool has(const std::string& pattern) const;
    // Expects exactly these lines, in this order, each matching its pattern (as for has()).
    void expectLines(const std::vector<std::string>& patterns) const;

  private:
    std::string path_;
    size_t start_;
};

}  // namespace convtest

namespace convtest {

// Whole-line patterns of the shared log's information and error lines.
inline std::string infoLine(const std::string& function, const std::string& message) {
    return "\\[info\\]\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d " + function + "\\]: " + message;
}
inline std::string errLine(const std::string& function, const std::string& message) {
    return "\\[err\\]\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d " + function +
           " \\d+\\]: " + message;
}

}  // namespace convtest
