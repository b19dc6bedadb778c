// Frames off ocusim's image stream through the link library, with the truth part (part 4)
// ocusim sends when the subscription asks for it.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ocusim/frame_truth.h"

namespace ocusimtest {

struct CapturedFrame {
    uint64_t stamp = 0;
    uint64_t number = 0;           // the frame's `extra`: its number in the subscription
    std::vector<uint8_t> picture;  // part 1 as received
    std::vector<uint8_t> raw;      // part 2
    bool hasTruth = false;
    ocusim::FrameTruth truth{};  // part 4
};

// Subscribes `sensorBit` with the required `parts` (1 and 4 unless said otherwise) and hands
// each complete frame to `keep` until it returns false or `timeoutMs` pass; then stops the
// stream. False when no link could be had or the time ran out.
bool captureFrames(const std::string& hostPort, int sensorBit, int timeoutMs,
                   const std::function<bool(CapturedFrame&&)>& keep, int parts = 5);

// The picture (image part 1) decoded as the tool decodes it (grey), then as the engine takes it
// (BGR).
cv::Mat decodePair(const std::vector<uint8_t>& picture);

}  // namespace ocusimtest
