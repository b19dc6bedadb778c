/*
 * Reads text commands on a thread of its own and applies them to the flight controls and the fault
 * injector. readLoop waits on the input and a wake pipe at once, cuts the bytes into lines and
 * hands each to execute, whose reply goes to stdout. stop writes to the pipe to end that wait,
 * then joins the thread.
 */
#include "control_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pair_pose.h"
#include "sim_log.h"
#include "stop_signal.h"

namespace ocusim {

namespace {

// The caller has checked that words holds from + count entries. On failure out may be partly
// filled, so it is only good after true.
bool parseDoubles(const std::vector<std::string>& words, size_t from, size_t count,
                  std::vector<double>& out) {
    out.clear();
    for (size_t i = from; i < from + count; ++i) {
        char* end = nullptr;
        const double v = std::strtod(words[i].c_str(), &end);
        // The whole word must be a number, so "3cm" fails; strtod also accepts "inf" and "nan",
        // which the second test refuses.
        if (*end != '\0' || !std::isfinite(v))
            return false;
        out.push_back(v);
    }
    return true;
}

bool parsePixels(const std::string& word, int& out) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old value would look like a
    // failure.
    errno = 0;
    const long v = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || errno != 0 || v < 0 || v > 2000)
        return false;
    out = static_cast<int>(v);
    return true;
}

std::string boardReply(const BoardSpec& b) {
    return fmt::format("ok board {} cm / {} cm, {} px / {} px", b.markerCm, b.gapCm, b.markerPx,
                       b.gapPx);
}

}  // namespace

ControlChannel::ControlChannel(FlightControls& controls, FaultInjector& faults)
    : m_controls(controls), m_faults(faults) {}

ControlChannel::~ControlChannel() {
    // The reader must have ended before the pipe it polls is closed.
    stop();
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool ControlChannel::start(int fd) {
    if (m_reader.joinable())
        return true;
    if (m_wake[0] < 0 && ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    m_reader = std::thread(&ControlChannel::readLoop, this, fd);
    return true;
}

void ControlChannel::stop() {
    if (!m_reader.joinable())
        return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &byte, 1);
    m_reader.join();
}

void ControlChannel::readLoop(int fd) {
    std::string pending;
    char chunk[4096];
    for (;;) {
        // No timeout: the thread sleeps until there is input or stop writes its byte.
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the input, so a stop wins over commands still waiting.
        if (fds[1].revents != 0)
            return;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            simLog().info("control channel: end of input");
            return;
        }
        // A read may end inside a line or bring several; the unfinished rest stays in pending
        // until its newline arrives.
        pending.append(chunk, static_cast<size_t>(n));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            const std::string answer = execute(line);
            if (!answer.empty()) {
                std::printf("%s\n", answer.c_str());
                // Stdout is block-buffered when it is a pipe, so without the flush a controlling
                // program would wait for its reply.
                std::fflush(stdout);
            }
        }
    }
}

std::string ControlChannel::execute(const std::string& line) {
    const std::vector<std::string> w = wordsOf(line);
    if (w.empty())
        return {};
    const std::string& command = w[0];
    std::vector<double> v;
    std::string reply;
    // The branches test the word count too, and pose and look also parse their numbers in the
    // condition, so a malformed line falls through to the last branch.
    if (command == "board" && (w.size() == 3 || w.size() == 5)) {
        // Starts from the current board, so the short form keeps the pixel sizes.
        BoardSpec board = m_controls.snapshot().board;
        if (!parseDoubles(w, 1, 2, v)) {
            reply = "error: usage: board SIDE GAP [SIDEPX GAPPX]";
        } else {
            board.markerCm = static_cast<float>(v[0]);
            board.gapCm = static_cast<float>(v[1]);
            if (w.size() == 5 &&
                (!parsePixels(w[3], board.markerPx) || !parsePixels(w[4], board.gapPx)))
                board.markerPx = 0;  // invalid: refused below
            if (!board.valid()) {
                reply = "error: board sizes must be positive (gap may be 0), pixels up to 2000";
            } else {
                m_controls.setBoard(board);
                reply = boardReply(board);
            }
        }
    } else if (command == "pose" && w.size() == 7 && parseDoubles(w, 1, 6, v)) {
        if (v[2] == 0) {
            reply = "error: the pair cannot sit in the screen's plane (Z 0)";
        } else {
            sim::CameraPose mean;
            mean.position_board_cm = {v[0], v[1], v[2]};
            // The angles are reordered: for "pose 0 0 -50 10 2 3" the call gets {2, 3, 10}.
            mean.R_board_cam = sim::rotationOfEuler({v[4], v[5], v[3]});
            m_controls.setManualPose(mean);
            reply = "ok pose, autopilot off";
        }
    } else if (command == "look" && w.size() == 7 && parseDoubles(w, 1, 6, v)) {
        // Comes back empty when no pose can be formed, so Z needs no test of its own here.
        const auto mean = sim::poseLookingAt({v[0], v[1], v[2]}, {v[3], v[4]}, v[5]);
        if (!mean) {
            reply = "error: the pair cannot sit in the screen's plane (Z 0)";
        } else {
            m_controls.setManualPose(*mean);
            reply = "ok look, autopilot off";
        }
    } else if (command == "autopilot" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
        m_controls.setAutopilot(w[1] == "on");
        reply = "ok autopilot " + w[1];
    } else if (command == "fault" && w.size() == 1) {
        reply = "ok " + m_faults.describe();
    } else if (command == "fault") {
        std::string error;
        // Taken from the raw line, not the words, so the spacing survives; the text keeps its
        // leading blank, which is why the reply adds none after "fault".
        const std::string text = line.substr(line.find("fault") + 5);
        reply = m_faults.apply(text, error) ? "ok fault" + text : "error: " + error;
    } else if (command == "quit" && w.size() == 1) {
        StopSignal::raise();
        reply = "ok quit";
    } else {
        reply = "error: unknown command \"" + line +
                "\" (board, pose, look, autopilot, fault, quit; see ocusim --help)";
    }
    simLog().info("control: {} -> {}", line, reply);
    return reply;
}

}  // namespace ocusim
