/*
 * Collects image frames of one sensor through HalvoClientWin and decodes their pictures.
 * captureFrames sets the address, connects, subscribes and polls, handing the callback a
 * CapturedFrame with its own copies of the parts; decodePair turns such a picture into a BGR
 * matrix.
 */
#include "frame_capture.h"

#include <HalvoClientWin.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstring>
#include <thread>

namespace ocusimtest {

bool captureFrames(const std::string& hostPort, int sensorBit, int timeoutMs,
                   const std::function<bool(CapturedFrame&&)>& keep, int parts) {
    // A static setting, so it has to be in place before the client connects.
    if (!HalvoClientWin::SetAircraftOverride(hostPort))
        return false;
    HalvoClientWin client;
    if (!client.ConvertUSB2NET(5000) || !client.SubscribeRobotVision(10, parts, 2, sensorBit))
        return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < until && client.HasConnected()) {
        HalvoBase::RobotVision v{};
        if (!client.GetRobotVision(sensorBit, &v, 0, 0)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        CapturedFrame frame;
        frame.stamp = static_cast<uint64_t>(v.timestamp);
        frame.number = static_cast<uint64_t>(v.extra);
        if (v.data[0] != nullptr)
            frame.picture.assign(v.data[0], v.data[0] + v.size[0]);
        if (v.data[1] != nullptr)
            frame.raw.assign(v.data[1], v.data[1] + v.size[1]);
        if (v.data[2] != nullptr) {
            // Only a part of exactly the right size counts as truth; any other is copied as far as
            // it fits, with hasTruth left false.
            frame.hasTruth = v.size[2] == sizeof frame.truth;
            std::memcpy(&frame.truth, v.data[2], std::min(sizeof frame.truth, v.size[2]));
        }
        done = !keep(std::move(frame));
    }
    client.SubscribeRobotVision(-1, 1, 2, 0);
    HalvoClientWin::SetAircraftOverride("");
    // Also false when the link drops before `keep` has had enough.
    return done;
}

cv::Mat decodePair(const std::vector<uint8_t>& picture) {
    const cv::Mat grey = cv::imdecode(picture, cv::IMREAD_GRAYSCALE);
    // Bytes that do not decode give an empty matrix, on which cvtColor would throw.
    if (grey.empty())
        return grey;
    cv::Mat pair;
    cv::cvtColor(grey, pair, cv::COLOR_GRAY2BGR);
    return pair;
}

}  // namespace ocusimtest
