/*
 * Works out camera 1's pose for each frame and the truth data that goes with it. The
 * FlightControls setters change one locked state and raise its version numbers. next() copies that
 * state once per frame and compares the versions with those it last saw, to know when to rebuild
 * the board or abandon the tour. The mean pose comes from the autopilot, a manual pose or the
 * previous frame, and camera 1's pose is derived from it.
 */
#include "flight.h"

#include <cstring>

#include "pair_pose.h"
#include "sim_log.h"

namespace ocusim {

FlightControls::FlightControls(const BoardSpec& board, bool autopilot) {
    m_state.board = board;
    m_state.autopilot = autopilot;
}

void FlightControls::setBoard(const BoardSpec& board) {
    std::lock_guard lock(m_mutex);
    m_state.board = board;
    // Raised under the same lock as the board change, so a snapshot cannot pair a new board with
    // the old version.
    ++m_state.boardVersion;
}

void FlightControls::setManualPose(const sim::CameraPose& mean) {
    std::lock_guard lock(m_mutex);
    m_state.manualMean = mean;
    m_state.autopilot = false;
    ++m_state.pilotVersion;
}

void FlightControls::setAutopilot(bool on) {
    std::lock_guard lock(m_mutex);
    m_state.autopilot = on;
    if (on)
        m_state.manualMean.reset();
    // Raised even when the switch was already in that position, so switching on again makes next()
    // start the tour afresh.
    ++m_state.pilotVersion;
}

FlightControls::Snapshot FlightControls::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

Flight::Flight(const SensorRigs& rigs, const CalibStore& store, const FlightControls& controls,
               AutopilotTiming timing, double tremorScale, uint64_t seed, double fps)
    : m_rigs(rigs),
      m_store(store),
      m_controls(controls),
      m_timing(timing),
      m_tremor(seed, tremorScale),
      m_fps(fps > 0 ? fps : 30) {}

// Only drops the tour; next() builds a new one when the autopilot is on. m_lastMean stays, so that
// tour sets out from where the pair is.
void Flight::restart() {
    m_autopilot.reset();
}

bool Flight::ensureBoard(int camId, const FlightControls::Snapshot& controls) {
    if (m_board && camId == m_camId && controls.boardVersion == m_boardVersion)
        return true;
    // On failure m_board is left null, so the next frame tries again. The camera and version are
    // recorded only after success.
    m_board = BoardModel::create(camId, m_store.set1Record(camId), controls.board);
    if (!m_board)
        return false;
    m_camId = camId;
    m_boardVersion = controls.boardVersion;
    m_autopilot.reset();  // new targets
    return true;
}

void Flight::startTour(int camId) {
    const double roll = expectedRollDeg(camId);
    Waypoint start = restingWaypoint(m_board->poses(), roll);
    // The tour leads off from the last pose flown, which avoids a jump. The resting waypoint
    // serves when there is no such pose or no view can be derived from it.
    if (m_lastMean) {
        if (const auto view = sim::viewOfPose(*m_lastMean))
            start = {view->position_board_cm, view->focus_board_cm, view->roll_deg};
    }
    m_autopilot.emplace(m_board->poses(), roll, m_timing, start);
    m_frame = 0;
    simLog().info("autopilot: flying the {} pair through {} target poses",
                  HalvoBase::sensorWord(camId), m_board->poses().size());
}

bool Flight::next(int camId, FramePlan& plan) {
    const FlightControls::Snapshot controls = m_controls.snapshot();
    if (!ensureBoard(camId, controls))
        return false;
    if (controls.pilotVersion != m_pilotVersion) {
        m_pilotVersion = controls.pilotVersion;
        m_autopilot.reset();
    }
    const double roll = expectedRollDeg(camId);
    const Waypoint rest = restingWaypoint(m_board->poses(), roll);
    const sim::CameraPose resting = *sim::poseLookingAt(rest.position, rest.focus, rest.roll);
    plan.truth = FrameTruth{};
    plan.truth.sensorBit = HalvoBase::sensorBit(camId);
    plan.truth.target = -1;
    sim::CameraPose mean;
    if (controls.autopilot) {
        if (!m_autopilot)
            startTour(camId);
        const AutopilotStep step = m_autopilot->at(m_frame);
        const Waypoint& w = step.waypoint;
        mean = sim::poseLookingAt(w.position, w.focus, w.roll).value_or(resting);
        cv::Vec3d wobble_deg, shift_cm;
        // The tremor takes seconds since the tour started: frame 15 at 30 fps is 0.5 s. Manual
        // poses get no tremor.
        m_tremor.at(static_cast<double>(m_frame) / m_fps, wobble_deg, shift_cm);
        mean = perturbed(mean, wobble_deg, shift_cm);
        plan.truth.target = step.target;
        plan.truth.holding = step.holding ? 1 : 0;
        plan.truth.tour = step.tour;
        ++m_frame;
    } else if (controls.manualMean) {
        mean = *controls.manualMean;
    } else {
        // With the autopilot off and no manual pose, the pair holds its last mean, including the
        // tremor it had in that frame.
        mean = m_lastMean.value_or(resting);
    }
    m_lastMean = mean;

    const sim::StereoExtrinsics& truth = m_rigs[camId].truth;
    plan.cam1 = sim::cam1ForMeanPose(mean, truth);
    plan.board = m_board;
    // The reported mean is recomputed from the two camera poses and not copied from `mean`, so it
    // describes the cameras as placed. Without a view its fields keep their initial values.
    const sim::CameraPose flown = sim::engineMeanPose(plan.cam1, sim::cam2PoseOf(plan.cam1, truth));
    if (const auto view = sim::viewOfPose(flown)) {
        for (int i = 0; i < 3; ++i) {
            plan.truth.meanPosition[i] = view->position_board_cm[i];
            plan.truth.meanEuler[i] = view->euler_deg[i];
        }
        plan.truth.meanFocus[0] = view->focus_board_cm[0];
        plan.truth.meanFocus[1] = view->focus_board_cm[1];
    }
    for (int i = 0; i < 3; ++i)
        plan.truth.cam1Position[i] = plan.cam1.position_board_cm[i];
    std::memcpy(plan.truth.cam1Rotation, plan.cam1.R_board_cam.val, sizeof plan.truth.cam1Rotation);
    return true;
}

}  // namespace ocusim
