// The picture and folder helpers of the engine's offline steps, which its rectification uses and
// an offline driver over a folder of stored pairs uses the same way.
#pragma once

#include <opencv2/core.hpp>

#include <string>

// Writes `image` to `path` (the extension picks the format); false when it could not be written.
bool writeImage(const std::string& path, const cv::Mat& image);

// Reads an 8-bit 3-channel image; empty when the file is missing, cannot be decoded, or its
// header declares a picture wider or higher than kMaxImageSide (which is then not decoded at
// all). `refusal`, when given, says which.
cv::Mat readColourImage(const std::string& path, std::string* refusal = nullptr);

// Creates `folder` with its missing parents; true when it exists afterwards.
bool makeFolder(const std::string& folder);

// The last component of a "/"-separated path.
std::string fileNameOf(const std::string& path);
