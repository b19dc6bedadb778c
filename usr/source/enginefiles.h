// The engine's own helpers of its offline steps, beside the public ones it shares with an offline
// driver (halvocalib/offlinefiles.h, halvocalib/enginepreview.h).
#pragma once

#include <opencv2/core.hpp>

#include <string>

#include "halvocalib/enginepreview.h"
#include "halvocalib/offlinefiles.h"

// The message of a vision-library error on one line, for a log line.
std::string errorText(const cv::Exception& error);
