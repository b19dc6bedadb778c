#include "enginefiles.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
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

bool displayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

PreviewWindow::PreviewWindow(std::string name, bool wanted) : name_(std::move(name)) {
    if (!wanted || !displayAvailable())
        return;
    try {
        cv::namedWindow(name_, cv::WINDOW_NORMAL);
        open_ = true;
    } catch (const cv::Exception&) {
        open_ = false;  // a display that cannot be used: carry on without the preview
    }
}

PreviewWindow::~PreviewWindow() {
    if (!open_)
        return;
    try {
        cv::destroyWindow(name_);
    } catch (const cv::Exception&) {
    }
}

void PreviewWindow::show(const cv::Mat& image, int waitMs) {
    if (!open_)
        return;
    try {
        cv::imshow(name_, image);
        cv::waitKey(waitMs);
    } catch (const cv::Exception&) {
        open_ = false;
    }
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
