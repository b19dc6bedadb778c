// Diagnostics of the link: fixed one-line texts for a developer, never for the user, written
// through debugTrace.
#pragma once

#include <functional>
#include <string_view>

#include "debugtrace/debugtrace.h"

// Where a component sends its trace lines; tests collect them instead.
using TraceSink = std::function<void(std::string_view)>;
