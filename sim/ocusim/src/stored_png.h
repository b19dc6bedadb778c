// An 8-bit grey picture as a PNG file whose pixels are stored, not compressed. Any PNG decoder
// reads it; writing it costs little more than a copy and two checksums, where the general encoder
// spends several milliseconds per frame choosing row filters even at compression level 0.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace ocusim {

// `grey`: CV_8UC1, not empty. false (nothing written) otherwise.
bool encodeStoredPng(const cv::Mat& grey, std::vector<uint8_t>& out);

}  // namespace ocusim
