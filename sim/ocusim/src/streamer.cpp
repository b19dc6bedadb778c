/*
 * Sends one client its image frames and telemetry records from a single thread. The public methods
 * only edit the shared subscriptions under the mutex, raise their version and wake that thread.
 * The loop in run() copies the subscriptions, works on the copy with the mutex released, then
 * sleeps until the earliest due time or the next change. For a frame, the flight plans a pose, the
 * frame maker renders it and the link carries the requested parts; the planned truth is kept for
 * the telemetry that follows.
 */
#include "streamer.h"

#include <algorithm>
#include <chrono>

#include "sim_log.h"

namespace ocusim {

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kProcessStart = Clock::now();

// One period on; a machine that fell behind catches up by one frame at most instead of
// sending a burst.
void advance(Clock::time_point& next, Clock::duration period, Clock::time_point now) {
    // With a 33 ms period and next at 100, now = 120 leaves 133, still on the grid. With now =
    // 200, 133 + 33 is already past, so next becomes 200: one frame is due at once and the missed
    // ones are skipped.
    next += period;
    if (next + period < now)
        next = now;
}

// Hashes two values into one by wrapping 64-bit arithmetic. The arguments are not interchangeable,
// so nested calls keep seed, run and frame number distinct by position.
uint64_t mix(uint64_t a, uint64_t b) {
    uint64_t x = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull);
    x ^= x >> 31;
    return x * 0xBF58476D1CE4E5B9ull;
}

const char* wordOfBit(int sensorBit) {
    return HalvoBase::sensorWord(HalvoBase::camIdOfBit(sensorBit));
}

}  // namespace

uint64_t streamClockMicros() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - kProcessStart)
            .count());
}

Streamer::Streamer(const SensorRigs& rigs, const CalibStore& store, const FlightControls& controls,
                   FaultInjector& faults, const StreamSettings& settings)
    : m_rigs(rigs),
      m_faults(faults),
      m_settings(settings),
      m_flight(rigs, store, controls, settings.timing, settings.tremorScale, settings.seed,
               settings.fps),
      m_maker(rigs, settings.picture, settings.look) {}

Streamer::~Streamer() {
    stop();
}

void Streamer::start() {
    if (!m_thread.joinable())
        m_thread = std::thread(&Streamer::run, this);
}

void Streamer::stop() {
    {
        // Set under the mutex so the stream thread cannot miss it between testing its wait
        // condition and going to sleep.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // The check lets the destructor call stop() again after an explicit stop, or without any
    // start().
    if (m_thread.joinable())
        m_thread.join();
}

void Streamer::attach(std::shared_ptr<Link> link) {
    {
        std::lock_guard lock(m_mutex);
        // Replaces the whole set, which clears the image stream and all telemetry. The run and
        // version counters carry over: if they restarted, the stream thread could take a new
        // client's state for the one it already handled.
        m_subs = Subscriptions{std::move(link), 0, 1, m_subs.visionRun, {}, m_subs.version + 1};
    }
    m_wake.notify_all();
}

void Streamer::detach() {
    attach(nullptr);
}

bool Streamer::startVision(int sensorBit, uint32_t parts) {
    if (HalvoBase::camIdOfBit(sensorBit) < 0)
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_subs.sensorBit = sensorBit;
        // Unknown bits are dropped: 6 stays 6 (parts 2 and 4), while 8 masks to 0 and becomes part
        // 1.
        m_subs.parts = (parts & 7u) != 0 ? parts & 7u : 1u;
        // Raised even when the sensor is unchanged, which is how run() tells a restart from a
        // stream that simply continues.
        ++m_subs.visionRun;
        ++m_subs.version;
    }
    m_wake.notify_all();
    return true;
}

void Streamer::stopVision() {
    {
        std::lock_guard lock(m_mutex);
        m_subs.sensorBit = 0;
        ++m_subs.version;
    }
    m_wake.notify_all();
}

void Streamer::setTelemetry(int kind, bool on) {
    if (kind < 0 || kind >= kTelemetryKinds)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_subs.telemetry[kind] = on;
        ++m_subs.version;
    }
    m_wake.notify_all();
}

bool Streamer::subscribed() {
    std::lock_guard lock(m_mutex);
    return m_subs.sensorBit != 0 || std::find(m_subs.telemetry.begin(), m_subs.telemetry.end(),
                                              true) != m_subs.telemetry.end();
}

