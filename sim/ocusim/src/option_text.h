// The words of ocusim's command line and option values, read one way everywhere.
#pragma once

#include <string>
#include <vector>

namespace ocusim {

// `text` whole as a finite number from `low` to `high`; false, and `value` untouched, otherwise
// (empty, trailing characters, out of range, beyond a double).
bool parseNumber(const std::string& text, double low, double high, double& value);

// The parts of `text` between `separator`s, an empty one where two stand together or one ends the
// text; none for an empty text.
std::vector<std::string> splitAt(const std::string& text, char separator);

}  // namespace ocusim
