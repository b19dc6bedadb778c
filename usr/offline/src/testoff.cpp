// The offline calibration driver: a whole calibration from a folder of stored pairs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <system_error>

#include "halvooffline/testoff.h"

#include "halvocalib.h"
#include "halvocalib/enginepreview.h"
#include "halvocalib/offlinefiles.h"
#include "halvooffline/offlinearguments.h"
#include "halvoverdict/enginequality.h"
#include "imageheader/imageheader.h"
#include "ocuquality/quality_run.h"
#include "resultconvert/calibrst2calibbin.h"
#include "vexolog/vexolog.h"

namespace {

// The name its log lines have carried since the driver was a member of the engine: the logs that
// are read for them stay the same.
constexpr const char* kFunction = "HalvoCalibRt::TestOff";
// Picks the corner refinement of the run, so that one data set can be calibrated both ways.
constexpr const char* kRefinementVariable = "OCU_CORNER_REFINEMENT";
// "off" calibrates without the checks of each view and the robust solve, to measure what they
// bring on one data set; anything else, or nothing, keeps them.
constexpr const char* kRobustVariable = "OCU_ROBUST_CALIBRATION";

int64_t steadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool allFinite(const double* values, size_t count) {
    return std::all_of(values, values + count, [](double v) { return std::isfinite(v); });
}

// Whether pinhole values (fx, fy, cx, cy) can be those of a camera of `cols` x `rows` pixels:
// positive focal lengths and the principal point inside the image.
bool plausiblePinhole(const double pinhole[4], int cols, int rows) {
    return allFinite(pinhole, 4) && pinhole[0] > 0 && pinhole[1] > 0 && pinhole[2] > 0 &&
           pinhole[2] < cols && pinhole[3] > 0 && pinhole[3] < rows;
}

// Reads the stored record; returns why it cannot be used, empty when it can. Its sizes are
// bounded as pictures are, since the rectified images and maps are made at its sizes.
std::string readRecord(const std::string& path, CalibParam& param) {
    std::error_code ec;
    const uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (ec)
        return "cannot be read";
    if (bytes != sizeof(param))
        return fmt::format("holds {} bytes, not one {}-byte record", bytes, sizeof(param));
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(&param), sizeof(param)))
        return "cannot be read";
    const int sides[] = {param.srcRows, param.srcCols, param.dstRows, param.dstCols};
    if (std::any_of(std::begin(sides), std::end(sides),
                    [](int side) { return side < 1 || side > kMaxImageSide; }))
        return fmt::format(
            "its image sizes {} x {} (raw) and {} x {} (rectified) are not "
            "within 1 to {} pixels",
            param.srcCols, param.srcRows, param.dstCols, param.dstRows, kMaxImageSide);
    if (!plausiblePinhole(param.M1, param.srcCols, param.srcRows) ||
        !plausiblePinhole(param.M2, param.srcCols, param.srcRows) || !allFinite(param.D1, 5) ||
        !allFinite(param.D2, 5) || !allFinite(param.R, 9) || !allFinite(param.t, 3))
        return "its intrinsics are not those of a camera of its image size";
    return "";
}

// A pair as the read ahead hands it over: the image, or why there is none.
struct ReadPair {
    cv::Mat image;
    std::string refusal;
};

// The refinement the environment asks for, the default without one; false for a word it cannot
// mean, which stops the run rather than compare the wrong thing.
bool refinementOfEnvironment(CornerRefinement& refinement) {
    refinement = kDefaultCornerRefinement;
    const char* word = std::getenv(kRefinementVariable);
    if (word == nullptr || *word == '\0')
        return true;
    if (parseCornerRefinement(word, refinement))
        return true;
    VEXO_LOG_ERR(kFunction, "{}={} is none of {}, {} and {}", kRefinementVariable, word,
                 cornerRefinementWord(CornerRefinement::Edges),
                 cornerRefinementWord(CornerRefinement::Subpix),
                 cornerRefinementWord(CornerRefinement::None));
    return false;
}

