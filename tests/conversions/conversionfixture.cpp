/*
 * Builds calibration results from known numbers, stores them as YAML through cv::FileStorage, and
 * checks converted binary files byte by byte against the same numbers. A test usually gets a
 * result from stored640x480() or freshResult(), runs a conversion on its path, then passes the
 * output path and the same ResultData to an expect function. Those functions read the whole file
 * and assert its size before they touch any offset. LogCapture works on the log file shared by the
 * whole program, so it has to be constructed before the call whose lines are wanted.
 */
#include "conversionfixture.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "dputool/dputable.h"
#include "test_files.h"
#include "vexolog/vexolog.h"

namespace convtest {
namespace {

// rows x cols doubles base, base + 0.125, ... in row-major order (exact in binary and text).
cv::Mat ramp(int rows, int cols, double base) {
    cv::Mat m(rows, cols, CV_64F);
    for (int i = 0; i < rows * cols; ++i)
        m.at<double>(i) = base + 0.125 * i;
    return m;
}

// Copies through memcpy because the offset need not suit the alignment of a double. There is no
// bounds check: callers assert the file size first.
double f64(const std::string& bytes, size_t offset) {
    double value;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

int32_t i32(const std::string& bytes, size_t offset) {
    int32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

void expectDoubles(const std::string& bytes, size_t offset, const std::vector<double>& expected,
                   const char* field) {
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(f64(bytes, offset + 8 * i), expected[i]) << field << " value " << i;
}

// Picks elements (0,0), (1,1), (0,2) and (1,2), which exist in 3x3 and 3x4 matrices alike. For
// ramp(3, 3, 100) that gives 100, 100.5, 100.25, 100.625.
std::vector<double> pinhole(const cv::Mat& m) {
    return {m.at<double>(0, 0), m.at<double>(1, 1), m.at<double>(0, 2), m.at<double>(1, 2)};
}

std::vector<double> elements(const cv::Mat& m) {
    return std::vector<double>(m.begin<double>(), m.end<double>());
}

// Values of an error pair block: pair 0, then up to 100 values of `each`, zeros up to 51 pairs.
std::vector<double> errorPairs(double first, double second, const cv::Mat& each) {
    std::vector<double> values{first, second};
    // Two leading values plus at most 100 make 102 doubles, or 816 bytes. With 24 pairs, 48 values
    // are copied and the remaining 52 stay zero; values past the 50th pair are dropped.
    for (size_t i = 0; i < std::min<size_t>(100, each.total()); ++i)
        values.push_back(each.at<double>(static_cast<int>(i)));
    values.resize(102, 0.0);
    return values;
}

// Takes the first sink that is a multithreaded basic file sink; the cast yields null for other
// kinds, which are skipped. With none found, the test is marked failed and an empty path comes
// back.
std::string vexoLogPath() {
    for (const spdlog::sink_ptr& sink : vexo::sharedLog().logger->sinks()) {
        if (auto file = std::dynamic_pointer_cast<spdlog::sinks::basic_file_sink_mt>(sink))
            return file->filename();
    }
    ADD_FAILURE() << "the shared log has no file";
    return {};
}

}  // namespace

ResultData makeResult(int dstRows, int dstCols, int imagePairs) {
    ResultData d;
    // Source and destination sizes differ by unequal amounts, so mixing them up changes a compared
    // value.
    d.srcRows = dstRows + 2;
    d.srcCols = dstCols + 4;
    d.dstRows = dstRows;
    d.dstCols = dstCols;
    // The bases lie 50 apart while the largest of these matrices, 3x4, spans only 1.375, so no two
    // fields share a value.
    d.M1 = ramp(3, 3, 100);
    d.M2 = ramp(3, 3, 150);
    d.D1 = ramp(1, 5, 200);
    d.D2 = ramp(1, 5, 250);
    d.R = ramp(3, 3, 300);
    d.t = ramp(3, 1, 350);
    d.R1 = ramp(3, 3, 400);
    d.R2 = ramp(3, 3, 450);
    d.P1 = ramp(3, 4, 500);
    d.P2 = ramp(3, 4, 550);
    d.eulerR = {600.5, 601.5, 602.5};
    d.eulerR1 = {610.5, 611.5, 612.5};
    d.eulerR2 = {620.5, 621.5, 622.5};
    d.errReprAll = 0.3125;
    d.errReprEach = ramp(imagePairs, 2, 700);
    d.errYEpiAll = ramp(1, 2, 800);
    d.errYEpiEach = ramp(imagePairs, 2, 900);
    d.mapx1.create(dstRows, dstCols, CV_32F);
    d.mapy1.create(dstRows, dstCols, CV_32F);
    d.mapx2.create(dstRows, dstCols, CV_32F);
    d.mapy2.create(dstRows, dstCols, CV_32F);
    for (int r = 0; r < dstRows; ++r) {
        for (int c = 0; c < dstCols; ++c) {
            // The row term stays below 1, less than the column step of 3.25, and mapy1 is built
            // the same way round, so each (x, y) pair belongs to one cell. Row 3, column 5 gives x
            // = -4 + 16.25 + 0.375 = 12.625 and y = -2 + 4.125 + 0.3125 = 2.4375. These binary
            // fractions are exact in float, which allows comparison with == later.
            d.mapx1.at<float>(r, c) = -4.0f + 3.25f * c + 0.125f * (r % 8);
            d.mapy1.at<float>(r, c) = -2.0f + 1.375f * r + 0.0625f * (c % 16);
            d.mapx2.at<float>(r, c) = d.mapx1.at<float>(r, c) + 0.375f;
            d.mapy2.at<float>(r, c) = d.mapy1.at<float>(r, c) - 0.625f;
        }
    }
    return d;
}

void writeResult(const std::string& path, const ResultData& d) {
    // The destructor closes the storage, so the file is complete once this function returns.
    cv::FileStorage fs(path, cv::FileStorage::WRITE | cv::FileStorage::FORMAT_YAML);
    ASSERT_TRUE(fs.isOpened()) << path;
    fs << "srcRows" << d.srcRows << "srcCols" << d.srcCols << "dstRows" << d.dstRows << "dstCols"
       << d.dstCols;
    const std::pair<const char*, const cv::Mat*> matrices[] = {
        {"M1", &d.M1}, {"M2", &d.M2}, {"D1", &d.D1}, {"D2", &d.D2}, {"R", &d.R},
        {"t", &d.t},   {"R1", &d.R1}, {"R2", &d.R2}, {"P1", &d.P1}, {"P2", &d.P2}};
    for (const auto& [key, m] : matrices) {
        // An empty matrix leaves its key out altogether, so clearing a field in ResultData
        // produces a result file without that key.
        if (!m->empty())
            fs << key << *m;
    }
    fs << "eulerR" << d.eulerR << "eulerR1" << d.eulerR1 << "eulerR2" << d.eulerR2;
    fs << "errReprAll" << d.errReprAll << "errReprEach" << d.errReprEach;
    fs << "errYEpiAll" << d.errYEpiAll << "errYEpiEach" << d.errYEpiEach;
    const std::pair<const char*, const cv::Mat*> maps[] = {
        {"mapx1", &d.mapx1}, {"mapy1", &d.mapy1}, {"mapx2", &d.mapx2}, {"mapy2", &d.mapy2}};
    for (const auto& [key, m] : maps) {
        if (!m->empty())
            fs << key << *m;
    }
}

const StoredResult& stored640x480() {
    // A function-local static is initialized on the first call only, so later calls reuse the file
    // and the matrices. The path is relative, so the working directory must not change between
    // tests.
    static const StoredResult stored = [] {
        StoredResult s{"shared640x480/reproResult.yml", makeResult(480, 640)};
        std::filesystem::create_directories("shared640x480");
        writeResult(s.path, s.data);
        return s;
    }();
    return stored;
}

// The offsets follow from the field sizes: four 4-byte integers end at 16, each pinhole block
// takes 32 bytes, D 40, a 3x3 matrix 72, and t and each Euler vector 24, which brings the error
// blocks to 536. Two blocks of 816 bytes then end at 1352 and 2168.
void expectParamFile(const std::string& path, const ResultData& d) {
    const std::string b = readFile(path);
    ASSERT_EQ(b.size(), 2168u) << path;
    EXPECT_EQ(i32(b, 0), d.srcRows);
    EXPECT_EQ(i32(b, 4), d.srcCols);
    EXPECT_EQ(i32(b, 8), d.dstRows);
    EXPECT_EQ(i32(b, 12), d.dstCols);
    expectDoubles(b, 16, pinhole(d.M1), "M1");
    expectDoubles(b, 48, pinhole(d.M2), "M2");
    expectDoubles(b, 80, elements(d.D1), "D1");
    expectDoubles(b, 120, elements(d.D2), "D2");
    expectDoubles(b, 160, elements(d.R), "R");
    expectDoubles(b, 232, elements(d.t), "t");
    expectDoubles(b, 256, elements(d.R1), "R1");
    expectDoubles(b, 328, elements(d.R2), "R2");
    expectDoubles(b, 400, pinhole(d.P1), "P1");
    expectDoubles(b, 432, pinhole(d.P2), "P2");
    expectDoubles(b, 464, {d.eulerR[0], d.eulerR[1], d.eulerR[2]}, "eulerR");
    expectDoubles(b, 488, {d.eulerR1[0], d.eulerR1[1], d.eulerR1[2]}, "eulerR1");
    expectDoubles(b, 512, {d.eulerR2[0], d.eulerR2[1], d.eulerR2[2]}, "eulerR2");
    // errReprAll is a single number, so it is expected in both slots of pair 0; errYEpiAll
    // supplies two separate values.
    expectDoubles(b, 536, errorPairs(d.errReprAll, d.errReprAll, d.errReprEach), "errRepr");
    expectDoubles(b, 1352,
                  errorPairs(d.errYEpiAll.at<double>(0), d.errYEpiAll.at<double>(1), d.errYEpiEach),
                  "errYEpi");
}

void expectRemapFile(const std::string& path, const cv::Mat& mapx, const cv::Mat& mapy) {
    const std::string bytes = readFile(path);
    ASSERT_EQ(bytes.size(), 8 * mapx.total()) << path;
    // Only the first mismatch is reported in detail and the rest are counted, so a shifted file
    // does not produce one message per cell.
    size_t mismatches = 0;
    for (int r = 0; r < mapx.rows; ++r) {
        for (int c = 0; c < mapx.cols; ++c) {
            float xy[2];
            // Each cell takes 8 bytes: in a table 640 wide, row 1, column 2 starts at 8 * 642 =
            // 5136.
            std::memcpy(xy, bytes.data() + 8 * (static_cast<size_t>(r) * mapx.cols + c), 8);
            if (xy[0] != mapx.at<float>(r, c) || xy[1] != mapy.at<float>(r, c)) {
                if (mismatches++ == 0)
                    ADD_FAILURE() << path << ": first mismatch at row " << r << " column " << c;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << path;
}

// The layout is a 20-byte header (checksum at 0, tag at 4, columns at 12, rows at 16) followed by
// one 4-byte entry per cell. Expected entries come from dpu::tableEntry itself, so this checks
// their placement and input, not the encoding.
void expectTableFile(const std::string& path, const cv::Mat& mapx, const cv::Mat& mapy) {
    const std::string bytes = readFile(path);
    ASSERT_EQ(bytes.size(), 20 + 4 * mapx.total()) << path;
    // The explicit length of 8 keeps the terminating zero byte in the comparison.
    EXPECT_EQ(bytes.substr(4, 8), std::string("DPU_1.0\0", 8)) << path;
    EXPECT_EQ(le32(bytes, 12), static_cast<uint32_t>(mapx.cols)) << path;
    EXPECT_EQ(le32(bytes, 16), static_cast<uint32_t>(mapx.rows)) << path;
    // The checksum covers everything after its own four bytes, header fields included.
    EXPECT_EQ(le32(bytes, 0),
              crc32(0, reinterpret_cast<const Bytef*>(bytes.data()) + 4, bytes.size() - 4))
        << path;
    size_t mismatches = 0;
    for (int r = 0; r < mapx.rows; ++r) {
        for (int c = 0; c < mapx.cols; ++c) {
            const size_t at = 20 + 4 * (static_cast<size_t>(r) * mapx.cols + c);
            if (le32(bytes, at) != dpu::tableEntry(mapx.at<float>(r, c), mapy.at<float>(r, c))) {
                if (mismatches++ == 0)
                    ADD_FAILURE() << path << ": first mismatch at row " << r << " column " << c;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << path;
}

std::string readFile(const std::string& path) {
    return ocutest::readText(path);
}

void writeFile(const std::string& path, const std::string& bytes) {
    ocutest::WriteFile(path, bytes);
}

bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

// Assembles the value from the highest byte down, independent of the host's byte order: 80 02 00
// 00 gives 0x280 = 640. The unsigned cast prevents sign extension of bytes from 0x80 up, and at()
// throws past the end.
uint32_t le32(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
}

// Counts newline characters, so a last line without one is not counted.
size_t lineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    // Directory iteration has no specified order; sorting lets tests compare against a fixed list.
    std::sort(files.begin(), files.end());
    return files;
}

std::string freshFolder() {
    return ocutest::FreshFolder();
}

FreshResult freshResult(const ResultData& data) {
    FreshResult fresh{freshFolder(), "", data};
    fresh.path = fresh.folder + "/reproResult.yml";
    writeResult(fresh.path, data);
    return fresh;
}

LogCapture::LogCapture() : path_(vexoLogPath()) {
    // Flushing first moves lines still buffered into the file, so they count as old and do not
    // turn up in lines().
    vexo::sharedLog().logger->flush();
    start_ = readFile(path_).size();
}

// Rereads the file on each call and consumes nothing, so repeated calls return the earlier lines
// again plus newer ones.
std::vector<std::string> LogCapture::lines() const {
    vexo::sharedLog().logger->flush();
    const std::string text = readFile(path_);
    // substr throws when the start lies past the end, so the start is capped at the current size.
    std::istringstream in(text.substr(std::min(start_, text.size())));
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

bool LogCapture::has(const std::string& pattern) const {
    const std::regex re(pattern);
    const std::vector<std::string> all = lines();
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& line) { return std::regex_match(line, re); });
}

void LogCapture::expectLines(const std::vector<std::string>& patterns) const {
    const std::vector<std::string> all = lines();
    std::string received;
    for (const std::string& line : all)
        received += "\n  " + line;
    // Stops on a count mismatch, since the loop indexes both lists together. An empty pattern list
    // therefore demands that nothing was logged.
    ASSERT_EQ(all.size(), patterns.size()) << "lines received:" << received;
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_TRUE(std::regex_match(all[i], std::regex(patterns[i])))
            << all[i] << "\ndoes not match\n"
            << patterns[i];
}

}  // namespace convtest
