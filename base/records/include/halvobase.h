// Records exchanged between the aircraft, the link library and the calibration tool.
//
// Most of them are message bodies on the wire, so their layout is a format: little-endian,
// packed, no padding. The sizes and offsets below are checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace HalvoBase {

// The six sensor pairs: camera id (what the engine uses), sensor bit (1 << id, what requests,
// image messages, calibration requests and file names use) and the word of the per-sensor files.
#define HALVO_SENSORS(X) \
    X(0, front)          \
    X(1, rear)           \
    X(2, bottom)         \
    X(3, right)          \
    X(4, left)           \
    X(5, top)

constexpr int kSensorCount = 6;

constexpr int sensorBit(int camId) {
    return 1 << camId;
}

// Camera id of a sensor bit; -1 unless exactly one of the six bits is set.
constexpr int camIdOfBit(int sensorBit) {
    for (int id = 0; id < kSensorCount; ++id) {
        if (sensorBit == (1 << id))
            return id;
    }
    return -1;
}

// "front", "rear", ... for a camera id; empty for any other value.
constexpr const char* sensorWord(int camId) {
#define HALVO_SENSOR_WORD(id, word) \
    if (camId == id)                \
        return #word;
    HALVO_SENSORS(HALVO_SENSOR_WORD)
#undef HALVO_SENSOR_WORD
    return "";
}

#pragma pack(push, 1)

// Calibration record of one sensor pair, stored raw in parameter files and sent raw on the
// wire. Lengths in cm; M/P hold fx, fy, cx, cy; rotations are row-major; R and t take points
// from camera 1's frame into camera 2's.
struct CalibParam {
    int32_t srcRows;
    int32_t srcCols;
    int32_t dstRows;
    int32_t dstCols;
    double M1[4];
    double M2[4];
    double D1[5];
    double D2[5];
    double R[9];
    double t[3];
    double R1[9];
    double R2[9];
    double P1[4];
    double P2[4];
    double eulerR[3];
    double eulerR1[3];
    double eulerR2[3];
    // Pair 0: overall RMS twice; pairs 1..50: per image pair, camera 1 then camera 2.
    double errRepr[51][2];
    // Pair 0: mean and standard deviation of the rectified y disagreement over all pairs;
    // pairs 1..50: the same per image pair.
    double errYEpi[51][2];
};

// One frame of a sensor pair as handed to the caller (not a wire format). The parts point into
// the library's receive buffer and stay valid until it wraps past them.
struct RobotVision {
    int64_t timestamp;
    int64_t extra;
    uint8_t* data[3];
    uint64_t size[3];
};

// Both remap tables of a sensor pair as the aircraft returned them: camera 1's table, then
// camera 2's, each size / 2 bytes. Library-owned until the next remap reply.
struct CalibRemap {
    uint8_t* data;
    int64_t size;
};

// Inertial calibration of the aircraft; carried as an opaque block.
struct CaIMUParam {
    uint8_t bytes[304];
};

struct FirmwareID {
    uint8_t ident[64];
    uint32_t sensorFaultMask;  // bit (1 << camId) set: that sensor reports a fault
    uint32_t firmwareVersion;
    int32_t batteryPercent;
};

// Telemetry: stored and returned as received; only the time stamp has a meaning here.
struct RobotAtt {
    uint64_t timestamp;
    uint8_t body[48];
};
struct RobotNED {
    uint8_t body[48];
    uint64_t timestamp;
};
struct RobotGPS {
    uint64_t timestamp;
    uint8_t body[48];
};
struct RobotSon {
    uint64_t timestamp;
    uint8_t body[8];
};
struct RobotGim {
    uint8_t body[32];
    uint64_t timestamp;
};

#pragma pack(pop)

