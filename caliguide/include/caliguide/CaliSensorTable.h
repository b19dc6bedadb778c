// What the calibration dialog shows and expects per sensor pair, keyed by the sensor bit
// (camMask): text ids of the title, the stage-1 help, the "point the lens" hint and the three
// outcome texts, the roll about the viewing axis the pair is held at, and the word that names
// its files ("front", ...). One table, so no place can disagree with another about a sensor.
#pragma once

namespace caliguide {

struct CaliSensorInfo {
    int camMask;
    int camId;
    int titleTextId;         // "... view sensor calibration"
    int initHelpTextId;      // stage-1 help
    int lensHintTextId;      // "Point the ...-view lens to the computer screen."
    int stateTextIds[3];     // computing, success, failure
    double expectedRollDeg;  // third Euler angle of the pair's pose when held as the guide shows
    const char* word;        // names the guide animations and the device files
};

// The entry of one of the six sensor bits; null for any other value.
const CaliSensorInfo* caliSensorInfo(int camMask);

}  // namespace caliguide