// Every listed pair through the engine without guidance, marked up into calibDir/draw, until as
// many pairs as target poses are kept. Returns the number of pairs analysed. The PNG coding of the
// files is a third of the work, so the next pair is read and the last one's markings written
// while this one is analysed; each task is waited for before the next of its kind starts.
size_t analysePairs(HalvoCalibRt& engine, const std::string& calibDir, int msShow) {
    const std::string drawFolder = calibDir + "/draw";
    if (!makeFolder(drawFolder))
        engine.log_err("Cannot create {}", drawFolder);
    const std::vector<std::string> files =
        listPaths(calibDir, "halvobase_robotvision_src_*", 0, false);
    PreviewWindow window("DetectMarkers", msShow >= 0);
    std::future<ReadPair> nextImage;
    const auto readAhead = [&](size_t index) {
        if (index < files.size())
            nextImage = std::async(std::launch::async, [path = files[index]] {
                ReadPair read;
                read.image = readColourImage(path, &read.refusal);
                return read;
            });
    };
    std::future<bool> lastWrite;
    std::string lastWritePath;
    const auto finishWrite = [&] {
        if (lastWrite.valid() && !lastWrite.get())
            engine.log_err("Cannot write {}", lastWritePath);
    };
    size_t analysed = 0;
    readAhead(0);
    for (size_t index = 0; index < files.size(); ++index) {
        const std::string& path = files[index];
        ReadPair read = nextImage.get();
        readAhead(index + 1);
        cv::Mat& image = read.image;
        if (image.empty()) {
            engine.log_err("Skipped {}: {}", path, read.refusal);
            continue;
        }
        if (image.cols <= engine.calibParam.srcCols) {
            engine.log_err("Skipped {}: {} columns hold no pair of {}-column images", path,
                           image.cols, engine.calibParam.srcCols);
            continue;
        }
        FrameResult result;
        engine.processFrame(image, result, true, false);
        ++analysed;
        if (!engine.lastRefusal.empty()) {
            engine.log_err("Skipped {}: {}", path, engine.lastRefusal);
            engine.pairsSkipped.push_back({fileNameOf(path), engine.lastRefusal});
        }
        finishWrite();
        lastWritePath = drawFolder + "/" + fileNameOf(path);
        lastWrite = std::async(std::launch::async, writeImage, lastWritePath, image);
        window.show(image, msShow);
        if (result.state == EnterNext) {
            engine.log_info("Collect calib images done");
            break;
        }
    }
    finishWrite();
    return analysed;
}

// Result file -> the aircraft's files in calibDir/halvo, then the rectified pairs.
void convertAndRectify(HalvoCalibRt& engine, const std::string& resultPath,
                       const std::string& calibDir) {
    const std::string out = calibDir + "/halvo";
    if (!makeFolder(out))
        engine.log_err("Cannot create {}", out);
    const std::string tables[2] = {out + "/reproLut1.dat", out + "/reproLut2.dat"};
    HalvoBase::calibRst2calibDPU(resultPath, out + "/reproCalib.dat", tables, 0, nullptr);
    const std::string remaps[2] = {out + "/reproRemap1.dat", out + "/reproRemap2.dat"};
    HalvoBase::calibRst2calibBin(resultPath, out + "/reproParam.dat", remaps);
    engine.log_info("CalibRst2calibBin done");
    engine.rectifyImages(resultPath, calibDir);
    engine.log_info("RectifyImages done");
}

// The verdict on the result, with report.json and report.html in calibDir beside it. Set 1 is
// the folder's record; the captured pairs are the folder's listed images.
ocuquality::Assessment assessOffline(HalvoCalibRt& engine, const std::string& calibDir) {
    ocuquality::QualityLimits limits;
    ocuquality::loadLimits(ocuquality::settingsPathBesideProgram(), limits);
    for (const ocuquality::IgnoredLimit& entry : limits.ignored)
        engine.log_err("Ignored the quality limit {}", entry.line());
    ocuquality::ReportContext context;
    context.sensor = HalvoBase::sensorWord(engine.camId);
    context.imagePaths = listPaths(calibDir, "halvobase_robotvision_src_*", 0, false);
    addRemovals(engine, context);
    const ocuquality::Assessment a =
        ocuquality::assessCalibration(qualityInputsOf(engine), limits, context, calibDir);
    if (!a.problem.empty())
        engine.log_err("Quality report: {}", a.problem);
    if (a.measured)
        engine.log_info("Quality {}: {}", a.verdict.passed ? "passed" : "failed", a.summaryLine());
    return a;
}

