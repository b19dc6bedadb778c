// Every upload to set 2 in the archive: what the aircraft held before the first upload message
// (before/), what went up (after/), the run's report, and one row in the history. An upload
// that could not be undone is not made: when set 2 cannot be read or kept, nothing is sent.
// Runs on the thread that uploads (the dialog's worker, ocuctl); nothing throws.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "caliupload/CaliUpload.h"
#include "ocuarchive/ArchiveSettings.h"
#include "ocuarchive/RestoreCheck.h"
#include "ocuarchive/RunFolder.h"
#include "ocuarchive/RunReport.h"

class HalvoClientWin;

namespace caliupload {

// The verdict on the calibration that is uploaded, when the run has one.
struct UploadVerdict {
    std::string verdict;  // "pass", ...; empty: none
    double rmsPx = -1;    // the verdict's figures; negative: none (the record's are taken)
    double epipolarMeanPx = -1;
    std::string reportJson, reportHtml;  // the verdict's report files; empty: none
};

// MD5 digests of a set as it is compared: the parameter record and both tables as one block.
struct SetDigests {
    std::string param, tables;
};

// One run on its way through the archive.
struct ArchivedRun {
    ocuarchive::ArchiveSettings settings;
    ocuarchive::RunFolder folder;
    ocuarchive::RunReport report;  // also the run's record, archive.json
    UploadVerdict verdict;
    int camMask = 0;
    SetDigests before;               // the set as the aircraft held it before the run
    bool recordedUploading = false;  // the history has its row in "uploading" state
    bool folderGone = false;         // the run folder vanished before the run ended
};

// The connected aircraft's archive name, from its firmware identification; false with the
// reason when the aircraft does not answer or its reply is short.
bool ConnectedAircraft(HalvoClientWin& client, std::string& aircraft, std::string& error);

// Before the first upload message: names the aircraft, reads the set of the sensor (2 unless
// told otherwise), makes the run folder, writes before/ and the run's record with the digests
// of what it kept. A reply that is short, or tables that are not two whole tables, are a backup
// the run did not get. `kind` is "calibration", "restore" or "publish". False with the reason:
// then nothing may be uploaded.
bool ArchiveBefore(HalvoClientWin& client, int camMask, const ocuarchive::ArchiveSettings& settings,
                   const std::string& kind, ArchivedRun& run, std::string& error,
                   int calibSet = kUploadCalibSet);

// The three files that are about to go up, copied into after/ and named in the run's record;
// the row's figures from the parameter file and the result file it was made from.
bool ArchiveAfter(ArchivedRun& run, const std::string& paramPath, const std::string* tablePaths,
                  const std::string& resultPath, std::string& error);

// Just before the first upload message: the run's record and its history row in state
// "uploading", so that a run killed during the upload or its read-back leaves both behind.
// A history that cannot take the row is said in the run's steps; the run goes on.
void RecordUploading(ArchivedRun& run);

// Writes a run's before/ (read and checked by the caller) as the sensor's three device files
// into `subfolder` of the run folder `run` (created; the files must not exist there yet, and
// keep the permission bits of before/'s). The files written are appended to `kept` (when
// given). False with the reason.
bool WriteDeviceFiles(int camMask, const ocuarchive::KeptBefore& before, const std::string& run,
                      const std::string& subfolder, DeviceFiles& files, std::string& error,
                      std::vector<ocuarchive::KeptFile>* kept = nullptr);

// WriteDeviceFiles, then the upload with read-back, `attempts` times at most. 0 when the
// aircraft confirmed them, -1 otherwise (`outcome` says why and whether anything went out).
int UploadKept(HalvoClientWin& client, int camMask, const ocuarchive::KeptBefore& before,
               const std::string& run, const std::string& subfolder, int attempts,
               UploadOutcome& outcome, std::vector<ocuarchive::KeptFile>* kept = nullptr);

// After an upload that failed once something went out: reads the set once more and says what
// it holds now, against what was sent and what it held before the run.
std::string WhatSetHolds(HalvoClientWin& client, int calibSet, int camMask, const SetDigests& sent,
                         const SetDigests& before);

// The digests of the files of an upload, as the set holding them would give them.
SetDigests DigestsOfFiles(const std::string& paramPath, const std::string* tablePaths);

// Figures of a parameter record file: overall reprojection RMS and epipolar mean in pixels,
// negative when unknown. The record keeps the rows' disagreement after rectification, which is
// the epipolar error of a pair side by side; for a pair one above the other (its baseline along
// the image columns, as the front and rear chips are mounted) the columns must agree instead,
// and that figure is only in the result file (`resultPath`, may be empty).
void FiguresOf(const std::string& paramPath, const std::string& resultPath, double& rmsPx,
               double& epipolarMeanPx);

// The report and the history row, completed. The verdict's report, when there is one, is
// copied in as report.json and report.html beside the archive's record (archive.json and
// archive.html); otherwise the record is also the report. Returns the history's problem (and a
// report that could not be kept), empty when all went well; the run folder stays whatever the
// history says. A run folder that has gone (its archive removed during the run) is said, and
// no new SQLite history is made in the gone archive's place.
std::string FinishArchivedRun(ArchivedRun& run);

struct ArchivedUpload {
    int result = -1;      // 0: the aircraft holds the new calibration
    int attempts = 0;     // publishes that went out whole
    std::string reason;   // why it failed; empty on success
    std::string folder;   // the run folder, empty when none was made or it has gone
    std::string putBack;  // after a failed upload: what putting before/ back gave
    std::string history;  // the history's problem, empty when recorded
};

// The run's step after `calibrate`: archive set 2 in the archive `settings` name (the fields
// left empty resolved to this user's defaults), convert, keep after/, upload with read-back;
// when every attempt failed after files went out, put before/ back once. Then the report and
// the history row.
ArchivedUpload ArchivedConvertAndUpload(HalvoClientWin& client, int camMask,
                                        const ocuarchive::ArchiveSettings& settings,
                                        const std::string& resultPath, const std::string& dataDir,
                                        int lutWidth, int lutHeight, const UploadVerdict& verdict,
                                        const std::function<void(std::string_view)>& trace = {},
                                        const PublishedSink& published = {});

}  // namespace caliupload
