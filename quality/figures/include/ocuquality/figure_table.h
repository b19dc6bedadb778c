// The table of the judged figures, alone: no type and no library, so that what only shows the
// figures (the report page) takes their names and words from the same rows as the verdict.
#pragma once

// Every judged figure, once: enum name, name in report.json, key of the limit in [QUALITY] of
// "Ocuvane.ini", unit, default limit, the text id of its name in the interface text table, the
// range a limit written in the file must keep (both ends allowed), the figure's name in the
// operator's words and what a failure of it usually means on the line. A figure fails when it is
// above its limit. The defaults come from runs on the virtual aircraft and on the self-test set
// (README, "The verdict and the report"). The range keeps every check meaningful: its floor is
// above 0, which no real run reaches, and its ceiling below what a plainly wrong calibration
// shows (the wrong board's 21.6 % baseline change fails under any baseline limit the file can
// set), so no value in the file can switch a check off.
#define OCU_QUALITY_FIGURES(X)                                                                    \
    X(ReprojectionRms, "reprojection_rms_px", "MaxReprojectionRmsPx", "px", 1.0, 143, 0.05, 3.0,  \
      "Reprojection error (RMS, both cameras)",                                                   \
      "the cameras do not agree with the board: the views are blurred or the board was moving")   \
    X(WorstViewRms, "worst_view_rms_px", "MaxWorstViewRmsPx", "px", 2.0, 144, 0.05, 5.0,          \
      "Worst single view (RMS)",                                                                  \
      "one capture is far off: the board moved or was partly hidden during a capture")            \
    X(EpipolarMean, "epipolar_mean_px", "MaxEpipolarMeanPx", "px", 0.5, 145, 0.02, 2.0,           \
      "Epipolar error, mean", "the two cameras' images do not line up after rectification")       \
    X(EpipolarP95, "epipolar_p95_px", "MaxEpipolarP95Px", "px", 1.5, 146, 0.05, 5.0,              \
      "Epipolar error, 95th percentile", "parts of the image do not line up after rectification") \
    X(RotationChange, "rotation_change_deg", "MaxRotationChangeDeg", "deg", 3.0, 147, 0.1, 10.0,  \
      "Rotation change from set 1",                                                               \
      "the cameras turned against each other far more than a sensor does: check the board "       \
      "settings and the sensor's mounting")                                                       \
    X(BaselineChange, "baseline_change_percent", "MaxBaselineChangePercent", "%", 5.0, 148, 0.5,  \
      15.0, "Baseline length change from set 1",                                                  \
      "the measured distance between the cameras differs from the aircraft's: usually the "       \
      "screen or board size the tool was given is wrong")                                         \
    X(BaselineDirectionChange, "baseline_direction_change_deg", "MaxBaselineDirectionChangeDeg",  \
      "deg", 3.0, 149, 0.1, 10.0, "Baseline direction change from set 1",                         \
      "the cameras moved relative to each other: check the sensor's mounting")                    \
    X(RotationSigma, "rotation_sigma_deg", "MaxRotationSigmaDeg", "deg", 0.1, 150, 0.001, 1.0,    \
      "Uncertainty of the rotation (1 sigma)",                                                    \
      "the captures do not pin the result down: repeat with steadier views")                      \
    X(BaselineSigma, "baseline_sigma_mm", "MaxBaselineSigmaMm", "mm", 0.5, 151, 0.005, 5.0,       \
      "Uncertainty of the baseline (1 sigma)",                                                    \
      "the captures do not pin the result down: repeat with steadier views")                      \
    X(CornersRemoved, "corners_removed_percent", "MaxCornersRemovedPercent", "%", 3.0, 152, 0.5,  \
      10.0, "Corners the robust solve left out",                                                  \
      "many corners stood apart from the board's pose: glare, blur or a partly hidden board "     \
      "spoiled the captures; repeat them with steadier, evenly lit views")                        \
    X(DepthError, "depth_error_percent_at_5m", "MaxDepthErrorPercentAt5m", "%", 2.0, 160, 0.05,   \
      20.0, "Depth error at 5 m (1 sigma, worst corner)",                                         \
      "the captures do not pin R and t down well enough for the depth the avoidance needs: "      \
      "repeat with more and steadier views")                                                      \
    X(CrossCheckRatio, "cross_check_ratio", "MaxCrossCheckRatio", "x", 3.0, 161, 1.5, 20.0,       \
      "Odd views against even, over what their noise predicts",                                   \
      "the views disagree with each other: the board was not flat or moved, its scale is wrong "  \
      "on one axis, or the stored intrinsics are wrong")                                          \
    X(IntrinsicsTest, "intrinsics_test_chi2", "MaxIntrinsicsTestChi2", "chi2", 300.0, 162, 20.0,  \
      5000.0, "Test of the stored intrinsics (chi-square, 4 d.o.f.)",                             \
      "a camera's lens no longer fits the intrinsics the aircraft holds, so the extrinsics "      \
      "solved with them are wrong: the sensor needs a factory calibration")
