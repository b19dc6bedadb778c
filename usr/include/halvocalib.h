// The stereo calibration engine: one object per calibration run of one sensor pair.
//
// Frames and units, used throughout:
// - Board-centred frame: cm, origin at the centre of the marker area, x to the right and y down
//   the screen, z into the screen. A camera in front of the screen has negative z; its distance
//   from the board is -z. The focus point of a camera is where its optical axis meets z = 0.
// - The grid board's own frame (the detector's): origin at a corner of the marker area, x to the
//   right; OpenCV 4.6 puts it at the top-left with y down (older releases: bottom-left, y up).
//   Points move to the board-centred frame as (x - cmCenterX, y - cmCenterY, 0) with y down.
// - R, t of a pair take points from camera 1's frame into camera 2's; t in cm.
// - Image pair: one 8-bit BGR image, camera 1 in the first srcCols columns, camera 2 after.
//
// The engine has no threads and no locks; one thread at a time uses it.
#pragma once

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "halvobase.h"
#include "halvocalib/cornerrefinement.h"
#include "halvocalib/robustness.h"

using HalvoBase::CalibParam;

// One target pose of the guidance, board-centred, cm. The angle fields stay 0 and are ignored.
// The board of the self-test set shipped in theme/selftest/front, as the environment check and
// the set's own tools and benchmarks run it: markers of 150 px with gaps of 30 px, taken to be
// shown at 96 pixels per inch (2.54 cm per inch), so 3.96875 cm and 0.79375 cm.
struct SelfTestBoard {
    static constexpr int pixMarkerSide = 150;
    static constexpr int pixMarkerGap = 30;
    static constexpr float cmMarkerSide = pixMarkerSide * 254 / 9600.0f;
    static constexpr float cmMarkerGap = pixMarkerGap * 254 / 9600.0f;
};

struct TargetPose {
    double camX, camY, camZ;  // camZ: distance from the board plane, positive
    double camRoll, camPitch, camYaw;
    double fcsX, fcsY;  // the board spot the optical axis must hit
    double errX, errY, errZ;
    double errPitch, errRoll, errYaw;
    double errFcsX, errFcsY;
};

// What `processFrame` tells the caller to do; `stateWords` has the word of each.
enum GuideState : int32_t {
    BoardLost = 0,
    TooNear = 1,
    TooFar = 2,
    TooHigh = 3,
    TooLow = 4,
    TooLeft = 5,
    TooRight = 6,
    NotHit = 7,
    HoldOn = 8,
    NiceDone = 9,
    EnterNext = 10,
};

// Result of one frame: board-centred cm and degrees; the mean pose, then each camera.
struct FrameResult {
    int32_t state;
    double fcsX, fcsY;
    double fcsX1, fcsY1;
    double fcsX2, fcsY2;
    double camX, camY, camZ;
    double camX1, camY1, camZ1;
    double camX2, camY2, camZ2;
    double euler[3];
    double euler1[3];
    double euler2[3];
};

// What the last successful `calibrate` solved: R, T take camera 1 to camera 2 (T in cm); the
// rectification the result file holds; each view's reprojection RMS (views x 2, px) and the RMS
// over all corners. Empty matrices before a solve.
struct StereoSolution {
    cv::Mat R, T, R1, R2, P1, P2;
    cv::Mat errReprEach;
    double errReprAll = 0;
};

class HalvoCalibRt {
  public:
    HalvoCalibRt();
    ~HalvoCalibRt();
    HalvoCalibRt(const HalvoCalibRt&) = delete;
    HalvoCalibRt& operator=(const HalvoCalibRt&) = delete;

    // Sets up the run: board of 8 x 5 markers of pixMarkerSide px (cmMarkerSide cm) with gaps of
    // pixMarkerGap px (cmMarkerGap cm), its image, and the 24 target poses derived from the
    // record's fields of view. Also trims the log folder to its 256 newest files. Returns true.
    bool init(int camId, std::string calibDir, const CalibParam& param, int pixMarkerSide,
              int pixMarkerGap, float cmMarkerSide, float cmMarkerGap, bool saveImages);

    // The board image, sharing pixels with the engine.
    cv::Mat getBoardImage();

    // Analyses one side-by-side pair (shares pixels with the caller: markings drawn here show in
    // the caller's image). `guide` applies the target poses and the hold rule; without it every
    // usable pair is kept. Returns the number of pairs kept so far.
    int processFrame(cv::Mat image, FrameResult& result, bool draw, bool guide);

    // Stereo calibration with fixed intrinsics over the kept pairs; returns the result file's
    // path, empty on failure.
    std::string calibrate();

