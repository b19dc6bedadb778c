// report.json: the verdict, its figures against their limits, each view's errors and corners,
// the extrinsics before and after, and what the run was made of. The page for people
// (report.html) is drawn from this file by the report renderer.
#pragma once

#include <string>
#include <vector>

#include "ocuquality/quality_figures.h"
#include "ocuquality/quality_limits.h"

namespace ocuquality {

struct ReportContext {
    std::string sensor;          // the sensor's file-name word ("front", ...)
    std::string aircraftDigest;  // the aircraft's archive name (AircraftName); empty offline
    std::vector<std::string> imagePaths;  // the captured pairs the result was solved from
    std::string utcTime;                  // ISO 8601; empty: now
};

// "YYYY-MM-DDTHH:MM:SSZ" of now.
std::string utcNow();

// Lowercase hex SHA-256 of a memory block, and of a file (empty for a file that cannot be read).
std::string sha256Hex(const void* data, size_t size);
std::string sha256OfFile(const std::string& path);

// The whole report.json text.
std::string reportJson(const QualityInputs& in, const QualityFigures& figures,
                       const QualityLimits& limits, const Verdict& verdict,
                       const ReportContext& context);

// Writes `text` to `path` through a fresh temporary name beside it (exclusive create) and a
// rename. Returns an empty string, or why it failed.
std::string writeFileReplacing(const std::string& path, const std::string& text);

}  // namespace ocuquality
