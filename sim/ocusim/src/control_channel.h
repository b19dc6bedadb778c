// The control channel: one command per line on standard input, one reply line ("ok ..." or
// "error: ...") on standard output for each. Commands:
//
//   board SIDE GAP [SIDEPX GAPPX]   the board's marker side and gap in cm as the tool believes
//                                   them, and optionally in screen pixels as it draws them
//   pose X Y Z ROLL PITCH YAW       puts the pair's mean pose (board-centred cm, degrees as the
//                                   engine reports them) there; the autopilot goes off
//   look X Y Z FX FY ROLL           the same from a position, the board spot the pair looks at
//                                   and the roll about that axis
//   autopilot on|off
//   fault FAULT                      arms a fault (see FaultInjector); "fault" alone lists them
//   quit                            ends ocusim
//
// A reader thread owned here serves it; stop() ends and joins it. End of input only ends the
// reader: ocusim goes on.
#pragma once

#include <string>
#include <thread>

#include "fault_injector.h"
#include "flight.h"

namespace ocusim {

class ControlChannel {
  public:
    ControlChannel(FlightControls& controls, FaultInjector& faults);
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // Reads commands from `fd` (standard input) on the reader thread; false when the thread's
    // wake-up pipe cannot be made.
    bool start(int fd);
    void stop();

    // Carries out one command line; returns its reply line (without the line feed), empty for
    // a blank line.
    std::string execute(const std::string& line);

  private:
    void readLoop(int fd);

    FlightControls& m_controls;
    FaultInjector& m_faults;
    int m_wake[2] = {-1, -1};  // written by stop(), read by the reader's poll
    std::thread m_reader;
};

}  // namespace ocusim
