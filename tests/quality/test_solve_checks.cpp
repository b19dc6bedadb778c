// What the verdict reads from the solve's own problem, on projected views of a pair of known
// truth: the depth error against the pair's own geometry, the odd-against-even cross-check, and
// the test of the stored intrinsics with a lens that moved, named in the verdict's reason.
#include <gtest/gtest.h>

#include <cmath>

#include "enginetest.h"
#include "halvoverdict/enginequality.h"
#include "ocuquality/quality_figures.h"
#include "ocuquality/quality_limits.h"
#include "ocuquality/verdict_causes.h"

using namespace enginetest;
using ocuquality::Figure;

namespace {

class SolveChecks : public ::testing::Test {
  protected:
    // Views projected with `imaged` (the lens the images are made with) into an engine that
    // holds `rig_.record`, calibrated and measured.
    ocuquality::QualityFigures measure(const Rig& imaged, double noisePx,
                                       void (*spoil)(HalvoCalibRt&) = nullptr) {
        HalvoCalibRt engine;
        initOnTestBoard(engine, dir_.path(), rig_.record);
        addProjectedViews(engine, imaged, targetViews(engine, rig_), 24, noisePx);
        if (spoil)
            spoil(engine);
        EXPECT_FALSE(engine.calibrate().empty());
        ocuquality::QualityFigures f;
        std::string why;
        EXPECT_TRUE(ocuquality::measureQuality(qualityInputsOf(engine), 0, f, why)) << why;
        return f;
    }
    // The rig with camera `camera`'s lens moved: focal lengths `percent` longer, principal
    // point (cx, cy) px off.
    Rig moved(int camera, double percent, double cx, double cy) const {
        Rig r = rig_;
        double* m = camera == 1 ? r.record.M1 : r.record.M2;
        m[0] *= 1 + percent / 100;
        m[1] *= 1 + percent / 100;
        m[2] += cx;
        m[3] += cy;
        return r;
    }

