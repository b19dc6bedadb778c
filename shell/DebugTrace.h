// Diagnostic lines: one line each to the spdlog logger "trace" on standard error when
// OCUTOOL_TRACE=1, dropped otherwise. The client library writes to the same logger.
#pragma once

#include <string_view>

void debugTrace(std::string_view line);
