// The guidance rule: where a frame's pose stands against the target pose it is guided to. A pure
// function of the two, apart from the engine's state, so that the rule can be read and tried on
// its own; the engine adds the hold (the frames in tolerance before one is kept) around it.
#pragma once

#include "halvocalib.h"

// The first correction the operator must make for `frame` (its mean pose, board-centred cm) to
// reach `target`, in the order distance, height, side, aim: TooNear or TooFar when the distance
// -camZ is outside target.camZ +- errZ, TooHigh or TooLow for camY outside camY +- errY, TooLeft or
// TooRight for camX outside camX +- errX, NotHit when the focus point is further than errFcsX or
// errFcsY from the target's; HoldOn when the frame is within every tolerance (a value on a bound
// is within). The angle fields of both are ignored.
GuideState guidanceOf(const FrameResult& frame, const TargetPose& target);
