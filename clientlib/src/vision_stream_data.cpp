#include "vision_stream_data.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace HalvoBase;
using namespace HalvoWire;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kRequestSelector = 2;  // requests 100 and 303
constexpr int kCalibRequestGapMs = 10;
constexpr auto kLinkCheckInterval = std::chrono::milliseconds(20);

template <typename Record>
struct TelemetryKind;
#define HALVO_TELEMETRY_KIND(code, Record, word, callbackWord, name) \
    template <>                                                      \
    struct TelemetryKind<Record> {                                   \
        static constexpr uint32_t command = Cmd##word;               \
    };
HALVO_TELEMETRY(HALVO_TELEMETRY_KIND)
#undef HALVO_TELEMETRY_KIND
template <typename Record>
constexpr size_t kCallbackSlot = telemetryKindOf(TelemetryKind<Record>::command);

// A folder opens as a stream too, with a size near 2^63 that would be allocated for.
bool isRegularFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Size of a readable file, or -1.
int64_t fileSize(const std::string& path) {
    if (!isRegularFile(path))
        return -1;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return -1;
    const auto size = static_cast<int64_t>(in.tellg());
    return size < 0 ? -1 : size;
}

// Appends exactly `size` bytes of the file.
bool appendFile(const std::string& path, int64_t size, std::vector<uint8_t>& out) {
    if (!isRegularFile(path))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(out.data() + at), size);
    return in.gcount() == size;
}

// A body that makes a message the link cannot carry is refused before anything is sent.
bool fitsInMessage(int64_t bodySize) {
    return isValidLength(kHeaderSize + uint64_t(bodySize));
}

// The whole file as a message body; false when it is empty, unreadable or too large for one
// message.
bool readMessageBody(const std::string& path, std::vector<uint8_t>& body) {
    const int64_t size = fileSize(path);
    return size > 0 && fitsInMessage(size) && appendFile(path, size, body);
}

// Calibration sets the aircraft keeps: 1 the factory one, 2 the uploaded one.
bool isCalibSet(int calibSet) {
    return calibSet == 1 || calibSet == 2;
}

}  // namespace

CVisionStreamData::CVisionStreamData(std::shared_ptr<IUsbNetPlatform> platform,
                                     UsbSwitchTiming timing, TraceSink trace)
    : m_trace(std::move(trace)),
      m_pPlatform(std::move(platform)),
      m_parser(&CVisionStreamData::onMessage, this),
      m_usbSwitch(*m_pPlatform, timing, m_trace),
      m_pTransport(std::make_unique<CIocpTcpClient>()) {
    m_pTransport->setReceiveCallbacks(&CVisionStreamData::onData, &CVisionStreamData::onRelocate,
                                      this, &CVisionStreamData::onNewLink);
}

CVisionStreamData::~CVisionStreamData() {
    {
        // The worker is stopped before the transport it connects goes away.
        std::unique_lock<std::mutex> lock(m_workerMutex);
        if (!m_workerCv.wait_for(lock, std::chrono::milliseconds(500),
                                 [this] { return !m_bWorkerRunning; })) {
            m_usbSwitch.stop();
        }
    }
    if (m_worker.joinable())
        m_worker.join();
    // Not reset(): that clears the pointer before the transport's destructor has joined its
    // receive thread, and that thread's dispatch still asks the transport for buffer marks.
    delete m_pTransport.get();
    m_pTransport.release();
    clearAll();
}

void CVisionStreamData::onData(void* context, const uint8_t* data, uint32_t size) {
    static_cast<CVisionStreamData*>(context)->m_parser.parse(data, size);
}

void CVisionStreamData::onNewLink(void* context) {
    // A link that dropped in the middle of a message must not make the next link's first
    // replies the rest of that body, and parts of frames from the old link will never be
    // joined by the rest of their frame.
    auto* self = static_cast<CVisionStreamData*>(context);
    self->m_parser.reset();
    std::lock_guard<std::recursive_mutex> lock(self->m_lock);
    for (CFrameStore& store : self->m_frameStores)
        store.dropIncomplete();
}

size_t CVisionStreamData::onRelocate(void* context, uint8_t* base, size_t room) {
    return static_cast<CVisionStreamData*>(context)->m_parser.rebase(base, room);
}

void CVisionStreamData::onMessage(void* context, const MessageHeader& header, const uint8_t* body,
                                  uint32_t size) {
    static_cast<CVisionStreamData*>(context)->dispatch(header, body, size);
}

// ---- link

