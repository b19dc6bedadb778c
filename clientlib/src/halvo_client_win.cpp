// The exported surface: each member forwards to the shared CVisionStreamData.
#include "HalvoClientWin.h"

#include "aircraft_override.h"
#include "vision_stream_data.h"

using namespace HalvoBase;

namespace {

// Points the link where the override (or its absence) says; false for a malformed override,
// which must not fall back to the aircraft's USB switch.
bool applyLinkTarget(CVisionStreamData& stream) {
    const LinkTarget target = currentLinkTarget();
    if (target.kind == LinkTarget::Kind::Invalid)
        return false;
    stream.setLinkTarget(target.host, target.port, target.kind == LinkTarget::Kind::Direct);
    return true;
}

void releaseStream(CVisionStreamData* stream) {
    if (stream->release())
        delete stream;
}

}  // namespace

HalvoClientWin::HalvoClientWin() : m_pStream(new CVisionStreamData(makeLinuxUsbNetPlatform())) {}

HalvoClientWin::~HalvoClientWin() {
    releaseStream(m_pStream);
}

HalvoClientWin::HalvoClientWin(const HalvoClientWin& other) : m_pStream(other.m_pStream) {
    m_pStream->retain();
}

HalvoClientWin& HalvoClientWin::operator=(const HalvoClientWin& other) {
    if (m_pStream != other.m_pStream) {
        other.m_pStream->retain();
        releaseStream(m_pStream);
        m_pStream = other.m_pStream;
    }
    return *this;
}

bool HalvoClientWin::ConvertUSB2NET(int timeoutMs) {
    return applyLinkTarget(*m_pStream) && m_pStream->convertUsbToNet(timeoutMs);
}

bool HalvoClientWin::ConnectToRobot(int) {
    return applyLinkTarget(*m_pStream) && m_pStream->connectLink();
}

bool HalvoClientWin::HasConnected() {
    return m_pStream->isConnected();
}
void HalvoClientWin::DisconnectFromRobot() {
    m_pStream->closeSocket();
}
bool HalvoClientWin::isUSB30(int) {
    return m_pStream->isUsb30();
}
bool HalvoClientWin::RebootRobot() {
    return m_pStream->reboot();
}

bool HalvoClientWin::GetFirmwareID(FirmwareID* out, int timeoutMs) {
    return m_pStream->getFirmwareId(out, timeoutMs);
}

bool HalvoClientWin::GetCalib(int calibSet, int sensorBit, CalibParam* param, CalibRemap* remap,
                              CaIMUParam* imu, int timeoutMs) {
    return m_pStream->getCalib(calibSet, sensorBit, param, remap, imu, timeoutMs);
}

bool HalvoClientWin::PublishCalib(int calibSet, int sensorBit, std::string paramPath,
                                  const std::string* tablePaths) {
    return m_pStream->publishCalib(calibSet, sensorBit, paramPath, tablePaths);
}

bool HalvoClientWin::PublishCalib(int calibSet, int sensorBit, std::string filePath) {
    return m_pStream->publishFile(calibSet, sensorBit, filePath);
}

bool HalvoClientWin::SubscribeRobotVision(int control, int requiredParts, int option,
                                          int sensorMask) {
    return m_pStream->subscribeVision(control, requiredParts, option, sensorMask);
}

bool HalvoClientWin::SubscribeRobotAtt(int c) {
    return m_pStream->subscribeTelemetry<RobotAtt>(c);
}
bool HalvoClientWin::SubscribeRobotNed(int c) {
    return m_pStream->subscribeTelemetry<RobotNED>(c);
}
bool HalvoClientWin::SubscribeRobotGps(int c) {
    return m_pStream->subscribeTelemetry<RobotGPS>(c);
}
bool HalvoClientWin::SubscribeRobotSon(int c) {
    return m_pStream->subscribeTelemetry<RobotSon>(c);
}
bool HalvoClientWin::SubscribeRobotGim(int c) {
    return m_pStream->subscribeTelemetry<RobotGim>(c);
}

bool HalvoClientWin::GetRobotVision(int sensorBit, RobotVision* out, int, int) {
    return m_pStream->takeFrame(sensorBit, out);
}

bool HalvoClientWin::GetRobotAtt(int64_t t, RobotAtt* out) {
    return m_pStream->latestAt(t, out);
}
bool HalvoClientWin::GetRobotNed(int64_t t, RobotNED* out) {
    return m_pStream->latestAt(t, out);
}
bool HalvoClientWin::GetRobotGps(int64_t t, RobotGPS* out) {
    return m_pStream->latestAt(t, out);
}
bool HalvoClientWin::GetRobotSon(int64_t t, RobotSon* out) {
    return m_pStream->latestAt(t, out);
}
bool HalvoClientWin::GetRobotGim(int64_t t, RobotGim* out) {
    return m_pStream->latestAt(t, out);
}

int HalvoClientWin::GetRobotAttEx(int64_t from, int64_t to, RobotAtt* out) {
    return m_pStream->range(from, to, out);
}
int HalvoClientWin::GetRobotNedEx(int64_t from, int64_t to, RobotNED* out) {
    return m_pStream->range(from, to, out);
}
int HalvoClientWin::GetRobotGpsEx(int64_t from, int64_t to, RobotGPS* out) {
    return m_pStream->range(from, to, out);
}
int HalvoClientWin::GetRobotSonEx(int64_t from, int64_t to, RobotSon* out) {
    return m_pStream->range(from, to, out);
}
int HalvoClientWin::GetRobotGimEx(int64_t from, int64_t to, RobotGim* out) {
    return m_pStream->range(from, to, out);
}

void HalvoClientWin::SetAttCallback(RecordCallback cb, void* context) {
    m_pStream->setCallback<RobotAtt>(cb, context);
}
void HalvoClientWin::SetNedCallback(RecordCallback cb, void* context) {
    m_pStream->setCallback<RobotNED>(cb, context);
}
void HalvoClientWin::SetGpsCallback(RecordCallback cb, void* context) {
    m_pStream->setCallback<RobotGPS>(cb, context);
}
void HalvoClientWin::SetSonarCallback(RecordCallback cb, void* context) {
    m_pStream->setCallback<RobotSon>(cb, context);
}
void HalvoClientWin::SetGimbalCallback(RecordCallback cb, void* context) {
    m_pStream->setCallback<RobotGim>(cb, context);
}

bool HalvoClientWin::SetAircraftOverride(const std::string& hostPort) {
    return setAircraftOverride(hostPort);
}
