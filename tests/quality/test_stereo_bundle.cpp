// The stereo solve's own least-squares problem on projected views of a pair of known truth: its
// optimum is the engine's, its one-step leave-one-out estimates are re-solves, its covariance
// counts errors common to both cameras for what they are, and bad set-ups are refused.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <numeric>

#include "calibsteps.h"
#include "enginetest.h"
#include "halvoverdict/enginequality.h"
#include "ocuquality/stereo_bundle.h"

using namespace enginetest;

namespace {

class StereoBundle : public ::testing::Test {
  protected:
    void SetUp() override {
        initOnTestBoard(engine_, dir_.path(), rig_.record);
        addProjectedViews(engine_, rig_, targetViews(engine_, rig_), 24, 0.0);
        exact1_ = engine_.imagePoints1;
        exact2_ = engine_.imagePoints2;
    }

    // The engine's lists with noise of `sigmaPx` per coordinate; `common` of it the same in
    // both cameras, the rest drawn for each camera.
    void addNoise(double sigmaPx, double common, uint64_t seed = 7) {
        cv::RNG rng(seed);
        const double own = sigmaPx * std::sqrt(1 - common * common), shared = sigmaPx * common;
        for (size_t v = 0; v < exact1_.size(); ++v) {
            for (size_t j = 0; j < exact1_[v].size(); ++j) {
                const cv::Point2f c(static_cast<float>(rng.gaussian(shared)),
                                    static_cast<float>(rng.gaussian(shared)));
                engine_.imagePoints1[v][j] = exact1_[v][j] + c +
                                             cv::Point2f(static_cast<float>(rng.gaussian(own)),
                                                         static_cast<float>(rng.gaussian(own)));
                engine_.imagePoints2[v][j] = exact2_[v][j] + c +
                                             cv::Point2f(static_cast<float>(rng.gaussian(own)),
                                                         static_cast<float>(rng.gaussian(own)));
            }
        }
        ASSERT_FALSE(engine_.calibrate().empty());
        in_ = qualityInputsOf(engine_);
    }

    // The full problem solved from the engine's result.
    bool solveAll(ocuquality::BundleState& state, ocuquality::BundleFit& fit) {
        const ocuquality::BundleData data = ocuquality::bundleDataOf(in_);
        ocuquality::BundleSetup setup;
        setup.views.resize(in_.objectPoints.size());
        std::iota(setup.views.begin(), setup.views.end(), 0);
        if (!ocuquality::initialPoses(data, setup.views, state))
            return false;
        cv::Rodrigues(in_.R, state.r);
        state.tCm = cv::Vec3d(in_.T.reshape(1, 3));
        return ocuquality::solveBundle(data, setup, state, fit, true);
    }

