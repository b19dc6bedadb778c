// Builds GIF89a files for tests: a four-colour global palette (white, red, green, blue), frames
// with their rectangles, delays and disposal methods, optional extensions in between.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gifwriter {

enum Color : uint8_t { White = 0, Red = 1, Green = 2, Blue = 3 };

struct Frame {
    int left = 0;
    int top = 0;
    int width = 1;
    int height = 1;
    uint8_t color = Red;  // every pixel of the frame
    int delay = -1;       // -1: no graphic control extension
    int disposal = 0;
};

struct Options {
    bool loopExtension = false;  // NETSCAPE2.0 application extension before the frames
    std::string comment;         // comment extension before the frames, when not empty
};

std::vector<uint8_t> Make(int width, int height, const std::vector<Frame>& frames,
                          const Options& options = {});

}  // namespace gifwriter
