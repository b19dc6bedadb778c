// The offline calibration driver: a whole calibration of one sensor pair from a folder of stored
// pairs, with the converters' files and the verdict, as the TestOff program and the environment
// check run it. Apart from the engine, so that a program that analyses live frames links neither
// the converters nor the verdict through it.
#pragma once

#include <string>

namespace halvooffline {

// Whole offline run over a folder (or, with argc > 0, from a command line that must hold exactly
// the seven values, see offlinearguments.h). -1 for every failure, a bad argument included;
// otherwise 0, or in benchmark mode (msShow < 0) the milliseconds the analysis took. Throws
// nothing.
int TestOff(int camId, const std::string& calibDir, int pixMarkerSide, int pixMarkerGap,
            float cmMarkerSide, float cmMarkerGap, int msShow, int argc, char** argv);

}  // namespace halvooffline
