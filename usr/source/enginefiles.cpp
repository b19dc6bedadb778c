/*
 * Wraps file and window work so that failures come back as values: a false, an empty image with a
 * reason, or a window that does nothing. Reading an image passes through ever costlier checks,
 * from file size to header to full decoding, and stops at the first that fails. Preview windows
 * share one installed pointer, which each window reads once when constructed, so it must be
 * installed before them.
 */
#include "enginefiles.h"

#include <opencv2/imgcodecs.hpp>

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "imageheader/imageheader.h"

// An extension without an encoder makes imwrite throw rather than return false; both end as false
// here.
bool writeImage(const std::string& path, const cv::Mat& image) {
    try {
        return cv::imwrite(path, image);
    } catch (const cv::Exception&) {
        return false;
    }
}

namespace {

// No picture of at most kMaxImageSide pixels square, even stored raw at four bytes a pixel, needs
// a larger file; a larger one is not read into memory.
constexpr uintmax_t kMaxImageFileBytes = uintmax_t{kMaxImageSide} * kMaxImageSide * 4;

cv::Mat refuse(std::string* refusal, std::string why) {
    if (refusal)
        *refusal = std::move(why);
    return cv::Mat();
}

}  // namespace

cv::Mat readColourImage(const std::string& path, std::string* refusal) {
    std::error_code ec;
    const uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (ec)
        return refuse(refusal, "cannot be read");
    if (bytes > kMaxImageFileBytes)
        return refuse(refusal, fmt::format("a file of {} bytes holds no picture of at most {} x {}",
                                           bytes, kMaxImageSide, kMaxImageSide));
    std::vector<uint8_t> data(static_cast<size_t>(bytes));
    std::ifstream in(path, std::ios::binary);
    // Asking for the full size makes a short read fail, so a file that shrank after it was
    // measured is refused.
    if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(bytes)))
        return refuse(refusal, "cannot be read");
    cv::Size declared;
    if (!headerImageSize(data.data(), data.size(), declared))
        return refuse(refusal, "cannot be decoded (no PNG, JPEG or BMP header)");
    // Tested before decoding because a small compressed file can declare a huge picture, whose
    // pixels would then be allocated.
    if (declared.width > kMaxImageSide || declared.height > kMaxImageSide)
        return refuse(refusal, fmt::format("{} x {} pixels is larger than {} x {}", declared.width,
                                           declared.height, kMaxImageSide, kMaxImageSide));
    try {
        cv::Mat image = cv::imdecode(data, cv::IMREAD_COLOR);
        return image.empty() ? refuse(refusal, "cannot be decoded") : image;
    } catch (const cv::Exception&) {
        return refuse(refusal, "cannot be decoded");
    }
}

bool makeFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The outcome is judged by this test alone, since create_directories also returns false for a
    // folder that already exists.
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
    // Kept only if open succeeded, so show and close never reach a window that was not opened.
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
    // Trimmed before the newlines inside become spaces: "a\nb\n" gives "a b" with no blank at the
    // end.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char& c : text) {
        if (c == '\n')
            c = ' ';
    }
    return text;
}
