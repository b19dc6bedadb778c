#include "enginefiles.h"

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <filesystem>
#include <system_error>

bool writeImage(const std::string& path, const cv::Mat& image) {
    try {
        return cv::imwrite(path, image);
    } catch (const cv::Exception&) {
        return false;
    }
}

cv::Mat readColourImage(const std::string& path) {
    try {
        return cv::imread(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return cv::Mat();
    }
}

bool makeFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// Installed once before the steps run, read by each step's window.
std::atomic<EnginePreview*> installedPreview{nullptr};

}  // namespace

void installEnginePreview(EnginePreview* preview) {
    installedPreview.store(preview);
}

PreviewWindow::PreviewWindow(std::string name, bool wanted) : name_(std::move(name)) {
    if (!wanted)
        return;
    EnginePreview* preview = installedPreview.load();
    if (preview && preview->open(name_))
        preview_ = preview;
}

PreviewWindow::~PreviewWindow() {
    if (preview_)
        preview_->close(name_);
}

void PreviewWindow::show(const cv::Mat& image, int waitMs) {
    if (preview_)
        preview_->show(name_, image, waitMs);
}

std::string errorText(const cv::Exception& error) {
    std::string text = error.what();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char& c : text) {
        if (c == '\n')
            c = ' ';
    }
    return text;
}
