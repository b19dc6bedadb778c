#include "telemetry.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "halvobase.h"

namespace ocusim {

namespace {

const char* const kNames[kTelemetryKinds] = {"att", "ned", "gps", "son", "gim"};

template <typename Record>
std::vector<uint8_t> bytesOf(const Record& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(bytes, bytes + sizeof record);
}

template <size_t N>
void putDoubles(uint8_t (&body)[N], std::initializer_list<double> values) {
    size_t at = 0;
    for (double v : values) {
        if (at + sizeof v > N)
            break;
        std::memcpy(body + at, &v, sizeof v);
        at += sizeof v;
    }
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
    const double* p = pose.meanPosition;
    const double* e = pose.meanEuler;
    switch (kind) {
        case 0: {
            HalvoBase::RobotAtt r{};
            r.timestamp = stamp;
            putDoubles(r.body, {e[2], e[0], e[1], 0, 0, 0});  // roll, pitch, yaw; rates
            return bytesOf(r);
        }
        case 1: {
            HalvoBase::RobotNED r{};
            r.timestamp = stamp;
            putDoubles(r.body, {-p[1] / 100, p[0] / 100, -p[2] / 100, 0, 0, 0});  // m, m/s
            return bytesOf(r);
        }
        case 2: {
            HalvoBase::RobotGPS r{};
            r.timestamp = stamp;
            putDoubles(r.body, {47.376887, 8.541694, 408.0, 0.9, 14, 3});  // indoors, last fix
            return bytesOf(r);
        }
        case 3: {
            HalvoBase::RobotSon r{};
            r.timestamp = stamp;
            putDoubles(r.body, {std::abs(p[2]) / 100});  // range to the screen, m
            return bytesOf(r);
        }
        case 4: {
            HalvoBase::RobotGim r{};
            r.timestamp = stamp;
            putDoubles(r.body, {0, 0, 0, 1});  // pitch, roll, yaw, locked
            return bytesOf(r);
        }
        default:
            return {};
    }
}

}  // namespace ocusim
