// The house colours that the pictures of the windows and the guide video share.
#pragma once

#include <QColor>

namespace tools {

inline const QColor kBrandBlue(0x00, 0x7A, 0xFF);
inline const QColor kBrandGreen(0x2E, 0xB8, 0x5C);

}  // namespace tools
