// The pixel size a picture file declares in its header, read before anything is decoded, so that
// a small file that claims a huge picture never gets the memory it asks for.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

// The largest side, in pixels, of a picture or a rectified image the engine makes or decodes.
// Every sensor the system knows is far smaller (640 x 400); the margin leaves room for larger
// ones without letting a damaged or hostile file claim gigabytes.
constexpr int kMaxImageSide = 4096;

// The width and height a PNG (IHDR), JPEG (start of frame) or BMP header declares. False for
// any other format, a damaged header, or a side of zero.
bool headerImageSize(const uint8_t* data, size_t size, cv::Size& pixels);
