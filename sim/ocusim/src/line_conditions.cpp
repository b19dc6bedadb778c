/*
 * Reads the line-condition options into one record and works out from it what a single frame is
 * shown under. Parsing turns poses that count from 1 into target indices from 0, which is how the
 * frame's truth names its target. Uneven light and glare apply to every frame; the hand, the shake
 * and the misread marker need a frame that belongs to a target on tour 0.
 */
#include "line_conditions.h"

#include <algorithm>
#include <cmath>

#include "option_text.h"

namespace ocusim {

// The defaults quoted here repeat the member initialisers of LineConditions and Misread, and the
// cell range repeats kCells, so they have to change together.
const char* const kLineConditionsHelp =
    R"(Line conditions (POSE counts from 1 as the tool does; what happens at a pose happens on the
first pass over the targets only, so a pose the tool asks for again comes clean)
  --uneven-light F      the screen's light falls by the fraction F (0..0.9) from the board's
                        right edge to its left
  --glare DN[,X,Y,R]    a lamp's glare on the screen: DN grey levels added at board-centred
                        X, Y cm (default 8, -5), falling off with a standard deviation of R cm
                        (default 6)
  --hand POSE[,POSE..]  a hand held 8 cm in front of the board's lower right at those poses
  --shake POSE:PX       the pair shakes at POSE: each picture smeared PX pixels, and camera 2,
                        exposed right after camera 1, PX pixels further on (repeatable)
  --misread POSE[:SHOWN:AT]  at POSE the marker of cell AT reads as that of cell SHOWN
                        (cells 0..39 row by row; default 12 and 27; repeatable)
)";

namespace {

// Goes through a double, so "3.0" and "3e0" are taken as 3 while "3.5" is refused. The bounds are
// ints, which keeps the cast in range, and a refused text leaves the value as it was.
bool whole(const std::string& text, int low, int high, int& value) {
    double d = 0;
    if (!parseNumber(text, low, high, d) || d != std::floor(d))
        return false;
    value = static_cast<int>(d);
    return true;
}

// Beyond the tool's 24 and any count it could grow to; bounds what a command line can ask.
constexpr int kMaxPose = 1000;
constexpr int kCells = 40;
constexpr double kShakeAngle_deg = 30;

}  // namespace

bool LineConditions::parse(const std::string& name, const std::string& value, std::string& error) {
    // Returns true although the value is bad: true says the name is known, and the filled error
    // says the value was not taken. Success does not clear the error, so the caller has to pass it
    // in empty.
    const auto bad = [&] {
        error = "bad value for " + name + ": \"" + value + "\" (see --help)";
        return true;
    };
    if (name == "--uneven-light") {
        if (!parseNumber(value, 0, 0.9, unevenLight))
            return bad();
    } else if (name == "--glare") {
        const std::vector<std::string> parts = splitAt(value, ',');
        // The count is tested first because an empty value splits into no parts at all, and
        // parts[0] would not exist.
        if ((parts.size() != 1 && parts.size() != 4) || !parseNumber(parts[0], 0, 1000, glareDn))
            return bad();
        if (parts.size() == 4 && (!parseNumber(parts[1], -1e3, 1e3, glareX_cm) ||
                                  !parseNumber(parts[2], -1e3, 1e3, glareY_cm) ||
                                  !parseNumber(parts[3], 0.1, 1e3, glareRadius_cm)))
            return bad();
    } else if (name == "--hand") {
        for (const std::string& part : splitAt(value, ',')) {
            int pose = 0;
            if (!whole(part, 1, kMaxPose, pose))
                return bad();
            // "1,5" stores targets 0 and 4.
            handPoses.push_back(pose - 1);
        }
    } else if (name == "--shake") {
        const std::vector<std::string> parts = splitAt(value, ':');
        int pose = 0;
        double px = 0;
        if (parts.size() != 2 || !whole(parts[0], 1, kMaxPose, pose) ||
            !parseNumber(parts[1], 0, 100, px))
            return bad();
        // A second shake at the same pose replaces the first; "3:6" stores 6 px under target 2.
        shakes[pose - 1] = px;
    } else if (name == "--misread") {
        const std::vector<std::string> parts = splitAt(value, ':');
        Misread m;
        int pose = 0;
        if ((parts.size() != 1 && parts.size() != 3) || !whole(parts[0], 1, kMaxPose, pose))
            return bad();
        // With the pose alone, the cells keep their defaults 12 and 27. Equal cells are refused,
        // as the marker would then read as itself.
        if (parts.size() == 3 &&
            (!whole(parts[1], 0, kCells - 1, m.shownCell) ||
             !whole(parts[2], 0, kCells - 1, m.atCell) || m.shownCell == m.atCell))
            return bad();
        m.target = pose - 1;
        misreads.push_back(m);
    } else {
        return false;
    }
    return true;
}

FrameConditions conditionsOf(const LineConditions& line, const FrameTruth& truth,
                             double boardWidth_cm, double boardHeight_cm, double focal_px) {
    FrameConditions c;
    sim::ScreenLight& light = c.scene.light;
    // The total fall becomes a slope along x: 0.4 over a board 40 cm wide is 0.01 per cm. The
    // width test also keeps the division from meeting zero.
    if (line.unevenLight > 0 && boardWidth_cm > 0)
        light.ramp_perCm = {line.unevenLight / boardWidth_cm, 0};
    if (line.glareDn > 0) {
        light.glareDn = line.glareDn;
        light.glareCentre_board_cm = {line.glareX_cm, line.glareY_cm};
        light.glareRadius_cm = line.glareRadius_cm;
    }
    const bool firstPass = truth.target >= 0 && truth.tour == 0;
    if (!firstPass)
        return c;
    const int target = truth.target;
    if (std::find(line.handPoses.begin(), line.handPoses.end(), target) != line.handPoses.end()) {
        c.scene.hand.present = true;
        c.scene.hand.distance_cm = 8;
        // A quarter of each side from the centre is the middle of the lower right quadrant: 10, 6
        // cm on a board of 40 by 24 cm.
        c.scene.hand.palmCentre_cm = {boardWidth_cm / 4, boardHeight_cm / 4};
    }
    if (const auto shake = line.shakes.find(target); shake != line.shakes.end()) {
        // The hand moves the pair while the shutters are open: each picture slides the shake's
        // pixels, and camera 2, exposed right after camera 1, sees the pair a whole slide on.
        c.motionBlur_px = shake->second;
        c.motionAngle_deg = kShakeAngle_deg;
        const double a = kShakeAngle_deg * CV_PI / 180;
        // Pixels over focal length give the small angle in radians: 6.6 px at 330 px is 0.02.
        // Split at 30 degrees, that is 0.01 about x and -0.0173 about y, which moves the picture
        // about 5.7 px along x and 3.3 px along y, 6.6 px in all.
        const double turn = focal_px > 0 ? shake->second / focal_px : 0;
        // Turning about the camera's y axis by +b moves its picture by about -f b along x, about
        // x by +b by about +f b along y.
        c.scene.cam2Turn_rad = {turn * std::sin(a), -turn * std::cos(a), 0};
    }
    // Runs through the whole list, so the last misread given for a target wins.
    for (const LineConditions::Misread& m : line.misreads) {
        if (m.target == target) {
            c.misreadShownCell = m.shownCell;
            c.misreadAtCell = m.atCell;
        }
    }
    return c;
}

}  // namespace ocusim