void CVisionStreamData::setLinkTarget(const std::string& host, int port, bool direct) {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    m_pTransport->remoteHost = host;
    m_pTransport->remotePort = port;
    m_bDirect = direct;
}

bool CVisionStreamData::connectLink() {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    CIocpTcpClient& transport = *m_pTransport;
    if (m_bDirect) {
        transport.localAddress = "0.0.0.0";
    } else if (const std::string local = m_usbSwitch.localAddress(); !local.empty()) {
        transport.localAddress = local;
    }
    if (!transport.useLargeBuffer())
        return false;
    if (transport.isConnected())
        return true;
    return transport.connect();
}

void CVisionStreamData::runWorker() {
    bool direct;
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        direct = m_bDirect;
    }
    const auto connected = [this] { return isConnected(); };
    const auto connect = [this] { return connectLink(); };
    const bool ready =
        direct ? (connected() || connect()) : m_usbSwitch.switchToNetwork(connected, connect);
    std::lock_guard<std::mutex> lock(m_workerMutex);
    m_bLinkReady = m_bLinkReady || ready;
    m_bWorkerRunning = false;
    m_workerCv.notify_all();
}

bool CVisionStreamData::convertUsbToNet(int timeoutMs) {
    const auto start = Clock::now();
    std::unique_lock<std::mutex> lock(m_workerMutex);
    m_bLinkReady = false;
    if (!m_bWorkerRunning) {
        if (m_worker.joinable())
            m_worker.join();  // finished: it only needs reaping
        m_bWorkerRunning = true;
        try {
            m_worker = std::thread(&CVisionStreamData::runWorker, this);
        } catch (...) {
            m_bWorkerRunning = false;  // no worker: the next call tries again
            throw;
        }
    }
    // A worker that has given up cannot make the link any more, so there is no point waiting
    // out the rest of the time-out.
    m_workerCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [this] { return m_bLinkReady || !m_bWorkerRunning; });
    if (!m_bLinkReady)
        return false;
    lock.unlock();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    m_trace("InitEnv us time: " + std::to_string(elapsed));
    return true;
}

bool CVisionStreamData::isUsb30() {
    if (!isConnected())
        return false;
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        if (m_bDirect)
            return false;  // no USB device behind a direct link
    }
    return m_usbSwitch.networkFunctionIsUsb3();
}

// ---- requests

bool CVisionStreamData::sendMessage(MessageHeader header, const uint8_t* body, size_t size,
                                    Clock::time_point deadline) {
    header.length = static_cast<uint32_t>(kHeaderSize + size);
    uint8_t head[kHeaderSize];
    encodeHeader(header, head);
    const bool sent = m_pTransport->send(head, sizeof head, deadline);
    return sent && (size == 0 || m_pTransport->send(body, size, deadline));
}

bool CVisionStreamData::sendUpload(std::initializer_list<Upload> messages) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(uploadDeadlineMs);
    for (const Upload& m : messages) {
        if (!sendMessage(m.header, m.body.data(), m.body.size(), deadline)) {
            // Part of a message may be out: the aircraft would read what follows as its rest.
            m_pTransport->closeSocket();
            return false;
        }
    }
    return true;
}

bool CVisionStreamData::sendRequest(uint32_t command, uint32_t control, uint32_t selector,
                                    uint32_t option, uint32_t sensor) {
    MessageHeader header;
    header.command = command;
    header.control = control;
    header.selector = selector;
    header.option = option;
    header.sensor = sensor;
    return sendMessage(header, nullptr, 0);
}

bool CVisionStreamData::waitForReply(const CEvent& reply, Clock::time_point deadline,
                                     bool askedOnALink) const {
    // The transport tells a lost link only by its flag, so the wait looks at it now and then:
    // a reply can no longer come once the link it was asked on has gone.
    for (;;) {
        const auto slice = std::min(deadline, Clock::now() + kLinkCheckInterval);
        if (reply.waitUntil(slice))
            return true;
        if (Clock::now() >= deadline || (askedOnALink && !isConnected()))
            return reply.isSet();
    }
}

bool CVisionStreamData::getFirmwareId(FirmwareID* out, int timeoutMs, int64_t* received) {
    m_firmwareEvent.reset();
    if (!sendRequest(CmdFirmwareId, 0, kRequestSelector, 0, 0))
        return false;
    if (!waitForReply(m_firmwareEvent, Clock::now() + std::chrono::milliseconds(timeoutMs), true))
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_firmware || out == nullptr)
        return false;
    *out = *m_firmware;
    if (received != nullptr)
        *received = m_nFirmwareReceived;
    return true;
}

