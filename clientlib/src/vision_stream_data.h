// The state behind one exported client: the transport, the parser of what the aircraft sends,
// the stores a caller fetches from, the requests, and the USB switch worker.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "event.h"
#include "frame_store.h"
#include "halvobase.h"
#include "halvowire/stream_parser.h"
#include "halvowire/wire.h"
#include "reply_buffer.h"
#include "tcp_client.h"
#include "telemetry_store.h"
#include "trace.h"
#include "usb_switch.h"

class CVisionStreamData {
  public:
    // Telemetry callback: (context, stored record); runs on the receive thread.
    using RecordCallback = void (*)(void* context, void* record);

    CVisionStreamData(std::shared_ptr<IUsbNetPlatform> platform, UsbSwitchTiming timing = {},
                      TraceSink trace = debugTrace);
    ~CVisionStreamData();
    CVisionStreamData(const CVisionStreamData&) = delete;
    CVisionStreamData& operator=(const CVisionStreamData&) = delete;

    // Shared by the exported objects that refer to it; the last release() returns true.
    void retain() { m_nRefs.fetch_add(1); }
    bool release() { return m_nRefs.fetch_sub(1) == 1; }

    // Link. `direct`: straight to host:port, the USB steps left out.
    void setLinkTarget(const std::string& host, int port, bool direct);
    bool convertUsbToNet(int timeoutMs);
    bool connectLink();
    bool isConnected() const { return m_pTransport->isConnected(); }
    void closeSocket() { m_pTransport->closeSocket(); }
    bool isUsb30();

    // Body sizes of the replies as they arrived, before a record was cut or zero-filled.
    struct CalibSizes {
        int64_t param = 0;
        int64_t remap = 0;
        int64_t imu = 0;
    };

    // Requests, sent on the caller's thread; one caller thread at a time.
    bool getFirmwareId(HalvoBase::FirmwareID* out, int timeoutMs, int64_t* received = nullptr);
    // Only sets 1 and 2 exist. The tables handed out in `remap` are the caller's until its next
    // getCalib that succeeds: a reply arriving meanwhile does not touch them.
    bool getCalib(int calibSet, int sensorBit, HalvoBase::CalibParam* param,
                  HalvoBase::CalibRemap* remap, HalvoBase::CaIMUParam* imu, int timeoutMs,
                  CalibSizes* received = nullptr);
    bool publishCalib(int calibSet, int sensorBit, const std::string& paramPath,
                      const std::string* tablePaths);
    bool publishFile(int calibSet, int sensorBit, const std::string& path);
    bool reboot();
    bool subscribeVision(int control, int selector, int option, int sensor);
    template <typename Record>
    bool subscribeTelemetry(int control);

    // Stores; any thread.
    bool takeFrame(int sensorBit, HalvoBase::RobotVision* out);
    // Frames of the sensor dropped since the last vision subscription because the receive
    // buffer had overwritten them before they were taken.
    int64_t droppedFrames(int sensorBit);
    // Whether the bytes of the frame taken last for the sensor are still as they arrived.
    bool lastFrameIntact(int sensorBit);
    template <typename Record>
    bool latestAt(uint64_t stamp, Record* out, int64_t* received = nullptr);
    template <typename Record>
    int range(uint64_t from, uint64_t to, Record* out);
    template <typename Record>
    void setCallback(RecordCallback callback, void* context);
    void clearAll();

    // The transport: its settings (time-outs) before connecting, its state.
    CIocpTcpClient& transport() { return *m_pTransport; }

    // How long one upload (publishCalib: both messages; publishFile) may take to go out. One
    // that is not out by then is cut and the link dropped, since the aircraft would take the
    // rest of the stream for the cut message's body.
    static constexpr int kUploadDeadlineMs = 30000;
    int uploadDeadlineMs = kUploadDeadlineMs;

  private:
    // One store per telemetry kind, in the table's order.
#define HALVO_TELEMETRY_STORE(code, Record, word, callbackWord, name) \
    std::tuple<CTelemetryStore<HalvoBase::Record>>(),
    using TelemetryStores =
        decltype(std::tuple_cat(HALVO_TELEMETRY(HALVO_TELEMETRY_STORE) std::tuple<>()));
#undef HALVO_TELEMETRY_STORE

    static void onData(void* context, const uint8_t* data, uint32_t size);
    static void onNewLink(void* context);
    static size_t onRelocate(void* context, uint8_t* base, size_t room);
    static void onMessage(void* context, const HalvoWire::MessageHeader& header,
                          const uint8_t* body, uint32_t size);
    void dispatch(const HalvoWire::MessageHeader& header, const uint8_t* body, uint32_t size);
    template <typename Record>
    void storeTelemetry(const uint8_t* body, uint32_t size);

    // Until the reply's event is set (true) or the deadline; when the request was asked on a
    // link, that link going down ends the wait at once.
    bool waitForReply(const CEvent& reply, CEvent::Clock::time_point deadline,
                      bool askedOnALink) const;
    bool sendMessage(HalvoWire::MessageHeader header, const uint8_t* body, size_t size,
                     std::chrono::steady_clock::time_point deadline =
                         std::chrono::steady_clock::time_point::max());
    // One upload's messages, all out within uploadDeadlineMs; on any failure the link is
    // dropped.
    struct Upload {
        HalvoWire::MessageHeader header;
        const std::vector<uint8_t>& body;
    };
    bool sendUpload(std::initializer_list<Upload> messages);
    bool sendRequest(uint32_t command, uint32_t control, uint32_t selector, uint32_t option,
                     uint32_t sensor);
    void runWorker();
    CFrameStore& frameStore(uint32_t sensorBit);
    CFrameStore::IntactCheck intactCheck() const;

    std::atomic<int> m_nRefs{1};
    TraceSink m_trace;
    std::shared_ptr<IUsbNetPlatform> m_pPlatform;

    // Touched by the receive thread only (and by relocation while it is idle).
    HalvoWire::CStreamParser m_parser;

    // m_lock guards every store, reply buffer, callback and m_nRequiredParts. Re-entrant, so
    // that a callback may call the getters.
    std::recursive_mutex m_lock;
    std::optional<HalvoBase::FirmwareID> m_firmware;
    int64_t m_nFirmwareReceived = 0;  // body size of the reply behind m_firmware
    CEvent m_firmwareEvent;
    CReplyBuffer m_paramReply;
    CReplyBuffer m_remapReply;
    CReplyBuffer m_imuReply;
    std::vector<uint8_t> m_heldRemap;  // the tables the caller of getCalib holds
    std::array<CFrameStore, HalvoBase::kSensorCount> m_frameStores;
    TelemetryStores m_telemetry;
    std::array<RecordCallback, HalvoBase::kTelemetryKindCount> m_callbacks{};
    void* m_pCallbackContext = nullptr;
    uint32_t m_nRequiredParts = 7;

    // m_linkMutex serialises connecting and guards m_bDirect with the transport's settings.
    std::mutex m_linkMutex;
    bool m_bDirect = false;

    CUsbNetSwitch m_usbSwitch;
    // m_workerMutex guards the worker's thread object and the two flags; m_workerCv announces
    // their changes.
    std::mutex m_workerMutex;
    std::condition_variable m_workerCv;
    std::thread m_worker;  // the network-switch worker, at most one; joined here
    bool m_bWorkerRunning = false;
    bool m_bLinkReady = false;  // cleared by every convertUsbToNet, set by a worker that succeeded

    // Created last and destroyed first: its receive thread calls into everything above.
    std::unique_ptr<CIocpTcpClient> m_pTransport;
};
