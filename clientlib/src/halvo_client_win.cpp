// The exported surface: each member forwards to the shared CVisionStreamData. Nothing thrown
// inside (a thread that cannot start, memory that cannot be had) leaves the library: each
// member turns it into its documented failure.
#include "HalvoClientWin.h"

#include <new>

#include "aircraft_override.h"
#include "vision_stream_data.h"

using namespace HalvoBase;

namespace {

// Points the link where the override (or its absence) says; false for a malformed override,
// which must not fall back to the aircraft's USB switch.
bool applyLinkTarget(CVisionStreamData& stream) {
    const LinkTarget target = currentLinkTarget();
    // Both link calls run this function first, so an override set since the last call takes effect
    // at the next one. On Invalid the stream keeps its earlier target and the caller's && stops
    // before touching the link.
    if (target.kind == LinkTarget::Kind::Invalid)
        return false;
    stream.setLinkTarget(target.host, target.port, target.kind == LinkTarget::Kind::Direct);
    return true;
}

void releaseStream(CVisionStreamData* stream) {
    // Each handle holds one reference; release() answering true marks the last one, and only then
    // is the stream deleted. A null stream, left by a failed construction, is passed over.
    if (stream != nullptr && stream->release())
        delete stream;
}

// Runs `call` on the stream; `failure` when there is no stream or the call throws.
template <typename Result, typename Call>
Result guarded(CVisionStreamData* stream, Result failure, Call&& call) noexcept {
    if (stream == nullptr)
        return failure;
    // An exception escaping a noexcept function would end the program through std::terminate, so
    // everything thrown is caught here, whatever its type.
    try {
        return call(*stream);
    } catch (...) {
        return failure;
    }
}

// For members that return nothing: there is no failure value to give, so the caller cannot tell a
// missing stream or an exception from success.
template <typename Call>
void guardedVoid(CVisionStreamData* stream, Call&& call) noexcept {
    if (stream == nullptr)
        return;
    try {
        call(*stream);
    } catch (...) {
    }
}

CVisionStreamData* makeStream() noexcept {
    // If the constructor throws, the new expression frees the memory itself, so nothing is left to
    // clean up. The null returned is the whole record of the failure, and guarded turns it into
    // each member's failure value.
    try {
        return new CVisionStreamData(makeLinuxUsbNetPlatform());
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

HalvoClientWin::HalvoClientWin() : m_pStream(makeStream()) {}

HalvoClientWin::~HalvoClientWin() {
    releaseStream(m_pStream);
}

HalvoClientWin::HalvoClientWin(const HalvoClientWin& other) : m_pStream(other.m_pStream) {
    if (m_pStream != nullptr)
        m_pStream->retain();
}

HalvoClientWin& HalvoClientWin::operator=(const HalvoClientWin& other) {
    // Equal pointers mean self-assignment or two handles on the same link, and the count is right
    // already. Otherwise this handle trades its reference to the old stream for one to the new,
    // and the old link ends here if no other handle holds it.
    if (m_pStream != other.m_pStream) {
        if (other.m_pStream != nullptr)
            other.m_pStream->retain();
        releaseStream(m_pStream);
        m_pStream = other.m_pStream;
    }
    return *this;
}

bool HalvoClientWin::ConvertUSB2NET(int timeoutMs) {
    return guarded(m_pStream, false, [&](CVisionStreamData& s) {
        // The target must be set before the stream acts on it; && makes a malformed override fail
        // here without the USB step being tried.
        return applyLinkTarget(s) && s.convertUsbToNet(timeoutMs);
    });
}

bool HalvoClientWin::ConnectToRobot(int) {
    return guarded(m_pStream, false,
                   [](CVisionStreamData& s) { return applyLinkTarget(s) && s.connectLink(); });
}

bool HalvoClientWin::HasConnected() {
    // False also covers an instance without a stream, so by itself it does not mean that a link
    // was lost.
    return guarded(m_pStream, false, [](CVisionStreamData& s) { return s.isConnected(); });
}
void HalvoClientWin::DisconnectFromRobot() {
    guardedVoid(m_pStream, [](CVisionStreamData& s) { s.closeSocket(); });
}
bool HalvoClientWin::isUSB30(int) {
    return guarded(m_pStream, false, [](CVisionStreamData& s) { return s.isUsb30(); });
}
bool HalvoClientWin::RebootRobot() {
    return guarded(m_pStream, false, [](CVisionStreamData& s) { return s.reboot(); });
}

bool HalvoClientWin::GetFirmwareID(FirmwareID* out, int timeoutMs) {
    return GetFirmwareID(out, timeoutMs, nullptr);
}

bool HalvoClientWin::GetFirmwareID(FirmwareID* out, int timeoutMs, int64_t* received) {
    return guarded(m_pStream, false,
                   [&](CVisionStreamData& s) { return s.getFirmwareId(out, timeoutMs, received); });
}

bool HalvoClientWin::GetCalib(int calibSet, int sensorBit, CalibParam* param, CalibRemap* remap,
                              CaIMUParam* imu, int timeoutMs) {
    return GetCalib(calibSet, sensorBit, param, remap, imu, timeoutMs, nullptr);
}

bool HalvoClientWin::GetCalib(int calibSet, int sensorBit, CalibParam* param, CalibRemap* remap,
                              CaIMUParam* imu, int timeoutMs, CalibReceived* received) {
    return guarded(m_pStream, false, [&](CVisionStreamData& s) {
        // Sizes go to a local first and are copied out only after success, so on failure
        // `received` keeps what the caller had in it.
        CVisionStreamData::CalibSizes sizes;
        if (!s.getCalib(calibSet, sensorBit, param, remap, imu, timeoutMs, &sizes))
            return false;
        if (received != nullptr)
            *received = {sizes.param, sizes.remap, sizes.imu};
        return true;
    });
}

bool HalvoClientWin::PublishCalib(int calibSet, int sensorBit, std::string paramPath,
                                  const std::string* tablePaths) {
    return guarded(m_pStream, false, [&](CVisionStreamData& s) {
        return s.publishCalib(calibSet, sensorBit, paramPath, tablePaths);
    });
}

bool HalvoClientWin::PublishCalib(int calibSet, int sensorBit, std::string filePath) {
    return guarded(m_pStream, false, [&](CVisionStreamData& s) {
        return s.publishFile(calibSet, sensorBit, filePath);
    });
}

bool HalvoClientWin::SubscribeRobotVision(int control, int requiredParts, int option,
                                          int sensorMask) {
    return guarded(m_pStream, false, [&](CVisionStreamData& s) {
        return s.subscribeVision(control, requiredParts, option, sensorMask);
    });
}

// HALVO_TELEMETRY expands this once for each telemetry kind, and the record type alone selects the
// subscribeTelemetry instance. The header expands the same list, so declarations and definitions
// stay in step.
#define HALVO_CLIENT_SUBSCRIBE(code, Record, word, callbackWord, name)                         \
    bool HalvoClientWin::SubscribeRobot##word(int c) {                                         \
        return guarded(m_pStream, false,                                                       \
                       [&](CVisionStreamData& s) { return s.subscribeTelemetry<Record>(c); }); \
    }
HALVO_TELEMETRY(HALVO_CLIENT_SUBSCRIBE)
#undef HALVO_CLIENT_SUBSCRIBE

bool HalvoClientWin::GetRobotVision(int sensorBit, RobotVision* out, int, int) {
    return guarded(m_pStream, false,
                   [&](CVisionStreamData& s) { return s.takeFrame(sensorBit, out); });
}

int64_t HalvoClientWin::GetRobotVisionDropped(int sensorBit) {
    // Written int64_t{0} rather than 0, because guarded takes its result type from this argument
    // and a plain int would narrow the count.
    return guarded(m_pStream, int64_t{0},
                   [&](CVisionStreamData& s) { return s.droppedFrames(sensorBit); });
}

bool HalvoClientWin::IsRobotVisionIntact(int sensorBit) {
    return guarded(m_pStream, false,
                   [&](CVisionStreamData& s) { return s.lastFrameIntact(sensorBit); });
}

namespace {

template <typename Record>
bool latestAt(CVisionStreamData* stream, int64_t t, Record* out, int64_t* received = nullptr) {
    // Stamps are signed in the exported calls and unsigned in the stream: -1 becomes
    // 18446744073709551615, the largest stamp, not one before 0.
    return guarded(stream, false, [&](CVisionStreamData& s) {
        return s.latestAt(static_cast<uint64_t>(t), out, received);
    });
}

template <typename Record>
int range(CVisionStreamData* stream, int64_t from, int64_t to, Record* out) {
    return guarded(stream, 0, [&](CVisionStreamData& s) {
        return s.range(static_cast<uint64_t>(from), static_cast<uint64_t>(to), out);
    });
}

// Record cannot be deduced from the arguments, as the callback takes void*, so the caller must
// name it; a wrong one would compile and register the callback for another kind.
template <typename Record>
void setCallback(CVisionStreamData* stream, HalvoClientWin::RecordCallback cb, void* context) {
    guardedVoid(stream, [&](CVisionStreamData& s) { s.setCallback<Record>(cb, context); });
}

}  // namespace

// Inside these members latestAt and range mean the helpers above, with Record deduced from `out`;
// only setCallback needs it spelled out.
#define HALVO_CLIENT_TELEMETRY(code, Record, word, callbackWord, name)                   \
    bool HalvoClientWin::GetRobot##word(int64_t t, Record* out) {                        \
        return latestAt(m_pStream, t, out);                                              \
    }                                                                                    \
    bool HalvoClientWin::GetRobot##word(int64_t t, Record* out, int64_t* received) {     \
        return latestAt(m_pStream, t, out, received);                                    \
    }                                                                                    \
    int HalvoClientWin::GetRobot##word##Ex(int64_t from, int64_t to, Record* out) {      \
        return range(m_pStream, from, to, out);                                          \
    }                                                                                    \
    void HalvoClientWin::Set##callbackWord##Callback(RecordCallback cb, void* context) { \
        setCallback<Record>(m_pStream, cb, context);                                     \
    }
HALVO_TELEMETRY(HALVO_CLIENT_TELEMETRY)
#undef HALVO_CLIENT_TELEMETRY

bool HalvoClientWin::SetAircraftOverride(const std::string& hostPort) {
    // This member is static, so there is no stream for guarded to work on. Copying the host text
    // or taking the lock may throw, and that too comes out as false.
    try {
        return setAircraftOverride(hostPort);
    } catch (...) {
        return false;
    }
}
