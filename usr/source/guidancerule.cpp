/*
 * Compares one frame's mean camera pose with a target and returns the first tolerance missed:
 * distance, height, sideways, then focus point. HoldOn means all hold; a value exactly on a limit
 * passes.
 */
#include "halvocalib/guidancerule.h"

#include <cmath>

GuideState guidanceOf(const FrameResult& frame, const TargetPose& target) {
    // The camera stands at negative z in the board's frame.
    const double distance = -frame.camZ;
    if (target.camZ - target.errZ > distance)
        return TooNear;
    if (distance > target.camZ + target.errZ)
        return TooFar;
    if (frame.camY < target.camY - target.errY)
        return TooHigh;
    if (frame.camY > target.camY + target.errY)
        return TooLow;
    if (frame.camX < target.camX - target.errX)
        return TooLeft;
    if (frame.camX > target.camX + target.errX)
        return TooRight;
    if (std::abs(frame.fcsX - target.fcsX) > target.errFcsX ||
        std::abs(frame.fcsY - target.fcsY) > target.errFcsY)
        return NotHit;
    return HoldOn;
}
