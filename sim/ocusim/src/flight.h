// Where the pair is, frame by frame: under the autopilot, or where the control channel put it.
//
// FlightControls are the settings the control channel changes (thread-safe, one lock). Flight
// turns them into camera 1's pose for each frame; it belongs to the stream thread alone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "autopilot.h"
#include "board_model.h"
#include "calib_store.h"
#include "ocusim/frame_truth.h"
#include "ocusim_rigs/sensor_rigs.h"
#include "sim_render/rig_pose.h"

namespace ocusim {

class FlightControls {
  public:
    struct Snapshot {
        BoardSpec board;
        bool autopilot = true;
        std::optional<sim::CameraPose> manualMean;  // the pair's mean pose, when one was set
        uint64_t boardVersion = 0;
        uint64_t pilotVersion = 0;  // changes with every autopilot switch or manual pose
    };

    FlightControls(const BoardSpec& board, bool autopilot);

    void setBoard(const BoardSpec& board);
    // Also switches the autopilot off.
    void setManualPose(const sim::CameraPose& mean);
    // Switching on forgets the manual pose; switching off keeps the pair where it is.
    void setAutopilot(bool on);

    Snapshot snapshot() const;

  private:
    mutable std::mutex m_mutex;  // guards m_state
    Snapshot m_state;
};

struct FramePlan {
    sim::CameraPose cam1;
    FrameTruth truth{};
    std::shared_ptr<const BoardModel> board;
};

class Flight {
  public:
    Flight(const SensorRigs& rigs, const CalibStore& store, const FlightControls& controls,
           AutopilotTiming timing, double tremorScale, uint64_t seed, double fps);

    // A new subscription: the tool starts a run, so the tour starts from its beginning.
    void restart();

    // The pose of the next frame of `camId`'s pair; false when the board cannot be set up.
    bool next(int camId, FramePlan& plan);

  private:
    bool ensureBoard(int camId, const FlightControls::Snapshot& controls);
    void startTour(int camId);

    const SensorRigs& m_rigs;
    const CalibStore& m_store;
    const FlightControls& m_controls;
    AutopilotTiming m_timing;
    Tremor m_tremor;
    double m_fps;

    int m_camId = -1;
    uint64_t m_boardVersion = 0;
    uint64_t m_pilotVersion = 0;
    std::shared_ptr<const BoardModel> m_board;
    std::optional<Autopilot> m_autopilot;
    uint64_t m_frame = 0;  // frames flown since the tour started
    std::optional<sim::CameraPose> m_lastMean;
};

}  // namespace ocusim
