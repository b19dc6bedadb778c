// ocuctl fleet-report OUT.html: the fleet page from the history, drawn by ocureport; the
// stations whose screens are biased and the sensors that drifted are also said on standard
// error, so that a line's scripts see them without opening the page.
#pragma once

#include <string>
#include <vector>

#include "ocuarchive/ArchiveSettings.h"

namespace ocuctl {

struct FleetArgs {
    std::string page;  // OUT.html; its data goes beside it as OUT.json
};
bool ParseFleetArgs(const std::vector<std::string>& args, FleetArgs& out, std::string& error);

// False with the reason when the history cannot be read or the page cannot be drawn.
bool FleetReport(const ocuarchive::ArchiveSettings& settings, const FleetArgs& args,
                 std::string& error);

}  // namespace ocuctl