bool CVisionStreamData::getCalib(int calibSet, int sensorBit, CalibParam* param, CalibRemap* remap,
                                 CaIMUParam* imu, int timeoutMs, CalibSizes* received) {
    if (!isCalibSet(calibSet))
        return false;
    const bool askedOnALink = isConnected();
    m_paramReply.event().reset();
    m_remapReply.event().reset();
    m_imuReply.event().reset();
    const auto set = static_cast<uint32_t>(calibSet);
    const auto sensor = static_cast<uint32_t>(sensorBit);
    // Whether a request went out shows only in whether its reply comes.
    sendRequest(CmdCalibParam, 0, set, 0, sensor);
    std::this_thread::sleep_for(std::chrono::milliseconds(kCalibRequestGapMs));
    sendRequest(CmdCalibRemap, 0, set, 0, sensor);
    std::this_thread::sleep_for(std::chrono::milliseconds(kCalibRequestGapMs));
    sendRequest(CmdCalibImu, 0, set, 0, sensor);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!waitForReply(m_paramReply.event(), deadline, askedOnALink) ||
        !waitForReply(m_remapReply.event(), deadline, askedOnALink) ||
        !waitForReply(m_imuReply.event(), deadline, askedOnALink)) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (param != nullptr) {
        std::memcpy(param, m_paramReply.data(), std::min(m_paramReply.length(), sizeof *param));
    }
    if (imu != nullptr) {
        std::memcpy(imu, m_imuReply.data(), std::min(m_imuReply.length(), sizeof *imu));
    }
    if (remap != nullptr) {
        // A copy: the reply buffer grows under a later, larger reply, and the caller may still
        // be reading these tables then.
        m_heldRemap.assign(m_remapReply.data(), m_remapReply.data() + m_remapReply.length());
        remap->data = m_heldRemap.data();
        remap->size = static_cast<int64_t>(m_heldRemap.size());
    }
    if (received != nullptr) {
        received->param = static_cast<int64_t>(m_paramReply.received());
        received->remap = static_cast<int64_t>(m_remapReply.received());
        received->imu = static_cast<int64_t>(m_imuReply.received());
    }
    return true;
}

bool CVisionStreamData::publishCalib(int calibSet, int sensorBit, const std::string& paramPath,
                                     const std::string* tablePaths) {
    if (!isCalibSet(calibSet) || paramPath.empty() || tablePaths == nullptr)
        return false;
    // Everything is read and checked before the first message goes out: a refusal must not
    // leave the aircraft with a new parameter record and its old tables.
    std::vector<uint8_t> paramBody;
    if (!readMessageBody(paramPath, paramBody))
        return false;
    const int64_t size1 = fileSize(tablePaths[0]);
    const int64_t size2 = fileSize(tablePaths[1]);
    if (size1 < 0 || size2 < 0 || size1 + size2 < 1 || !fitsInMessage(size1 + size2))
        return false;
    std::vector<uint8_t> tableBody;
    if (!appendFile(tablePaths[0], size1, tableBody) ||
        !appendFile(tablePaths[1], size2, tableBody)) {
        return false;
    }
    MessageHeader header;
    header.selector = static_cast<uint32_t>(calibSet);
    header.sensor = static_cast<uint32_t>(sensorBit);
    header.command = CmdPublishParam;
    // The aircraft sends no reply; the caller verifies by reading the set back. What did not
    // all go out in time is a failed upload.
    MessageHeader remapHeader = header;
    remapHeader.command = CmdPublishRemap;
    return sendUpload({{header, paramBody}, {remapHeader, tableBody}});
}

bool CVisionStreamData::publishFile(int calibSet, int sensorBit, const std::string& path) {
    if (path.empty())
        return false;
    std::vector<uint8_t> body;
    if (!readMessageBody(path, body))
        return false;
    MessageHeader header;
    header.command = CmdPublishFile;
    header.selector = static_cast<uint32_t>(calibSet);
    header.sensor = static_cast<uint32_t>(sensorBit);
    return sendUpload({{header, body}});
}

bool CVisionStreamData::reboot() {
    return sendRequest(CmdReboot, 0, kRequestSelector, 0, 0);
}

