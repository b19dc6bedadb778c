// What a production line does to the picture beyond the camera itself: light that is not even
// across the screen, the glare of a lamp on it, a hand held between the pair and the screen, and a
// marker the detector reads as another one. Board-centred frame and cm as in rig_pose.h.
#pragma once

#include <opencv2/core.hpp>

namespace sim {

// The screen's light: its grey times 1 + ramp . (x, y) (clamped at 0), plus a glare spot whose
// added grey falls off as a Gaussian of the distance from its centre. A glare that saturates the
// white lifts the black of the markers under it too, which is what makes them hard to read.
struct ScreenLight {
    cv::Vec2d ramp_perCm{0, 0};  // relative change of brightness per cm along x and y
    cv::Vec2d glareCentre_board_cm{0, 0};
    double glareRadius_cm = 0;  // the Gaussian's standard deviation; 0 or less: no glare
    double glareDn = 0;         // screen grey added at the centre
    bool uneven() const { return ramp_perCm != cv::Vec2d(0, 0) || glareOn(); }
    bool glareOn() const { return glareRadius_cm > 0 && glareDn != 0; }
};

// A hand between the pair and the screen, flat at distance_cm in front of it: an elliptic palm
// and an arm of armWidth_cm that runs from the palm's centre down (board +y) out of the picture.
// It hides what lies behind it in each camera with its own parallax, so the two cameras lose
// different markers, and it cuts through some markers.
struct Hand {
    bool present = false;
    double distance_cm = 8;
    cv::Vec2d palmCentre_cm{0, 0};  // x, y in its own plane, board-centred
    cv::Vec2d palmRadii_cm{4.5, 5.5};
    double armWidth_cm = 6;
    double grey = 120;  // in screen grey levels, lit like the screen
};

struct SceneConditions {
    ScreenLight light;
    Hand hand;
    // Camera 2 exposed a moment after camera 1 while the pair turned: a rotation vector (rad, in
    // camera 2's own frame) applied to camera 2's orientation, so its picture disagrees with
    // camera 1's by what the turn moves it. Zero for a pair that exposes both cameras at once.
    cv::Vec3d cam2Turn_rad{0, 0, 0};
    bool any() const {
        return light.uneven() || hand.present || cam2Turn_rad != cv::Vec3d(0, 0, 0);
    }
};

// Board layout of a grid of cols markers per row, each side_px with a white margin of gap_px / 2
// on every side (the engine's board image). Returns a copy of `board` in which cell `atCell` shows
// the marker of cell `shownCell`: a detector reads that marker's id where it does not belong, as
// when noise turns a marker's bits into another valid id of the board. Cells count row by row
// from the top-left. The board unchanged when a cell lies outside it or the two are the same.
cv::Mat boardWithMisreadMarker(const cv::Mat& board, int cols, int side_px, int gap_px,
                               int shownCell, int atCell);

}  // namespace sim
