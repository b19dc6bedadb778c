// Diagnostics of the link: fixed one-line texts for a developer, never for the user. Written to
// standard error through the logger "trace" when OCUTOOL_TRACE=1, dropped otherwise.
#pragma once

#include <functional>
#include <string_view>

void debugTrace(std::string_view line);

// Where a component sends its trace lines; tests collect them instead.
using TraceSink = std::function<void(std::string_view)>;
