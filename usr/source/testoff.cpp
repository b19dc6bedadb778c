// The offline calibration driver: a whole calibration from a folder of stored pairs.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <system_error>

#include "calibresult.h"
#include "enginefiles.h"
#include "halvocalib.h"
#include "vexolog.h"

namespace {

// Tags the log lines written where no engine exists to log through: the early refusals, the usage
// text and the catch below.
constexpr const char* kFunction = "HalvoCalibRt::TestOff";

// Only the difference of two calls means anything, and a change of the system's wall clock cannot
// disturb it.
int64_t steadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The stored record; a short or unreadable file leaves the rest of `param` zero.
void readRecord(const std::string& path, CalibParam& param) {
    std::ifstream in(path, std::ios::binary);
    // The bytes go straight over the struct, so the file must hold its exact memory layout.
    // Nothing is cleared here: the zeros left by a short file are those the caller has set
    // beforehand.
    in.read(reinterpret_cast<char*>(&param), sizeof(param));
}

// Every listed pair through the engine without guidance, marked up into calibDir/draw, until as
// many pairs as target poses are kept. Returns the number of pairs listed. The PNG coding of the
// files is a third of the work, so the next pair is read and the last one's markings written
// while this one is analysed; each task is waited for before the next of its kind starts.
size_t analysePairs(HalvoCalibRt& engine, const std::string& calibDir, int msShow) {
    const std::string drawFolder = calibDir + "/draw";
    if (!makeFolder(drawFolder))
        engine.log_err("Cannot create {}", drawFolder);
    const std::vector<std::string> files =
        listPaths(calibDir, "halvobase_robotvision_src_*", 0, false);
    PreviewWindow window("DetectMarkers", msShow >= 0);
    // The destructor of a future from std::async waits for its task, so leaving the loop early
    // still lets a pending read finish.
    std::future<cv::Mat> nextImage;
    // Past the end no task starts: with 3 files, the call for index 3 does nothing, and the loop
    // ends before anyone asks for that image.
    const auto readAhead = [&](size_t index) {
        if (index < files.size())
            nextImage = std::async(std::launch::async, readColourImage, files[index]);
    };
    std::future<bool> lastWrite;
    std::string lastWritePath;
    // get() waits for the write and leaves the future invalid, so a call before the first write or
    // a second call in a row does nothing. It must run before lastWritePath changes, or an error
    // would name the wrong file.
    const auto finishWrite = [&] {
        if (lastWrite.valid() && !lastWrite.get())
            engine.log_err("Cannot write {}", lastWritePath);
    };
    readAhead(0);
    for (size_t index = 0; index < files.size(); ++index) {
        const std::string& path = files[index];
        cv::Mat image = nextImage.get();
        // Started ahead of the checks below, so that each continue still finds a valid future on
        // the next pass.
        readAhead(index + 1);
        if (image.empty()) {
            engine.log_err("Skipped {}: cannot be decoded", path);
            continue;
        }
        if (image.cols <= engine.calibParam.srcCols) {
            engine.log_err("Skipped {}: {} columns hold no pair of {}-column images", path,
                           image.cols, engine.calibParam.srcCols);
            continue;
        }
        FrameResult result;
        engine.processFrame(image, result, true, false);
        finishWrite();
        lastWritePath = drawFolder + "/" + fileNameOf(path);
        // std::async copies the Mat's header, not its pixels: the writer and the window share one
        // buffer, so nothing may draw into the image from here on.
        lastWrite = std::async(std::launch::async, writeImage, lastWritePath, image);
        window.show(image, msShow);
        if (result.state == EnterNext) {
            engine.log_info("Collect calib images done");
            break;
        }
    }
    // The loop leaves its last write pending; without this call a failure of it would go
    // unreported.
    finishWrite();
    return files.size();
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

// Returns 0 after a full calibration and also for a refused camId or folder, and -1 when the
// record or the calibration fails. A negative msShow stops after detection and returns its time in
// ms.
int runOffline(int camId, const std::string& calibDir, int pixMarkerSide, int pixMarkerGap,
               float cmMarkerSide, float cmMarkerGap, int msShow) {
    if (camId > 5 || camId < 0) {
        VEXO_LOG_ERR(kFunction, "camId range: 0~5");
        return 0;
    }
    std::error_code ec;
    if (!std::filesystem::exists(calibDir, ec)) {
        VEXO_LOG_ERR(kFunction,
                     "Create the path {} and copy test images with the prefix "
                     "halvobase_robotvision_src_*.png into it",
                     calibDir);
        return 0;
    }
    const auto engine = std::make_unique<HalvoCalibRt>();
    CalibParam param;
    std::memset(&param, 0, sizeof(param));
    const std::vector<std::string> records = listPaths(calibDir, "*.dat", 0, false);
    if (records.size() != 1) {
        engine->log_err("There must be one and only one calib.dat in {}", calibDir);
        return -1;
    }
    readRecord(records[0], param);
    engine->log_info("ReadCalib done");
    engine->init(camId, calibDir, param, pixMarkerSide, pixMarkerGap, cmMarkerSide, cmMarkerGap,
                 false);
    engine->log_info("InitCalibRt done");

    // Taken after the set-up, so the time covers only the pairs.
    const int64_t start = steadyMillis();
    const size_t listed = analysePairs(*engine, calibDir, msShow);
    engine->log_info("DetectMarkers done");
    // The count is of pairs listed, not kept: with 20 poses, 19 files give -1 and 20 give the
    // time.
    if (msShow < 0)
        return listed >= engine->poses.size() ? static_cast<int>(steadyMillis() - start) : -1;

    const std::string resultPath = engine->calibrate();
    if (resultPath.empty())
        return -1;
    engine->log_info("CalibrateRt done");
    convertAndRectify(*engine, resultPath, calibDir);
    return 0;
}

}  // namespace

int HalvoCalibRt::TestOff(int camId, std::string calibDir, int pixMarkerSide, int pixMarkerGap,
                          float cmMarkerSide, float cmMarkerGap, int msShow, int argc,
                          char** argv) {
    // argv[0] is the program's name, so seven arguments make argc 8. The inner call passes argc 0
    // and so goes straight to the run below.
    if (argc >= 8 && argv) {
        const int result =
            TestOff(std::atoi(argv[1]), argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                    static_cast<float>(std::atof(argv[5])), static_cast<float>(std::atof(argv[6])),
                    std::atoi(argv[7]), 0, nullptr);
        VEXO_LOG_INFO(kFunction, "Done and detection timecost: {}", result);
        return result;
    }
    if (argc > 0) {
        VEXO_LOG_ERR(kFunction,
                     "appName camId(0~5) calibDir pixMarkerSide0(100) pixMarkerGap(20) "
                     "cmMarkerSide(5) cmMarkerGap(1) msShow(30)");
        return 0;
    }
    // An exception thrown inside a read or write task is rethrown by its get() and also ends here
    // as -1.
    try {
        return runOffline(camId, calibDir, pixMarkerSide, pixMarkerGap, cmMarkerSide, cmMarkerGap,
                          msShow);
    } catch (const std::exception& e) {
        VEXO_LOG_ERR(kFunction, "Offline calibration stopped: {}", e.what());
        return -1;
    }
}
