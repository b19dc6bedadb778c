// The offline driver's preview windows, on the program's own Qt 6.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "halvocalib/enginepreview.h"

class QGuiApplication;

namespace testoff {

class PreviewRaster;

// Opens its windows only where a desktop session is there to show them. The application object
// is made with the first window, so that a run without windows never starts Qt. A display that
// cannot be reached falls back to the offscreen platform, which no key reaches: there a wait
// for a key does not wait. To be used on the thread that made it, as Qt's windows must be.
class QtPreview final : public EnginePreview {
  public:
    QtPreview();
    ~QtPreview() override;
    QtPreview(const QtPreview&) = delete;
    QtPreview& operator=(const QtPreview&) = delete;

    bool open(const std::string& name) override;
    void show(const std::string& name, const cv::Mat& image, int waitMs) override;
    void close(const std::string& name) override;

  private:
    bool startApplication();

    int argc_ = 1;
    char programName_[8] = "TestOff";
    char* argv_[2] = {programName_, nullptr};
    std::unique_ptr<QGuiApplication> application_;  // before the windows: they go first
    bool keysReachUs_ = false;
    std::map<std::string, std::unique_ptr<PreviewRaster>> windows_;
};

}  // namespace testoff