    ScratchDir dir_{"stereo_bundle"};
    Rig rig_ = frontRig(10.0);
    HalvoCalibRt engine_;
    PointLists2f exact1_, exact2_;
    ocuquality::QualityInputs in_;
};

TEST_F(StereoBundle, ItsOptimumIsTheEngineSolve) {
    addNoise(0.3, 0.0);
    ocuquality::BundleState state;
    ocuquality::BundleFit fit;
    ASSERT_TRUE(solveAll(state, fit));
    cv::Matx33d R;
    cv::Rodrigues(state.r, R);
    // The engine's solve stops at a change of 1e-5; both are the same minimum within that.
    EXPECT_LT(cv::norm(ocuquality::rotationOmega(R, cv::Matx33d(in_.R))), 2e-6);
    EXPECT_LT(cv::norm(state.tCm - cv::Vec3d(in_.T.reshape(1, 3))), 2e-4);
    EXPECT_NEAR(std::sqrt(fit.ssrPx2 / (fit.residuals / 2)), in_.errReprAll, 1e-4);
    EXPECT_EQ(fit.parameters, 6 * 24 + 6);
    EXPECT_NEAR(std::sqrt(fit.sigma2Px2), 0.3, 0.02);
    EXPECT_LT(fit.iterations, 10);
}

TEST_F(StereoBundle, ALeaveOneOutStepIsARealResolve) {
    addNoise(0.5, 0.0);
    ocuquality::BundleState state;
    ocuquality::BundleFit fit;
    ASSERT_TRUE(solveAll(state, fit));
    ASSERT_EQ(fit.leaveOneOutOmega.size(), 24u);
    const StereoIntrinsics intrinsics = intrinsicsOf(engine_.calibParam);
    cv::Matx33d R;
    cv::Rodrigues(state.r, R);
    for (size_t left : {0u, 11u, 23u}) {
        PointLists3f object;
        PointLists2f image1, image2;
        for (size_t v = 0; v < in_.objectPoints.size(); ++v) {
            if (v == left)
                continue;
            object.push_back(in_.objectPoints[v]);
            image1.push_back(in_.imagePoints1[v]);
            image2.push_back(in_.imagePoints2[v]);
        }
        const StereoExtrinsics ex = solveExtrinsics(intrinsics, object, image1, image2);
        const cv::Vec3d omega = ocuquality::rotationOmega(cv::Matx33d(ex.R), R);
        const cv::Vec3d t(ex.T.reshape(1, 3));
        // The view's pull on the result, and how far the step misses the re-solve's: a few
        // per cent of it at most.
        const double pull = cv::norm(omega), tPull = cv::norm(t - state.tCm);
        ASSERT_GT(pull, 1e-6) << left;
        EXPECT_LT(cv::norm(fit.leaveOneOutOmega[left] - omega), 0.05 * pull + 1e-7) << left;
        EXPECT_LT(cv::norm(fit.leaveOneOutTCm[left] - t), 0.05 * tPull + 1e-6) << left;
    }
}

TEST_F(StereoBundle, ErrorsCommonToBothCamerasCountForWhatTheyDoToTheExtrinsics) {
    // The same residual size twice: once drawn for each camera, once mostly shared by them (as
    // a board that is off makes it). The shared part hardly moves R and t, and the covariance
    // must say so rather than scale one variance.
    addNoise(0.4, 0.0);
    ocuquality::BundleState apart;
    ocuquality::BundleFit own;
    ASSERT_TRUE(solveAll(apart, own));
    addNoise(0.4, 0.95);
    ocuquality::BundleState together;
    ocuquality::BundleFit shared;
    ASSERT_TRUE(solveAll(together, shared));
    EXPECT_NEAR(shared.sigma2Px2 / own.sigma2Px2, 1.0, 0.25);
    const double ratio =
        std::sqrt(shared.covariance.at<double>(0, 0) / own.covariance.at<double>(0, 0));
    // Independent parts of sqrt(1 - 0.95^2) = 0.31 of the noise: about that much of the sigma.
    EXPECT_LT(ratio, 0.45);
    EXPECT_GT(ratio, 0.2);
    EXPECT_GT(shared.cornerCovariance(0, 2), 0.8 * shared.cornerCovariance(0, 0));
    EXPECT_LT(std::abs(own.cornerCovariance(0, 2)), 0.1 * own.cornerCovariance(0, 0));
}

TEST_F(StereoBundle, RefusesWhatItCannotSolve) {
    addNoise(0.3, 0.0);
    const ocuquality::BundleData data = ocuquality::bundleDataOf(in_);
    ocuquality::BundleState good;
    ocuquality::BundleFit fit;
    ASSERT_TRUE(solveAll(good, fit));
    struct Case {
        const char* name;
        std::vector<int> views;
        int freeCamera;
        bool shortState;
    };
    const Case cases[] = {
        {"no views", {}, 0, false},
        {"a view past the end", {0, 1, 24}, 0, false},
        {"a negative view", {-1, 2}, 0, false},
        {"camera 4", {0, 1, 2}, 4, false},
        {"poses for fewer views than the data", {0, 1, 2}, 0, true},
    };
    for (const Case& c : cases) {
        ocuquality::BundleSetup setup;
        setup.views = c.views;
        setup.freeCamera = c.freeCamera;
        ocuquality::BundleState state = good;
        if (c.shortState)
            state.rvecCam1Board.pop_back();
        EXPECT_FALSE(ocuquality::solveBundle(data, setup, state, fit)) << c.name;
        EXPECT_FALSE(fit.solved) << c.name;
    }
}

}  // namespace
