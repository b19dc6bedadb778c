/*
 * Turns a pose and a time stamp into the raw bytes of one telemetry record. The HALVO_TELEMETRY
 * table is expanded twice, into the list of names and into the switch of telemetryRecord(), so a
 * kind added to the table also needs a fillBody() overload for its record type.
 * TelemetryRates::apply() looks kinds up in the same list of names.
 */
#include "telemetry.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "halvobase.h"
#include "halvowire/wire.h"

namespace ocusim {

namespace {

#define OCUSIM_TELEMETRY_NAME(code, Record, word, callbackWord, name) #name,
// The entries follow the table's order, which makes the kind number the index.
const char* const kNames[kTelemetryKinds] = {HALVO_TELEMETRY(OCUSIM_TELEMETRY_NAME)};
#undef OCUSIM_TELEMETRY_NAME

template <typename Record>
std::vector<uint8_t> bytesOf(const Record& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(bytes, bytes + sizeof record);
}

template <size_t N>
void putDoubles(uint8_t (&body)[N], std::initializer_list<double> values) {
    size_t at = 0;
    for (double v : values) {
        // A value that would not fit whole ends the copy, so a short body is never overrun; bytes
        // not reached keep the zeros from recordOf().
        if (at + sizeof v > N)
            break;
        std::memcpy(body + at, &v, sizeof v);
        at += sizeof v;
    }
}

// The content of each kind, from the pair's mean pose (cm, degrees).
void fillBody(HalvoBase::RobotAtt& r, const FrameTruth& pose) {
    const double* e = pose.meanEuler;
    putDoubles(r.body, {e[2], e[0], e[1], 0, 0, 0});  // roll, pitch, yaw; rates
}
void fillBody(HalvoBase::RobotNED& r, const FrameTruth& pose) {
    // A pair at (50, -20, -150) cm, right of and above the centre in front of the screen, gives
    // 0.2, 0.5, 1.5.
    const double* p = pose.meanPosition;
    putDoubles(r.body, {-p[1] / 100, p[0] / 100, -p[2] / 100, 0, 0, 0});  // m, m/s
}
void fillBody(HalvoBase::RobotGPS& r, const FrameTruth&) {
    putDoubles(r.body, {47.376887, 8.541694, 408.0, 0.9, 14, 3});  // indoors, last fix
}
void fillBody(HalvoBase::RobotSon& r, const FrameTruth& pose) {
    // Positions in front of the screen have negative z, so -150 cm becomes a range of 1.5 m.
    putDoubles(r.body, {std::abs(pose.meanPosition[2]) / 100});  // range to the screen, m
}
void fillBody(HalvoBase::RobotGim& r, const FrameTruth&) {
    putDoubles(r.body, {0, 0, 0, 1});  // pitch, roll, yaw, locked
}

template <typename Record>
std::vector<uint8_t> recordOf(uint64_t stamp, const FrameTruth& pose) {
    // Zeroed first, so fields that fillBody() leaves alone go out as zeros.
    Record r{};
    r.timestamp = stamp;
    fillBody(r, pose);
    return bytesOf(r);
}

}  // namespace

const char* telemetryName(int kind) {
    return kind >= 0 && kind < kTelemetryKinds ? kNames[kind] : "";
}

bool TelemetryRates::apply(const std::string& text) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos)
        return false;
    const std::string name = text.substr(0, eq), value = text.substr(eq + 1);
    char* end = nullptr;
    const double parsed = std::strtod(value.c_str(), &end);
    // "att=20" passes; "att=20x", "att=nan" and "att=1001" don't. An empty value needs its own
    // test, because strtod then stops at the terminator just as it does after a complete number.
    if (value.empty() || *end != '\0' || !std::isfinite(parsed) || parsed < 0 || parsed > 1000)
        return false;
    for (int kind = 0; kind < kTelemetryKinds; ++kind) {
        if (name == kNames[kind]) {
            hz[kind] = parsed;
            return true;
        }
    }
    return false;
}

std::vector<uint8_t> telemetryRecord(int kind, uint64_t stamp, const FrameTruth& pose) {
    switch (HalvoWire::telemetryCommand(kind)) {
#define OCUSIM_TELEMETRY_RECORD(code, Record, word, callbackWord, name) \
    case HalvoWire::Cmd##word:                                          \
        return recordOf<HalvoBase::Record>(stamp, pose);
        HALVO_TELEMETRY(OCUSIM_TELEMETRY_RECORD)
#undef OCUSIM_TELEMETRY_RECORD
        default:
            return {};
    }
}

}  // namespace ocusim