int runOffline(int camId, const std::string& calibDir, int pixMarkerSide, int pixMarkerGap,
               float cmMarkerSide, float cmMarkerGap, int msShow) {
    if (camId > 5 || camId < 0) {
        VEXO_LOG_ERR(kFunction, "camId range: 0~5");
        return -1;
    }
    CornerRefinement refinement;
    if (!refinementOfEnvironment(refinement))
        return -1;
    std::error_code ec;
    if (!std::filesystem::is_directory(calibDir, ec)) {
        VEXO_LOG_ERR(kFunction,
                     "Create the path {} and copy test images with the prefix "
                     "halvobase_robotvision_src_*.png into it",
                     calibDir);
        return -1;
    }
    const auto engine = std::make_unique<HalvoCalibRt>();
    CalibParam param;
    std::memset(&param, 0, sizeof(param));
    const std::vector<std::string> records = listPaths(calibDir, "*.dat", 0, false);
    if (records.size() != 1) {
        engine->log_err("There must be one and only one calib.dat in {}", calibDir);
        return -1;
    }
    const std::string fault = readRecord(records[0], param);
    if (!fault.empty()) {
        engine->log_err("The record {} cannot be used: {}", records[0], fault);
        return -1;
    }
    engine->log_info("ReadCalib done");
    engine->init(camId, calibDir, param, pixMarkerSide, pixMarkerGap, cmMarkerSide, cmMarkerGap,
                 false);
    engine->log_info("InitCalibRt done");
    engine->cornerRefinement = refinement;
    const char* robust = std::getenv(kRobustVariable);
    engine->robustCalibration = robust == nullptr || std::string(robust) != "off";

    const int64_t start = steadyMillis();
    const size_t analysed = analysePairs(*engine, calibDir, msShow);
    engine->log_info("DetectMarkers done");
    if (!engine->pairsSkipped.empty())
        engine->log_info("{} of the {} pairs analysed were skipped by the checks of each view",
                         engine->pairsSkipped.size(), analysed);
    if (msShow < 0) {
        // A time over fewer pairs than a calibration takes measures nothing the check needs.
        if (analysed < engine->poses.size()) {
            engine->log_err("Only {} of the {} pairs a calibration needs were analysed", analysed,
                            engine->poses.size());
            return -1;
        }
        return static_cast<int>(steadyMillis() - start);
    }

    const std::string resultPath = engine->calibrate();
    if (resultPath.empty())
        return -1;
    engine->log_info("CalibrateRt done");
    const ocuquality::Assessment assessment = assessOffline(*engine, calibDir);
    // Offline the files are for inspection: they are written whatever the verdict.
    convertAndRectify(*engine, resultPath, calibDir);
    if (!assessment.passed()) {
        engine->log_err("failed: {}", assessment.failureLine());
        return -1;
    }
    return 0;
}

}  // namespace

namespace halvooffline {

int TestOff(int camId, const std::string& calibDir, int pixMarkerSide, int pixMarkerGap,
            float cmMarkerSide, float cmMarkerGap, int msShow, int argc, char** argv) {
    if (argc > 0) {
        OfflineCommandLine a;
        std::string error;
        if (!parseOfflineArguments(argc, argv, a, error)) {
            VEXO_LOG_ERR(kFunction, "{}", kOfflineUsage);
            VEXO_LOG_ERR(kFunction, "{}", error);
            return -1;
        }
        const int result = TestOff(a.camId, a.calibDir, a.pixMarkerSide, a.pixMarkerGap,
                                   a.cmMarkerSide, a.cmMarkerGap, a.msShow, 0, nullptr);
        VEXO_LOG_INFO(kFunction, "Done and detection timecost: {}", result);
        return result;
    }
    try {
        return runOffline(camId, calibDir, pixMarkerSide, pixMarkerGap, cmMarkerSide, cmMarkerGap,
                          msShow);
    } catch (const std::exception& e) {
        VEXO_LOG_ERR(kFunction, "Offline calibration stopped: {}", e.what());
        return -1;
    }
}

}  // namespace halvooffline