    // Guided, after a calibrate whose robust solve removed views: asks for those target poses
    // again, each once in a run. processFrame then guides to them in pose order (its count is
    // the pose asked for) and reports EnterNext once the last is kept; calibrate again then
    // solves with them. False, and nothing changes, when there is no pose to ask for.
    bool askAgainForRemovedViews();
    // The pose being asked for again, -1 when none.
    int recaptureTarget() const { return recaptureQueue.empty() ? -1 : recaptureQueue.front(); }
    const std::vector<int>& posesAskedAgain() const { return recaptureQueue; }

    // Rectifies the stored pairs of `folder` into folder + "/rect". Returns true.
    bool rectifyImages(std::string resultPath, std::string folder);

    // The engine's log lines carry the log operation's own location, not the caller's.
    template <typename... Args>
    void log_err(fmt::format_string<Args...> format, Args&&... args) {
        logger->set_pattern("%^[err][%Y-%m-%d %H:%M:%S %! %#]: %v%$");
        logger->log(spdlog::source_loc{__FILE__, __LINE__, "HalvoCalibRt::log_err"},
                    spdlog::level::err, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void log_info(fmt::format_string<Args...> format, Args&&... args) {
        logger->set_pattern("%^[info][%Y-%m-%d %H:%M:%S %!]: %v%$");
        logger->log(spdlog::source_loc{__FILE__, __LINE__, "HalvoCalibRt::log_info"},
                    spdlog::level::info, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void log_print(fmt::format_string<Args...> format, Args&&... args) {
        logger->set_pattern("%v");
        logger->log(spdlog::source_loc{__FILE__, __LINE__, "HalvoCalibRt::log_print"},
                    spdlog::level::info, format, std::forward<Args>(args)...);
    }

    std::string logDir;
    bool logDirReady = false;
    std::shared_ptr<spdlog::logger> logger;
    std::array<std::string, 11> stateWords;

    int32_t camId = 0;
    bool saveImages = false;
    std::string calibDir;
    CalibParam calibParam;

    float cmMarkerSide = 0;
    float cmMarkerGap = 0;
    float cmBoardHeight = 0;
    float cmBoardWidth = 0;
    float cmCenterX = 0;
    float cmCenterY = 0;
    cv::Ptr<cv::aruco::GridBoard> board;
    int32_t markersY = 5;
    int32_t markersX = 8;
    int32_t firstMarker = 0;
    int32_t dictId = cv::aruco::DICT_ARUCO_ORIGINAL;
    cv::Ptr<cv::aruco::Dictionary> dictionary;
    cv::Ptr<cv::aruco::DetectorParameters> detectorParams;
    int32_t pixMarkerSide = 0;
    int32_t pixMarkerGap = 0;
    int32_t pixBoardHeight = 0;
    int32_t pixBoardWidth = 0;
    cv::Mat boardImage;

    int32_t minMarkers = 12;
    int32_t minCommonMarkers = 10;
    int32_t requiredIdLeft = 18;
    int32_t requiredIdRight = 21;
    std::vector<std::vector<cv::Point2f>> imagePoints1;
    std::vector<std::vector<cv::Point2f>> imagePoints2;
    std::vector<std::vector<cv::Point3f>> objectPoints;  // board-centred, cm
    StereoSolution solution;
    int32_t curIdx = 0;
    int32_t holdCount = 0;
    int32_t holdFrames = 2;
    std::vector<TargetPose> poses;

    // How the corners of a kept pair are placed; detection, guidance and the capture rule do not
    // depend on it. Set before the first processFrame; the counts are over the refined pairs.
    CornerRefinement cornerRefinement = kDefaultCornerRefinement;
    int32_t cornersRefined = 0;
    // Kept where the detector put them, for a reason the log gives per pair (moved too far, an
    // edge not found); the corners of markers too small to refine count in neither.
    int32_t cornersUnrefined = 0;
    // Removed from their pairs by the edge refinement: markers a picture cuts off (refinement
    // edges only; the other methods keep them as they always have).
    int32_t markersCutOff = 0;

    // Refines the corners of the pairs kept since the last call, in place in imagePoints1 and 2,
    // with the library's thread pool. processFrame only keeps a pair's grey views, so that the
    // refinement costs the live frames nothing; calibrate calls this first, and a caller that
    // reads the kept corners before may call it. Throws nothing; a pair the vision library cannot
    // refine keeps its detector's corners and the log says so.
    void refineKeptCorners();
    // Pairs kept and not refined yet.
    size_t pairsAwaitingRefinement() const { return awaitingRefinement.size(); }

    // The checks of a view before it is kept (its markers against the board, its sharpness) and
    // the robust solve; off only to measure what they bring.
    bool robustCalibration = true;
    // Why the last frame analysed was not kept although both cameras found the board; empty
    // when it was kept or showed too little to judge.
    std::string lastRefusal;
    std::vector<int> viewPoses;                 // the target pose of each kept view
    std::vector<MarkerRemoval> markersRemoved;  // from the kept views
    RobustSolveOutcome robustOutcome;           // of the last calibrate
    // Pairs an offline run did not keep for a check's sake: the picture's name and why.
    struct SkippedPair {
        std::string picture, reason;
    };
    std::vector<SkippedPair> pairsSkipped;
    // Guided: the poses the robust solve removed and the dialog asked for again, in that order;
    // what the solve said of them before (the solve after the recapture starts afresh).
    std::vector<int> recapturedPoses;
    std::vector<ViewRemoval> recaptureRemovals;

  private:
    // The id of the marker whose four object points start at objects[first]; -1 when they are
    // not one of the board's markers.
    int markerIdAt(const std::vector<cv::Point3f>& objects, size_t first) const;
    // A kept pair's grey views (owned, never the caller's pixels), for its refinement.
    struct KeptViews {
        size_t index;  // into imagePoints1 and 2
        cv::Mat grey1, grey2;
    };
    std::vector<KeptViews> awaitingRefinement;
    std::vector<std::string> refinementNotes;          // per refined pair, for the log
    std::vector<MarkerRemoval> frameDrops;             // the current frame's, until it is kept
    std::vector<int> recaptureQueue;                   // poses still to capture again
    std::vector<CornerRemoval> earlierCornerRemovals;  // the solve's before a recapture

    // The view check of both cameras' markers, in place; drops are held for the frame's keeping.
    void checkMarkersOnBoard(std::vector<std::vector<cv::Point2f>>& corners1,
                             std::vector<int>& ids1,
                             std::vector<std::vector<cv::Point2f>>& corners2,
                             std::vector<int>& ids2);
    // Whether neither camera's markers are smeared; sets lastRefusal when one is.
    bool sharpEnough(const cv::Mat& grey1, const cv::Mat& grey2,
                     const std::vector<std::vector<cv::Point2f>>& markers1,
                     const std::vector<std::vector<cv::Point2f>>& markers2);
    // Records what the checks found of the view being kept at `pose`.
    void noteKeptView(int pose);

    // The steps of processFrame, in their order. The guidance rule between them is guidanceOf
    // (halvocalib/guidancerule.h), a function of the frame's pose and the target's alone.
    struct FramePair;  // one frame's views, markers and correspondences (frameanalysis.cpp)
    // Both cameras' markers, checked against the board, and those they share; false when the
    // pair shows too little of the board to go on (a lost board).
    bool findBoardInPair(const cv::Mat& image, bool draw, FramePair& pair);
    // The shared markers' correspondences and the pose of each camera and of their mean.
    void measurePairPose(FramePair& pair, FrameResult& result) const;
    bool pairSharpEnough(const FramePair& pair);
    // Keeps the pair as the view of the current target pose and moves on; the frame's state is
    // NiceDone, or EnterNext once the last pose is kept.
    void keepPair(const FramePair& pair, bool draw, FrameResult& result);
    // A guided frame in its pose: held on for holdFrames frames and until a sharp one comes,
    // then kept, and stored as a picture when the run saves images.
    void holdOrKeep(const FramePair& pair, const cv::Mat& image, bool draw, FrameResult& result);
    void saveCapturedPair(const cv::Mat& image);
    void logRobustOutcome();

    void computeTargetPoses();
};

// Renders a board of rows x cols markers (ids firstId + cols * r + c from the top-left), each
// `side` px with a white margin of gap / 2 px on every side. Single-channel 8-bit; the marker
// images go to `markers`. The board the engine shows, also used by the stereo renderer.
cv::Mat renderMarkerBoard(int firstId, int rows, int cols, int side, int gap, int dictId,
                          std::vector<cv::Mat>& markers);

// Entries of `folder` whose names match `pattern` ("*" and "?"): kind 0 plain files, 1 folders,
// 2 files then folders. "\" becomes "/"; each group is ordered by length, then byte-wise, so
// name_2 precedes name_10. A missing folder gives an empty list.
std::vector<std::string> listPaths(const std::string& folder, const std::string& pattern, int kind,
                                   bool recursive);