bool CVisionStreamData::subscribeVision(int control, int selector, int option, int sensor) {
    uint32_t previous;
    {
        // In place before the request goes out: the first image parts may come back before
        // the send call has even returned.
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        clearAll();
        previous = m_nRequiredParts;
        m_nRequiredParts = static_cast<uint32_t>(selector);
    }
    if (sendRequest(CmdVision, static_cast<uint32_t>(control), static_cast<uint32_t>(selector),
                    static_cast<uint32_t>(option), static_cast<uint32_t>(sensor))) {
        return true;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_nRequiredParts = previous;
    return false;
}

template <typename Record>
bool CVisionStreamData::subscribeTelemetry(int control) {
    return sendRequest(TelemetryKind<Record>::command, static_cast<uint32_t>(control), 0, 0, 0);
}

// ---- reception

CFrameStore& CVisionStreamData::frameStore(uint32_t sensorBit) {
    const int camId = camIdOfBit(static_cast<int>(sensorBit));
    return m_frameStores[camId < 0 ? 0 : camId];
}

void CVisionStreamData::dispatch(const MessageHeader& header, const uint8_t* body, uint32_t size) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    switch (header.command) {
        case CmdFirmwareId: {
            FirmwareID record{};
            std::memcpy(&record, body, std::min<size_t>(size, sizeof record));
            m_firmware = record;
            m_nFirmwareReceived = size;
            m_firmwareEvent.set();
            break;
        }
        case CmdCalibParam:
            m_paramReply.store(body, size);
            break;
        case CmdCalibRemap:
            m_remapReply.store(body, size);
            break;
        case CmdCalibImu:
            m_imuReply.store(body, size);
            break;
        case CmdVision:
            frameStore(header.sensor)
                .addPart(header, body, size, m_nRequiredParts, m_pTransport->markOf(body));
            break;
#define HALVO_STORE_TELEMETRY(code, Record, word, callbackWord, name) \
    case Cmd##word:                                                   \
        storeTelemetry<Record>(body, size);                           \
        break;
            HALVO_TELEMETRY(HALVO_STORE_TELEMETRY)
#undef HALVO_STORE_TELEMETRY
        default:
            break;
    }
}

template <typename Record>
void CVisionStreamData::storeTelemetry(const uint8_t* body, uint32_t size) {
    const Record& stored = std::get<CTelemetryStore<Record>>(m_telemetry).add(body, size);
    const RecordCallback callback = m_callbacks[kCallbackSlot<Record>];
    if (callback != nullptr && m_pCallbackContext != nullptr) {
        callback(m_pCallbackContext, const_cast<Record*>(&stored));
    }
}

// ---- stores

bool CVisionStreamData::takeFrame(int sensorBit, RobotVision* out) {
    if (out == nullptr)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return frameStore(static_cast<uint32_t>(sensorBit)).takeOldestComplete(*out, intactCheck());
}

int64_t CVisionStreamData::droppedFrames(int sensorBit) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return static_cast<int64_t>(frameStore(static_cast<uint32_t>(sensorBit)).droppedCount());
}

bool CVisionStreamData::lastFrameIntact(int sensorBit) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return frameStore(static_cast<uint32_t>(sensorBit)).lastTakenIntact(intactCheck());
}

CFrameStore::IntactCheck CVisionStreamData::intactCheck() const {
    const CIocpTcpClient* transport = m_pTransport.get();
    return [transport](uint64_t mark) { return transport->isIntact(mark); };
}

template <typename Record>
bool CVisionStreamData::latestAt(uint64_t stamp, Record* out, int64_t* received) {
    if (out == nullptr)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return std::get<CTelemetryStore<Record>>(m_telemetry).latestAt(stamp, *out, received);
}

template <typename Record>
int CVisionStreamData::range(uint64_t from, uint64_t to, Record* out) {
    if (out == nullptr)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return std::get<CTelemetryStore<Record>>(m_telemetry).range(from, to, out);
}

template <typename Record>
void CVisionStreamData::setCallback(RecordCallback callback, void* context) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_callbacks[kCallbackSlot<Record>] = callback;
    m_pCallbackContext = context;
}

void CVisionStreamData::clearAll() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (CFrameStore& store : m_frameStores)
        store.clear();
    std::apply([](auto&... stores) { (stores.clear(), ...); }, m_telemetry);
}

#define HALVO_TELEMETRY_MEMBERS(code, Record, word, callbackWord, name)             \
    template bool CVisionStreamData::subscribeTelemetry<Record>(int);               \
    template bool CVisionStreamData::latestAt<Record>(uint64_t, Record*, int64_t*); \
    template int CVisionStreamData::range<Record>(uint64_t, uint64_t, Record*);     \
    template void CVisionStreamData::setCallback<Record>(RecordCallback, void*);
HALVO_TELEMETRY(HALVO_TELEMETRY_MEMBERS)
#undef HALVO_TELEMETRY_MEMBERS