void Streamer::run() {
    const auto framePeriod = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / m_settings.fps));
    Clock::time_point nextFrame{};
    std::array<Clock::time_point, kTelemetryKinds> nextRecord{};
    // What the thread is sending now, compared on each pass with what the snapshot asks for.
    int streamingBit = 0;  // the image stream being sent, 0 for none
    uint64_t streamingRun = 0;
    std::shared_ptr<Link> streamingLink;
    std::array<bool, kTelemetryKinds> telemetryOn{};
    const auto endStream = [&] {
        if (streamingBit != 0) {
            simLog().info("stream of the {} pair ended: {} frames sent", wordOfBit(streamingBit),
                          m_framesSent);
        }
        streamingBit = 0;
    };

    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // The copy also holds a reference to the link, so the link outlives this pass even if
        // detach() runs meanwhile. Rendering and sending then happen unlocked, and callers never
        // wait for a frame.
        const Subscriptions subs = m_subs;
        lock.unlock();
        const bool linkUp = subs.link && subs.link->up();
        const int wantedBit = linkUp ? subs.sensorBit : 0;
        // A different sensor, run or client ends the old stream. endStream() must come first,
        // because it logs the frame count that is reset just below.
        if (wantedBit != streamingBit || subs.visionRun != streamingRun ||
            subs.link != streamingLink) {
            endStream();
            if (wantedBit != 0) {
                m_flight.restart();
                m_framesSent = 0;
                m_frameFailureLogged = false;
                nextFrame = Clock::now();
            }
            streamingBit = wantedBit;
            streamingRun = subs.visionRun;
            streamingLink = subs.link;
        }
        for (int k = 0; k < kTelemetryKinds; ++k) {
            // A kind just switched on sends its first record at once, not one period later.
            if (subs.telemetry[k] && !telemetryOn[k])
                nextRecord[k] = Clock::now();
            // A rate of 0 keeps the kind off, which also keeps the division by the rate below from
            // seeing zero.
            telemetryOn[k] = linkUp && subs.telemetry[k] && m_settings.rates.hz[k] > 0;
        }

        if (streamingBit != 0 && Clock::now() >= nextFrame) {
            sendFrame(subs);
            advance(nextFrame, framePeriod, Clock::now());
        }
        // The one-second cap makes an idle thread look at the link again, since a link going down
        // does not change the version.
        auto deadline = Clock::now() + std::chrono::seconds(1);
        if (streamingBit != 0)
            deadline = std::min(deadline, nextFrame);
        for (int k = 0; k < kTelemetryKinds; ++k) {
            if (!telemetryOn[k])
                continue;
            if (Clock::now() >= nextRecord[k]) {
                sendTelemetry(subs, k);
                advance(nextRecord[k],
                        std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(1.0 / m_settings.rates.hz[k])),
                        Clock::now());
            }
            deadline = std::min(deadline, nextRecord[k]);
        }

        lock.lock();
        // Comparing with the snapshot's version catches a change made while the mutex was free:
        // the wait then returns at once.
        m_wake.wait_until(lock, deadline,
                          [&] { return m_stopping || m_subs.version != subs.version; });
    }
    lock.unlock();
    endStream();
}

void Streamer::sendFrame(const Subscriptions& subs) {
    const int camId = HalvoBase::camIdOfBit(subs.sensorBit);
    // Taken before planning and rendering, and shared by all parts of the frame.
    const uint64_t stamp = streamClockMicros();
    const uint64_t number = m_framesSent + 1;
    FramePlan plan;
    const bool planned = m_flight.next(camId, plan);
    FrameConditions conditions;
    if (planned) {
        // Pixels times cm per pixel gives the board's physical size: 1000 px at 0.05 cm is 50 cm.
        const cv::Size boardPx = plan.board->boardImage().size();
        const double cm = plan.board->cmPerScreenPixel();
        conditions = conditionsOf(m_settings.conditions, plan.truth, boardPx.width * cm,
                                  boardPx.height * cm, m_rigs[camId].factory.M1[0]);
    }
    // The order matters: the plan is used only if planning succeeded. The noise seed depends on
    // settings, run and frame number, so it differs between frames yet repeats for the same three
    // values.
    if (!planned ||
        !m_maker.make(camId, plan.board, plan.cam1,
                      mix(m_settings.seed, mix(subs.visionRun, number)), m_picture, conditions)) {
        // Logged once per image subscription; run() clears the flag for the next one, and the
        // frame is tried again each period.
        if (!m_frameFailureLogged)
            simLog().error("cannot render the {} pair's frames (board or rig unusable)",
                           HalvoBase::sensorWord(camId));
        m_frameFailureLogged = true;
        return;
    }
    m_lastTruth = plan.truth;

    HalvoWire::MessageHeader header;
    header.command = HalvoWire::CmdVision;
    header.sensor = static_cast<uint32_t>(subs.sensorBit);
    header.stamp = stamp;
    header.extra = number;  // the frame's number in this subscription, from 1
    Link& link = *subs.link;
    // One header serves all parts with only the selector changing, so stamp and number tie them
    // together. Parts = 5 sends selector 1, then 4. A failed send abandons the frame uncounted.
    if (subs.parts & 1u) {
        header.selector = 1;
        if (!link.send(header, m_picture.data(), m_picture.size()))
            return;
    }
    if (subs.parts & 2u) {
        const cv::Mat& pair = m_maker.pair();  // continuous: the renderer allocates it whole
        header.selector = 2;
        if (!link.send(header, pair.data, pair.total() * pair.elemSize()))
            return;
    }
    if (subs.parts & 4u) {
        header.selector = 4;
        if (!link.send(header, reinterpret_cast<const uint8_t*>(&plan.truth), sizeof plan.truth))
            return;
    }
    ++m_framesSent;
    // Asked once per frame, after all its requested parts have gone out.
    if (m_faults.frameSentDropsLink()) {
        simLog().info("fault: dropping the link after frame {}", m_framesSent);
        link.drop();
    }
}

void Streamer::sendTelemetry(const Subscriptions& subs, int kind) {
    // Uses the pose of the last rendered frame, or the default value before the first one, so
    // telemetry works without an image stream.
    const std::vector<uint8_t> record = telemetryRecord(kind, streamClockMicros(), m_lastTruth);
    HalvoWire::MessageHeader header;
    header.command = HalvoWire::telemetryCommand(kind);
    subs.link->send(header, record.data(), record.size());
}

}  // namespace ocusim
