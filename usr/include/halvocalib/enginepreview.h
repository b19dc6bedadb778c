// The preview windows of the offline steps. The engine opens no window of its own, so that a
// program that links it loads no window toolkit for it: a program that wants to watch the steps
// installs a preview before it runs them; without one the steps only write their files.
#pragma once

#include <opencv2/core.hpp>

#include <string>

class EnginePreview {
  public:
    virtual ~EnginePreview() = default;

    // Opens the window `name`; false when it cannot be shown, and then nothing is shown in it.
    virtual bool open(const std::string& name) = 0;

    // Shows `image` in the window `name` and waits up to `waitMs` for a key (0: until a key).
    virtual void show(const std::string& name, const cv::Mat& image, int waitMs) = 0;

    virtual void close(const std::string& name) = 0;
};

// Installs the preview that the offline steps use from now on (nullptr: none). The preview is
// not owned; it must outlive every offline step started while it is installed, which call it on
// the thread that runs them and expect no exception from it.
void installEnginePreview(EnginePreview* preview);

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
