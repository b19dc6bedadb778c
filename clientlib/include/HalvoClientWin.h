// The aircraft link. One instance owns one connection (USB switch, TCP link, receive thread)
// and the stores of what the aircraft sends. Every call returns its outcome; none throws.
#pragma once

#include <cstdint>
#include <string>

#include "halvobase.h"

#define HALVO_CLIENT_API __attribute__((visibility("default")))

class CVisionStreamData;

class HALVO_CLIENT_API HalvoClientWin {
  public:
    HalvoClientWin();
    ~HalvoClientWin();
    // A copy, like an assignment, shares the other's link; the link lives while either does.
    HalvoClientWin(const HalvoClientWin& other);
    HalvoClientWin& operator=(const HalvoClientWin& other);

    // Link.
    bool ConvertUSB2NET(int timeoutMs);
    bool ConnectToRobot(int unused);
    bool HasConnected();
    void DisconnectFromRobot();
    bool isUSB30(int unused);
    bool RebootRobot();

    // Requests.
    bool GetFirmwareID(HalvoBase::FirmwareID* out, int timeoutMs);
    bool GetCalib(int calibSet, int sensorBit, HalvoBase::CalibParam* param,
                  HalvoBase::CalibRemap* remap, HalvoBase::CaIMUParam* imu, int timeoutMs);
    bool PublishCalib(int calibSet, int sensorBit, std::string paramPath,
                      const std::string* tablePaths);
    bool PublishCalib(int calibSet, int sensorBit, std::string filePath);
    bool SubscribeRobotVision(int control, int requiredParts, int option, int sensorMask);
    bool SubscribeRobotAtt(int control);
    bool SubscribeRobotNed(int control);
    bool SubscribeRobotGps(int control);
    bool SubscribeRobotSon(int control);
    bool SubscribeRobotGim(int control);

    // Stores. Time stamps compare as unsigned.
    bool GetRobotVision(int sensorBit, HalvoBase::RobotVision* out, int unused1, int unused2);
    bool GetRobotAtt(int64_t timestamp, HalvoBase::RobotAtt* out);
    bool GetRobotNed(int64_t timestamp, HalvoBase::RobotNED* out);
    bool GetRobotGps(int64_t timestamp, HalvoBase::RobotGPS* out);
    bool GetRobotSon(int64_t timestamp, HalvoBase::RobotSon* out);
    bool GetRobotGim(int64_t timestamp, HalvoBase::RobotGim* out);
    int GetRobotAttEx(int64_t from, int64_t to, HalvoBase::RobotAtt* out);
    int GetRobotNedEx(int64_t from, int64_t to, HalvoBase::RobotNED* out);
    int GetRobotGpsEx(int64_t from, int64_t to, HalvoBase::RobotGPS* out);
    int GetRobotSonEx(int64_t from, int64_t to, HalvoBase::RobotSon* out);
    int GetRobotGimEx(int64_t from, int64_t to, HalvoBase::RobotGim* out);

    // Telemetry callbacks run on the receive thread; one context serves all five.
    using RecordCallback = void (*)(void* context, void* record);
    void SetAttCallback(RecordCallback callback, void* context);
    void SetNedCallback(RecordCallback callback, void* context);
    void SetGpsCallback(RecordCallback callback, void* context);
    void SetSonarCallback(RecordCallback callback, void* context);
    void SetGimbalCallback(RecordCallback callback, void* context);

    // Direct link to host:port with no USB step (development and tests; loopback only there).
    // An empty text restores the aircraft's defaults; false (nothing changed) for a text that
    // is not host:port. Without a call, HALVO_AIRCRAFT=host:port does the same. Takes effect at
    // the next ConvertUSB2NET or ConnectToRobot.
    static bool SetAircraftOverride(const std::string& hostPort);

  private:
    CVisionStreamData* m_pStream;
};
