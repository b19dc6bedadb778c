/*
 * Holds the help text and turns the command line into an Options record. Arguments are read from
 * left to right as a name followed by its value, apart from the few flags that stand alone; names
 * not known here are offered to the line conditions before they count as unknown. Hold and
 * approach times are turned into frame counts only after the last argument, because they depend on
 * the frame rate. The first bad argument ends the parse with a message, and the record may then be
 * partly filled.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "option_text.h"

namespace ocusim {

namespace {

// The defaults quoted here are set elsewhere, the approach and hold times in parseOptions, so a
// changed default has to be changed in both places. The @CONDITIONS@ line is a placeholder that
// helpText replaces with the line conditions' own help, which keeps that text beside the code that
// parses it.
const char* const kHelp = R"(usage: ocusim [OPTIONS]

The virtual aircraft: a TCP server on 127.0.0.1 that speaks the aircraft's side of the link
(firmware identification, calibration sets, image and telemetry streams, uploads, reboot) and
streams what its six stereo pairs see of the calibration board on the tool's screen. One client
at a time; the next is accepted once the current one has gone, or once the current one has sent
nothing and subscribed to nothing for 3 s while another waits (it is then dropped, and logged).

Link
  --port N              TCP port (default 5673); 0 picks a free one. The first line on standard
                        output is always "listening 127.0.0.1:<port>".
  --reboot-pause-ms MS  after message 303 the link drops and no client is accepted for MS
                        milliseconds (default 2000)
  --ident TEXT          the firmware identification block of message 100: TEXT (1 to 64
                        bytes) zero-filled to 64 bytes (default "ocusim virtual aircraft"); the
                        tool archives an aircraft under a digest of this block

Truth
  --truth FILE          writes the pairs' truth as OpenCV YAML: one map per sensor ("front",
                        "rear", "bottom", "right", "left", "top") with R (3x3, camera 1 to
                        camera 2), t (3x1, cm), M1, D1, M2, D2 (the intrinsics the images are
                        rendered with: set 1's unless a lens was moved), srcCols, srcRows and
                        lensMoved (1 or 0; when 1 also storedM1, storedM2, set 1's)
  --moved-lens SENSOR:CAMERA:FOCAL_PERCENT[:CX_PX[:CY_PX]]
                        renders CAMERA (1 or 2) of SENSOR with its focal lengths FOCAL_PERCENT
                        longer (negative: shorter) and its principal point CX_PX, CY_PX off
                        set 1's, which the aircraft still serves: a lens that moved since the
                        factory, e.g. front:2:0.3:1.5 (repeatable, one per camera)

Board (what the tool shows; the screen pixel is marker-cm / marker-px cm)
  --marker-cm SIDE      marker side in cm as the tool believes it (default 3.96875)
  --gap-cm GAP          gap between markers in cm (default 0.79375)
  --marker-px N         marker side in screen pixels as the tool draws it (default 150)
  --gap-px N            gap in screen pixels (default 30; the defaults are a 96 dpi screen)

Flight
  --no-autopilot        the pair stays where the control channel puts it (default: once an
                        image stream is subscribed it flies the engine's 24 target poses of that
                        sensor and board, over and over, with the roll the tool expects)
  --approach-ms MS      time to move from one target pose to the next (default 1200)
  --hold-ms MS          time held still at each target pose (default 1000)
  --jitter SCALE        hand tremor, 1 about 0.05 degrees and 0.5 mm, 0 none (default 1)
  --seed N              tremor and sensor noise seed (default 1)

Images
  --fps N               image frames per second (default 30)
  --picture png|jpeg    encoding of part 1 (default png)
  --png-level N         PNG compression 0..9 (default 0: no compression, the fastest)
  --jpeg-quality N      1..100 (default 95; lossy pictures cost calibration accuracy)
  --blur PX             defocus blur, standard deviation in pixels (default 0.6)
  --noise DN            sensor noise, standard deviation in grey levels (default 1.5)
  Each camera image is 640 x 400; the front and rear pairs' are 400 x 640 (their chips read out
  a quarter turn round, so they see the board rolled by the 90 and -90 degrees the tool expects).
  The subscription's required parts decide what goes out: part 1 the picture of both cameras
  side by side (camera 1 left), part 2 the same pixels raw (8-bit), part 4 the frame's truth
  (ocusim/frame_truth.h: where the pair was, the target pose being flown).

@CONDITIONS@
Telemetry
  --rate KIND=HZ        records per second while subscribed, KIND att, ned, gps, son or gim
                        (defaults att=50 ned=20 gps=5 son=10 gim=10; 0 never)

Faults (--fault FAULT, repeatable, armed in order; the same FAULT as the control channel's
"fault FAULT"; N defaults to 1)
  ignore CODE [N]       the next N requests of message code CODE get no reply and no effect
  delay CODE MS [N]     the next N replies to CODE go out MS ms late
  swap-tables [N]       the next N remap replies (102) carry camera 2's table first
  flip-byte CODE [N]    the next N replies to CODE (101, 102, 103) have their middle byte inverted
  drop-after FRAMES     the link drops once FRAMES more image frames have gone out
  garbage [N]           junk (with partial magics and an impossible header) before each of the
                        next N messages sent
  cut [N]               the next N messages sent go out in pieces that split the magic, the
                        header and the body
  firmware-version V    values of the firmware reply (100): default 133120 (0x00020800),
  battery PERCENT         87 and 0; V and MASK decimal or 0x hex
  fault-mask MASK
  clear                 disarms every fault

Control channel (standard input, one command a line; each gets one reply line on standard
output, "ok ..." or "error: ...")
  board SIDE GAP [SIDEPX GAPPX]   board sizes in cm, optionally in screen pixels
  pose X Y Z ROLL PITCH YAW       the pair's mean pose as the engine reports it: board-centred
                                  cm (x right, y down, z into the screen, so Z < 0 in front),
                                  ROLL the third Euler angle, PITCH the first, YAW the second
                                  (degrees); switches the autopilot off
  look X Y Z FX FY ROLL           the pair at X Y Z looking at the board spot FX FY, rolled by
                                  ROLL degrees about that axis; switches the autopilot off
  autopilot on|off                off keeps the pair where it is
  fault FAULT                      arms a fault; "fault" alone lists what is armed
  quit                            ends ocusim (as SIGINT and SIGTERM do)

The log (one line per request, upload and stream) goes to standard error. The calibration
engine that computes the target poses writes its own log under ./HalvoCalibRtLOG.
)";

// Reads a decimal integer with strtoll, so unlike a number read through a double, "3.0" is refused
// at the point and "0x10" at the x. errno is cleared first because strtoll sets it on overflow but
// does not reset it on success; without that, an earlier error would refuse a good number. On
// failure the value is left as it was.
bool whole(const std::string& text, long long low, long long high, long long& value) {
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

}  // namespace

const char* helpText() {
    // Built on the first call and kept until the program ends, so the returned pointer stays valid
    // after the function returns.
    static const std::string text = [] {
        std::string help = kHelp;
        const std::string mark = "@CONDITIONS@\n";
        // The mark takes its line end with it. The inserted text ends in a line end of its own, so
        // the added one makes the blank line before the next section. The mark has to stay in the
        // help text: with nothing found, replace would throw std::out_of_range.
        help.replace(help.find(mark), mark.size(), std::string(kLineConditionsHelp) + "\n");
        return help;
    }();
    return text.c_str();
}

// Repeating an option replaces its earlier value, except for moved lenses, faults and those line
// conditions that collect entries, which add up. On false the error holds the whole message for
// the user, without the program's name.
bool parseOptions(int argc, char** argv, Options& o, std::string& error) {
    // Kept in milliseconds until the end, since --fps may come after these options.
    int approachMs = 1200, holdMs = 1000;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            o.help = true;
            // Stops at once: later arguments are not looked at and the frame counts are not worked
            // out, so the caller has to test help before it uses anything else.
            return true;
        }
        // Takes no value, so it has to be handled before the next argument is consumed.
        if (name == "--no-autopilot") {
            o.autopilot = false;
            continue;
        }
        if (i + 1 >= argc) {
            error = name + " needs a value (see --help)";
            return false;
        }
        // The next argument is the value whatever it looks like, so "--port --fps" is reported as
        // a bad port. Moving i on here keeps the loop from reading the value as a name.
        const std::string value = argv[++i];
        double d = 0;
        long long n = 0;
        // The branches below store their result even when it was refused, n and d then still being
        // 0; the shared test after them ends the parse before such a value is used.
        bool ok = true;
        if (name == "--port") {
            // The upper bound is the largest uint16_t, so the cast loses nothing. 0 is allowed and
            // asks for a free port.
            ok = whole(value, 0, 65535, n);
            o.port = static_cast<uint16_t>(n);
        } else if (name == "--truth") {
            o.truthPath = value;
            ok = !value.empty();
        } else if (name == "--marker-cm") {
            // The side has to be above zero, hence the small lower bound, whereas a gap may be 0.
            ok = parseNumber(value, 1e-3, 1e3, d);
            o.board.markerCm = static_cast<float>(d);
        } else if (name == "--gap-cm") {
            ok = parseNumber(value, 0, 1e3, d);
            o.board.gapCm = static_cast<float>(d);
        } else if (name == "--marker-px") {
            ok = whole(value, 1, 2000, n);
            o.board.markerPx = static_cast<int>(n);
        } else if (name == "--gap-px") {
            ok = whole(value, 0, 2000, n);
            o.board.gapPx = static_cast<int>(n);
        } else if (name == "--approach-ms") {
            ok = whole(value, 1, 600000, n);
            approachMs = static_cast<int>(n);
        } else if (name == "--hold-ms") {
            ok = whole(value, 1, 600000, n);
            holdMs = static_cast<int>(n);
        } else if (name == "--jitter") {
            ok = parseNumber(value, 0, 100, o.stream.tremorScale);
        } else if (name == "--seed") {
            // The bound is the largest signed 64-bit number, as the text is read into a long long;
            // the upper half of the unsigned seed range cannot be asked for.
            ok = whole(value, 0, INT64_MAX, n);
            o.stream.seed = static_cast<uint64_t>(n);
        } else if (name == "--fps") {
            // Written straight into the record, as parseNumber leaves its target alone on failure.
            // The lower bound keeps the rate above zero.
            ok = parseNumber(value, 0.1, 1000, o.stream.fps);
        } else if (name == "--picture") {
            ok = value == "png" || value == "jpeg";
            // Any other word selects PNG here, but ok is already false then and the parse ends
            // below.
            o.stream.picture.kind = value == "jpeg" ? PictureFormat::Jpeg : PictureFormat::Png;
        } else if (name == "--png-level") {
            ok = whole(value, 0, 9, n);
            // Level and quality are stored whatever the kind is, so the order of the options does
            // not matter; a PNG level given with JPEG is accepted and has no effect on the
            // picture.
            o.stream.picture.pngLevel = static_cast<int>(n);
        } else if (name == "--jpeg-quality") {
            ok = whole(value, 1, 100, n);
            o.stream.picture.jpegQuality = static_cast<int>(n);
        } else if (name == "--blur") {
            ok = parseNumber(value, 0, 20, o.stream.look.defocusSigma_px);
        } else if (name == "--noise") {
            ok = parseNumber(value, 0, 100, o.stream.look.noiseSigma_dn);
        } else if (name == "--rate") {
            ok = o.stream.rates.apply(value);
        } else if (name == "--reboot-pause-ms") {
            ok = whole(value, 0, 600000, n);
            o.rebootPauseMs = static_cast<int>(n);
        } else if (name == "--ident") {
            // Counts bytes, not characters, so a text with multi-byte characters reaches the limit
            // sooner. 64 is the size of the identification block it has to fit.
            ok = !value.empty() && value.size() <= 64;
            o.ident = value;
        } else if (name == "--moved-lens") {
            MovedLens lens;
            std::string why;
            if (!parseMovedLens(value, lens, why)) {
                // Returns its own message instead of going through ok, because the parser's reason
                // says which part was wrong.
                error = "bad value for --moved-lens: \"" + value + "\": " + why;
                return false;
            }
            o.movedLenses.push_back(lens);
        } else if (name == "--fault") {
            // Only collected here; the text is checked when the caller applies it to the fault
            // injector, so a bad fault does not make this function fail.
            o.faults.push_back(value);
        } else if (o.stream.conditions.parse(name, value, error)) {
            // The name was one of the line conditions; a filled error means its value was refused.
            // The test relies on the error being empty on entry, which holds within this loop
            // because each branch that sets it returns.
            if (!error.empty())
                return false;
        } else {
            error = "unknown option " + name + " (see --help)";
            return false;
        }
        if (!ok) {
            error = "bad value for " + name + ": \"" + value + "\" (see --help)";
            return false;
        }
    }
    // Frames, not milliseconds, drive the flight (see autopilot.h).
    o.stream.timing.approachFrames =
        std::max(1, static_cast<int>(std::lround(approachMs * o.stream.fps / 1000)));
    // At 30 frames per second the default 1000 ms gives 30 frames, and the default approach of
    // 1200 ms gives 36. A hold of 1 ms would round from 0.03 to 0, so the count is raised to at
    // least one frame. The largest case, 600000 ms at 1000 frames per second, is 600000 frames and
    // fits an int.
    o.stream.timing.holdFrames =
        std::max(1, static_cast<int>(std::lround(holdMs * o.stream.fps / 1000)));
    return true;
}

}  // namespace ocusim
