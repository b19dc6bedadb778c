/*
 * Turns option text into bounded numbers and lists of parts for the option parsers.
 */
#include "option_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace ocusim {

bool parseNumber(const std::string& text, double low, double high, double& value) {
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    // An empty text needs its own test, since strtod reads nothing and leaves end on the
    // terminator. isfinite refuses "inf" and "nan", which strtod accepts.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(parsed) || parsed < low ||
        parsed > high)
        return false;
    value = parsed;
    return true;
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator))
        parts.push_back(part);
    // getline yields no empty part after a final separator: "a:" would give one part instead of
    // two.
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

}  // namespace ocusim
