// Small file and window helpers shared by the engine's offline steps.
#pragma once

#include <opencv2/core.hpp>

#include <string>

#include "halvocalib/enginepreview.h"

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

// A preview window of the offline steps, shown through the installed preview when there is
// one (and `wanted`); without one every call does nothing. Closed by the destructor.
class PreviewWindow {
  public:
    PreviewWindow(std::string name, bool wanted);
    ~PreviewWindow();
    PreviewWindow(const PreviewWindow&) = delete;
    PreviewWindow& operator=(const PreviewWindow&) = delete;

    // Shows `image` and waits up to `waitMs` for a key (0: until a key).
    void show(const cv::Mat& image, int waitMs);

  private:
    std::string name_;
    EnginePreview* preview_ = nullptr;  // null when the window is not shown
};

// The message of a vision-library error on one line, for a log line.
std::string errorText(const cv::Exception& error);
