/*
 * Turns the two folder macros into strings, each made on its first call.
 */
#include "build_paths.h"

namespace buildpaths {

const std::string& SourceDir() {
    static const std::string dir = OCU_SOURCE_DIR;
    return dir;
}

const std::string& BinaryDir() {
    static const std::string dir = OCU_BINARY_DIR;
    return dir;
}

}  // namespace buildpaths
