// Text that came from a file, a database or a peer, made safe to print on one line: printable
// ASCII stays, a backslash is doubled, and every other byte (control characters, escape
// sequences, bytes above 0x7e) is shown as \xNN instead of being sent. A terminal that receives
// it can neither be steered nor shown a line break that was not the printer's.
#pragma once

#include <string>
#include <string_view>

inline std::string shownText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            shown += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7f) {
            shown += c;
        } else {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xf];
        }
    }
    return shown;
}