    ScratchDir dir_{"solve_checks"};
    Rig rig_ = frontRig(10.0);
};

TEST_F(SolveChecks, DepthErrorFollowsThePairsGeometry) {
    const ocuquality::QualityFigures f = measure(rig_, 0.3);
    const ocuquality::DepthError& d = f.checks.depth;
    ASSERT_TRUE(d.measured);
    ASSERT_EQ(d.ranges.size(), 4u);
    EXPECT_NEAR(d.baselineMm, cv::norm(cv::Vec3d(rig_.truth.t_cam2_cam1_cm)) * 10, 2.0);
    // Depth from disparity, Z = f B / d: a rotation omega_y about the axis across the baseline
    // and the optical axis shifts the disparity by f omega_y, so dZ = Z^2 omega_y / B, which
    // makes nearly all of the error far away; near by the baseline's length error (Z dB / B) adds
    // to it or takes from it as the two are correlated, within their sum.
    const ocuquality::ExtrinsicsUncertainty& u = f.checks.uncertainty;
    const double B = d.baselineMm, sy = u.rotationSigmaDeg[1] * CV_PI / 180;
    for (const ocuquality::DepthAtRange& r : d.ranges) {
        const double Z = r.rangeM * 1000, rotation = Z * Z * sy / B;
        if (r.rangeM >= 5) {
            EXPECT_NEAR(r.axisMm, rotation, 0.12 * rotation) << r.rangeM;
        }
        EXPECT_LT(r.axisMm, rotation + Z * u.baselineSigmaMm / B) << r.rangeM;
        EXPECT_GT(r.axisMm, 0) << r.rangeM;
        EXPECT_NEAR(r.axisPercent, r.axisMm / Z * 100, 1e-9) << r.rangeM;
        EXPECT_GT(r.cornerMm, r.axisMm) << r.rangeM;
    }
    EXPECT_DOUBLE_EQ(f[Figure::DepthError],
                     std::max(d.ranges[2].axisPercent, d.ranges[2].cornerPercent));
    // The map covers the rectified image, every cell an uncertainty of a few hundredths of a px.
    ASSERT_EQ(d.mapPx.size(), static_cast<size_t>(d.mapCols * d.mapRows));
    EXPECT_EQ(d.mapCols, 32);
    EXPECT_EQ(d.mapRows, 20);
    for (float s : d.mapPx) {
        EXPECT_GT(s, 0);
        EXPECT_LT(s, 0.1);
    }
}

TEST_F(SolveChecks, CleanViewsPassEveryCheck) {
    const ocuquality::QualityFigures f = measure(rig_, 0.3);
    EXPECT_LT(f[Figure::CrossCheckRatio], 2.0);
    EXPECT_GT(f[Figure::CrossCheckRatio], 0.1);
    EXPECT_EQ(f.checks.crossCheck.oddViews, 12);
    EXPECT_EQ(f.checks.crossCheck.evenViews, 12);
    // Chance alone: chi-square with 4 degrees of freedom, above 25 once in 10^4.
    EXPECT_LT(f[Figure::IntrinsicsTest], 25.0);
    const ocuquality::Verdict v = ocuquality::judge(f, ocuquality::QualityLimits());
    EXPECT_TRUE(v.passed) << (v.reasons.empty() ? "" : v.reasons.front());
}

TEST_F(SolveChecks, AMovedLensIsFoundAndNamed) {
    struct Case {
        int camera;
        double percent, cx, cy;
        const char* finding;  // how it begins: the camera, the part and the direction
    };
    const Case cases[] = {
        {2, 0.5, 0, 0, "camera 2's focal length fits the images 0.50 % longer than stored"},
        {1, -0.4, 0, 0, "camera 1's focal length fits the images 0.40 % shorter than stored"},
        {2, 0.3, 1.5, 0,
         "camera 2's focal length fits the images 0.30 % longer than stored and its principal "
         "point 1."},
        {1, 0, 0, -2, "camera 1's principal point fits the images "},
    };
    for (const Case& c : cases) {
        const ocuquality::QualityFigures f = measure(moved(c.camera, c.percent, c.cx, c.cy), 0.2);
        const ocuquality::LensFit& lens = f.checks.lens[c.camera - 1];
        EXPECT_EQ(f.checks.worstLens, c.camera) << c.finding;
        EXPECT_NEAR(lens.focalPercent, c.percent, 0.03) << c.finding;
        EXPECT_NEAR(lens.offsetPx[2], c.cx, 0.15) << c.finding;
        EXPECT_NEAR(lens.offsetPx[3], c.cy, 0.15) << c.finding;
        EXPECT_EQ(lens.finding.rfind(c.finding, 0), 0u) << lens.finding;
        EXPECT_GT(f[Figure::IntrinsicsTest], ocuquality::QualityLimits()[Figure::IntrinsicsTest])
            << c.finding;
        ocuquality::Verdict v = ocuquality::judge(f, ocuquality::QualityLimits());
        ocuquality::addCauses(f, v);
        ASSERT_FALSE(v.passed) << c.finding;
        bool named = false;
        for (const std::string& reason : v.reasons) {
            if (reason.rfind("intrinsics_test_chi2 ", 0) == 0)
                named = reason.find(std::string(": ") + c.finding) != std::string::npos;
        }
        EXPECT_TRUE(named) << c.finding;
    }
}

TEST_F(SolveChecks, ViewsThatDisagreeFailTheCrossCheckAndSaySo) {
    // Camera 2 sees the even views' board 1 px further right than camera 1 does, as if the board
    // had moved between the two exposures: those views alone want other extrinsics.
    const ocuquality::QualityFigures f = measure(rig_, 0.2, [](HalvoCalibRt& engine) {
        for (size_t v = 1; v < engine.imagePoints2.size(); v += 2) {
            for (cv::Point2f& p : engine.imagePoints2[v])
                p.x += 1.0f;
        }
    });
    EXPECT_GT(f[Figure::CrossCheckRatio], 3.0);
    ocuquality::Verdict v = ocuquality::judge(f, ocuquality::QualityLimits());
    ocuquality::addCauses(f, v);
    bool said = false;
    for (const std::string& reason : v.reasons) {
        if (reason.rfind("cross_check_ratio ", 0) == 0)
            said = reason.find("the odd and the even views disagree") != std::string::npos;
    }
    EXPECT_TRUE(said);
}

}  // namespace
