// The end of a calibration: the engine's result file becomes the three files the aircraft keeps
// per sensor pair (parameter file and two look-up tables), which are uploaded to calibration
// set 2 and read back until the aircraft holds exactly what was sent. Runs on the calibration
// worker; every outcome is a result, nothing throws.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class HalvoClientWin;

namespace caliupload {

// Calibration set the tool uploads to and verifies against.
constexpr int kUploadCalibSet = 2;
constexpr int kUploadAttempts = 3;
constexpr int kReadBackTimeoutMs = 3000;

// The sensor's file names ("/frontLut1.dat", "/frontLut2.dat", "/frontCalib.dat", ...); for a
// value that is not one of the six sensor bits the three names are left as they were.
void sensorFileNames(int camMask, std::string& lut1, std::string& lut2, std::string& param);

// Where one run's device files lie, under folder = data folder + "/halvo".
struct DeviceFiles {
    std::string folder;
    std::string param;      // folder + "/frontCalib.dat"
    std::string paramDump;  // its text dump, folder + "/frontCalib.txt"
    std::string remaps[2];  // folder + "/reproRemap1.dat", "/reproRemap2.dat"
    std::string tables[2];  // folder + "/frontLut1.dat", "/frontLut2.dat"
};
// False for a value that is not one of the six sensor bits.
bool deviceFilesOf(const std::string& dataDir, int camMask, DeviceFiles& files);

// Removes what an earlier run left at these paths, so a conversion that fails now cannot leave
// an older file to be uploaded and then "confirmed" against itself.
void RemovePreviousOutputs(const DeviceFiles& files);

// Told the number of each attempt (1..3) once all its files have gone out.
using PublishedSink = std::function<void(int attempt)>;

// What an upload did, beyond its result.
struct UploadOutcome {
    int published = 0;   // attempts whose files all went out
    bool cut = false;    // a publish that did not go out whole: part of it may be on the aircraft
    std::string reason;  // why it failed; empty on success
};

// 0 when the aircraft returned all three files unchanged, -1 otherwise. Sends nothing when a
// file is missing or empty, or too large for one message; otherwise up to `attempts` attempts
// (three for a calibration), each publishing anew and reading set 2 back within 3000 ms. A
// publish that does not go out whole ends the upload (the link library drops the link then); a
// read-back whose parameter reply is shorter than its record, or whose tables are not the two
// whole tables sent, fails its attempt with a line to `trace`. So an upload takes at most the
// library's 30 s for its sending plus 3 s per read-back.
int TryUploadVisionCaliParams(HalvoClientWin& client, int camMask, const std::string& paramPath,
                              const std::string* tablePaths, const PublishedSink& published = {},
                              int attempts = kUploadAttempts,
                              const std::function<void(std::string_view)>& trace = {},
                              UploadOutcome* outcome = nullptr);

// The same for any calibration set (1 only where the caller has been told to overwrite the
// factory set).
int UploadWithReadBack(HalvoClientWin& client, int calibSet, int camMask,
                       const std::string& paramPath, const std::string* tablePaths,
                       const PublishedSink& published, int attempts,
                       const std::function<void(std::string_view)>& trace, UploadOutcome* outcome);

// Result file -> parameter file, remap files and tables for a rectified image of
// lutWidth x lutHeight (the aircraft's dstCols x dstRows), replacing an earlier run's. `trace`
// gets the diagnostic line of each completed step. False for a value that is not a sensor bit.
bool ConvertResult(int camMask, const std::string& resultPath, const std::string& dataDir,
                   int lutWidth, int lutHeight, DeviceFiles& files,
                   const std::function<void(std::string_view)>& trace = {});

// The whole step after `calibrate`: ConvertResult, then the upload. 0 on a confirmed upload,
// else -1.
int ConvertAndUpload(HalvoClientWin& client, int camMask, const std::string& resultPath,
                     const std::string& dataDir, int lutWidth, int lutHeight,
                     const std::function<void(std::string_view)>& trace = {},
                     const PublishedSink& published = {});

}  // namespace caliupload
