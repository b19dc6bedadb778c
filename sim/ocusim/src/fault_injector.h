// Faults on demand, and the values message 100 reports. A fault is armed by a text, the same
// from the command line (--fault FAULT) and the control channel (fault FAULT):
//
//   ignore CODE [N]       the next N requests with message code CODE get no reply and no effect
//   delay CODE MS [N]     the next N replies to CODE go out MS milliseconds late
//   swap-tables [N]       the next N remap replies carry camera 2's table first
//   flip-byte CODE [N]    the next N replies to CODE (101, 102 or 103) have their middle byte
//                         inverted
//   drop-after FRAMES     the link drops once FRAMES more image frames have been sent
//   garbage [N]           junk bytes go out before each of the next N messages
//   cut [N]               the next N messages go out in pieces that split the magic, the header
//                         and the body
//   firmware-version V    the values of message 100 (decimal or 0x hex)
//   battery PERCENT
//   fault-mask MASK
//   clear                 disarms every fault (the values of message 100 stay)
//
// N defaults to 1. Thread-safe: one lock guards all state, so the control channel arms faults
// while the session and the stream thread consume them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ocusim {

// The words of a fault text or a control-channel line, which share one syntax: words separated
// by white space.
std::vector<std::string> wordsOf(const std::string& text);

struct FirmwareValues {
    uint32_t version = 0x00020800;
    int32_t batteryPercent = 87;
    uint32_t faultMask = 0;
};

class FaultInjector {
  public:
    // Parses and arms one fault; false with the reason in `error` (nothing changes then).
    bool apply(const std::string& text, std::string& error);

    // Each of these consumes one armed occurrence when it answers yes.
    bool takeIgnore(uint32_t code);
    int takeDelayMs(uint32_t code);  // 0: no delay
    bool takeSwapTables();
    bool takeFlipByte(uint32_t code);
    bool takeGarbage();
    bool takeCut();
    // Counts one frame sent; true once the armed number of frames has gone out (then disarmed).
    bool frameSentDropsLink();

    FirmwareValues firmware() const;

    // One line listing what is armed, for the control channel.
    std::string describe() const;

  private:
    struct Delay {
        int ms = 0;
        int count = 0;
    };
    static bool takeCount(std::map<uint32_t, int>& counts, uint32_t code);
    static bool takeOne(int& armed);

    mutable std::mutex m_mutex;  // guards everything below
    std::map<uint32_t, int> m_ignore;
    std::map<uint32_t, Delay> m_delay;
    std::map<uint32_t, int> m_flip;
    int m_swapTables = 0;
    int m_garbage = 0;
    int m_cut = 0;
    int64_t m_dropAfterFrames = -1;  // -1: not armed
    FirmwareValues m_firmware;
};

}  // namespace ocusim
