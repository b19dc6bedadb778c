// The stream thread: image frames of the subscribed pair at the configured rate, and the
// subscribed telemetry at theirs, to the connected client. Owns the thread; stop() (or the
// destructor) ends and joins it.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "calib_store.h"
#include "fault_injector.h"
#include "flight.h"
#include "frame_maker.h"
#include "line_conditions.h"
#include "link.h"
#include "ocusim_rigs/sensor_rigs.h"
#include "telemetry.h"

namespace ocusim {

struct StreamSettings {
    double fps = 30;
    TelemetryRates rates;
    PictureFormat picture;
    // A little defocus, the lens's fall-off towards the corners, a dark level and sensor noise.
    sim::SensorModel look{0.6, 0.25, 0.95, 4, 1.5, 0};
    AutopilotTiming timing;
    double tremorScale = 1;
    uint64_t seed = 1;
    LineConditions conditions;
};

// Microseconds on the steady clock since the process started: the time stamp of every frame
// and telemetry record.
uint64_t streamClockMicros();

class Streamer {
  public:
    Streamer(const SensorRigs& rigs, const CalibStore& store, const FlightControls& controls,
             FaultInjector& faults, const StreamSettings& settings);
    ~Streamer();
    Streamer(const Streamer&) = delete;
    Streamer& operator=(const Streamer&) = delete;

    void start();
    void stop();

    // The client whose subscriptions follow; detaching ends them all.
    void attach(std::shared_ptr<Link> link);
    void detach();

    // Starts (or restarts: a new run) the image stream of one sensor bit with the parts of
    // `parts` (bits 1, 2, 4; none means part 1); false for anything but one of the six bits.
    bool startVision(int sensorBit, uint32_t parts);
    void stopVision();
    void setTelemetry(int kind, bool on);
    // Whether the client has an image stream or any telemetry running.
    bool subscribed();

  private:
    struct Subscriptions {
        std::shared_ptr<Link> link;
        int sensorBit = 0;  // 0: no image stream
        uint32_t parts = 1;
        uint64_t visionRun = 0;  // counts image subscriptions, so each starts its own flight
        std::array<bool, kTelemetryKinds> telemetry{};
        uint64_t version = 0;  // changes with every change above
    };

    void run();
    void sendFrame(const Subscriptions& subs);
    void sendTelemetry(const Subscriptions& subs, int kind);

    const SensorRigs& m_rigs;
    FaultInjector& m_faults;
    const StreamSettings m_settings;

    std::mutex m_mutex;              // guards m_subs and m_stopping
    std::condition_variable m_wake;  // signalled on every change of them
    Subscriptions m_subs;
    bool m_stopping = false;
    std::thread m_thread;

    // The stream thread's own.
    Flight m_flight;
    FrameMaker m_maker;
    std::vector<uint8_t> m_picture;
    uint64_t m_framesSent = 0;  // of the current image subscription
    bool m_frameFailureLogged = false;
    FrameTruth m_lastTruth{};
};

}  // namespace ocusim