// The five telemetry kinds, in the order of their wire commands: the command, the record, the
// word of the link's calls (SubscribeRobot<word>, GetRobot<word>, GetRobot<word>Ex), the word of
// its callback setter (Set<word>Callback) and the short name the virtual aircraft's options and
// log use.
#define HALVO_TELEMETRY(X)            \
    X(201, RobotAtt, Att, Att, att)   \
    X(202, RobotNED, Ned, Ned, ned)   \
    X(203, RobotGPS, Gps, Gps, gps)   \
    X(204, RobotSon, Son, Sonar, son) \
    X(205, RobotGim, Gim, Gimbal, gim)

#define HALVO_TELEMETRY_ONE(...) +1
constexpr int kTelemetryKindCount = 0 HALVO_TELEMETRY(HALVO_TELEMETRY_ONE);
#undef HALVO_TELEMETRY_ONE

// The oldest firmware the tool accepts (0x00020703).
constexpr uint32_t kMinFirmwareVersion = 132867;

// Converts a result file into the parameter file, its text dump and the two "DPU_1.0" tables.
// argc == 0: direct form, returns true; argc > 0: command-line form (argv[1] result path,
// argv[2] parameter path, argv[3], argv[4] table paths), returns false.
bool calibRst2calibDPU(std::string resultPath, std::string paramPath, const std::string* tablePaths,
                       int argc, char** argv);

}  // namespace HalvoBase

static_assert(sizeof(HalvoBase::CalibParam) == 2168);
static_assert(offsetof(HalvoBase::CalibParam, srcRows) == 0);
static_assert(offsetof(HalvoBase::CalibParam, srcCols) == 4);
static_assert(offsetof(HalvoBase::CalibParam, dstRows) == 8);
static_assert(offsetof(HalvoBase::CalibParam, dstCols) == 12);
static_assert(offsetof(HalvoBase::CalibParam, M1) == 16);
static_assert(offsetof(HalvoBase::CalibParam, M2) == 48);
static_assert(offsetof(HalvoBase::CalibParam, D1) == 80);
static_assert(offsetof(HalvoBase::CalibParam, D2) == 120);
static_assert(offsetof(HalvoBase::CalibParam, R) == 160);
static_assert(offsetof(HalvoBase::CalibParam, t) == 232);
static_assert(offsetof(HalvoBase::CalibParam, R1) == 256);
static_assert(offsetof(HalvoBase::CalibParam, R2) == 328);
static_assert(offsetof(HalvoBase::CalibParam, P1) == 400);
static_assert(offsetof(HalvoBase::CalibParam, P2) == 432);
static_assert(offsetof(HalvoBase::CalibParam, eulerR) == 464);
static_assert(offsetof(HalvoBase::CalibParam, eulerR1) == 488);
static_assert(offsetof(HalvoBase::CalibParam, eulerR2) == 512);
static_assert(offsetof(HalvoBase::CalibParam, errRepr) == 536);
static_assert(offsetof(HalvoBase::CalibParam, errYEpi) == 1352);
static_assert(sizeof(HalvoBase::RobotVision) == 64);
static_assert(sizeof(HalvoBase::CalibRemap) == 16);
static_assert(sizeof(HalvoBase::CaIMUParam) == 304);
static_assert(sizeof(HalvoBase::FirmwareID) == 76);
static_assert(offsetof(HalvoBase::FirmwareID, sensorFaultMask) == 64);
static_assert(offsetof(HalvoBase::FirmwareID, firmwareVersion) == 68);
static_assert(offsetof(HalvoBase::FirmwareID, batteryPercent) == 72);
static_assert(sizeof(HalvoBase::RobotAtt) == 56);
static_assert(sizeof(HalvoBase::RobotNED) == 56 && offsetof(HalvoBase::RobotNED, timestamp) == 48);
static_assert(sizeof(HalvoBase::RobotGPS) == 56);
static_assert(sizeof(HalvoBase::RobotSon) == 16);
static_assert(sizeof(HalvoBase::RobotGim) == 40 && offsetof(HalvoBase::RobotGim, timestamp) == 32);
