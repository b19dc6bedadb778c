// The aircraft link. One instance owns one connection (USB switch, TCP link, receive thread)
// and the stores of what the aircraft sends. Every call returns its outcome; none throws, and
// an instance whose construction failed (no thread, no memory) answers every call with failure.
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

    // Requests. The records are zero-filled past a short reply and cut at a long one; the
    // forms with a `received` argument also say how many body bytes each reply held, so that
    // a short reply can be told from a whole one. A wait ends at once when the link goes down
    // during it; then HasConnected() is false, which tells a lost link from a time-out.
    bool GetFirmwareID(HalvoBase::FirmwareID* out, int timeoutMs);
    bool GetFirmwareID(HalvoBase::FirmwareID* out, int timeoutMs, int64_t* received);
    // Calibration set 1 (factory) or 2 (uploaded); any other is refused at once. The tables
    // handed out in `remap` stay valid until this client's next successful GetCalib.
    bool GetCalib(int calibSet, int sensorBit, HalvoBase::CalibParam* param,
                  HalvoBase::CalibRemap* remap, HalvoBase::CaIMUParam* imu, int timeoutMs);
    struct CalibReceived {
        int64_t param = 0;
        int64_t remap = 0;
        int64_t imu = 0;
    };
    bool GetCalib(int calibSet, int sensorBit, HalvoBase::CalibParam* param,
                  HalvoBase::CalibRemap* remap, HalvoBase::CaIMUParam* imu, int timeoutMs,
                  CalibReceived* received);
    // True once every byte has gone out; every refusal (set other than 1 or 2, a missing,
    // empty or unreadable file, a body too large for a message: see FitsInOneMessage) comes
    // before the first byte. An upload must be out within 30 s: one that is not (an aircraft
    // that reads slowly, or not at all) is cut, the link dropped, and false returned.
    bool PublishCalib(int calibSet, int sensorBit, std::string paramPath,
                      const std::string* tablePaths);
    bool PublishCalib(int calibSet, int sensorBit, std::string filePath);
    bool SubscribeRobotVision(int control, int requiredParts, int option, int sensorMask);
    // SubscribeRobotAtt, ...Ned, ...Gps, ...Son, ...Gim: one per telemetry kind of halvobase.h.
#define HALVO_CLIENT_SUBSCRIBE(code, Record, word, callbackWord, name) \
    bool SubscribeRobot##word(int control);
    HALVO_TELEMETRY(HALVO_CLIENT_SUBSCRIBE)
#undef HALVO_CLIENT_SUBSCRIBE

    // Stores. Time stamps compare as unsigned.
    // A frame is handed out only while its bytes in the receive buffer are as they arrived; one
    // that the stream has overwritten before it was taken is dropped and counted instead.
    bool GetRobotVision(int sensorBit, HalvoBase::RobotVision* out, int unused1, int unused2);
    // Frames of the sensor dropped so the last SubscribeRobotVision.
    int64_t GetRobotVisionDropped(int sensorBit);
    // Whether the bytes of the frame GetRobotVision handed out last for the sensor are still
    // as they arrived: asked after decoding or copying them, it tells whether that copy is
    // the frame (false when no frame was handed out).
    bool IsRobotVisionIntact(int sensorBit);
    // Per telemetry kind (GetRobotAtt(timestamp, RobotAtt*), ...Ned, ...Gps, ...Son, ...Gim):
    // the record at `timestamp`; the same, also saying how many body bytes the record was made
    // from (the record itself is zero-filled past a short body and cut at a long one); and the
    // Ex form, every record stamped in [from, to] (returns how many).
#define HALVO_CLIENT_GETTERS(code, Record, word, callbackWord, name)                   \
    bool GetRobot##word(int64_t timestamp, HalvoBase::Record* out);                    \
    bool GetRobot##word(int64_t timestamp, HalvoBase::Record* out, int64_t* received); \
    int GetRobot##word##Ex(int64_t from, int64_t to, HalvoBase::Record* out);
    HALVO_TELEMETRY(HALVO_CLIENT_GETTERS)
#undef HALVO_CLIENT_GETTERS

    // Telemetry callbacks run on the receive thread; one context serves all five.
    // SetAttCallback, SetNedCallback, SetGpsCallback, SetSonarCallback, SetGimbalCallback.
    using RecordCallback = void (*)(void* context, void* record);
#define HALVO_CLIENT_SET_CALLBACK(code, Record, word, callbackWord, name) \
    void Set##callbackWord##Callback(RecordCallback callback, void* context);
    HALVO_TELEMETRY(HALVO_CLIENT_SET_CALLBACK)
#undef HALVO_CLIENT_SET_CALLBACK

    // Direct link to host:port with no USB step, for development and tests: the host must be
    // localhost or in 127.0.0.0/8. An empty text restores the aircraft's defaults; false
    // (nothing changed) for a text that is not such a host:port. Without a call,
    // HALVO_AIRCRAFT=host:port does the same. Takes effect at the next ConvertUSB2NET or
    // ConnectToRobot.
    static bool SetAircraftOverride(const std::string& hostPort);

    // Whether a body of this many bytes (a parameter file; both table files together) can go
    // in one message: more than none, and less than 8 MiB with the 44-byte header.
    static constexpr bool FitsInOneMessage(int64_t bodyBytes) {
        return bodyBytes > 0 && bodyBytes < kMaxMessageBytes - kHeaderBytes;
    }

    // Whether remap tables hold exactly two whole tables: two halves of equal size, each as
    // large as the width and height in its own header say (20 + 4 x width x height bytes).
    // The table layout is dputool's (dputool/dputable.h); this header stays free of it so that a
    // program needs nothing but the link library, and tests/clientlib/test_table_layout.cpp
    // checks at compile time that the two agree.
    static constexpr bool HoldsTwoWholeTables(const HalvoBase::CalibRemap& remap) {
        if (remap.data == nullptr || remap.size < 2 * kTableHeaderSize || remap.size % 2 != 0)
            return false;
        const int64_t half = remap.size / 2;
        for (const uint8_t* table : {remap.data, remap.data + half}) {
            const uint64_t width = littleEndian32(table + kTableWidthOffset);
            const uint64_t height = littleEndian32(table + kTableHeightOffset);
            if (uint64_t(half) != kTableHeaderSize + 4 * width * height)
                return false;
        }
        return true;
    }

  private:
    static constexpr int64_t kTableHeaderSize = 20;
    static constexpr int64_t kTableWidthOffset = 12;
    static constexpr int64_t kTableHeightOffset = 16;
    static constexpr int64_t kMaxMessageBytes = 8388608;
    static constexpr int64_t kHeaderBytes = 44;
    static constexpr uint32_t littleEndian32(const uint8_t* p) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }

    // Null only when construction failed; every member then returns its failure.
    CVisionStreamData* m_pStream;
};
