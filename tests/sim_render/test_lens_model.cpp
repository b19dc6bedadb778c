/*
 * Checks the lens inverse, which turns a pixel into a viewing ray or into no value, and the
 * forward model with its derivative. A lens is built first, then an inverse is made from it and
 * queried pixel by pixel. Results are compared with OpenCV's projection and undistortion, with
 * central differences, or with a fold radius worked out by hand. Rays are (x, y) on the plane z =
 * 1.
 */
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include "sim_render/lens_model.h"

namespace {

// Distortion is in OpenCV's order k1, k2, p1, p2, k3, since the tests hand the same array to
// OpenCV unchanged.
sim::LensModel wideLens() {
    sim::LensModel lens;
    lens.fx_px = 381.2;
    lens.fy_px = 380.6;
    lens.cx_px = 322.4;
    lens.cy_px = 197.3;
    lens.distortion = {-0.281, 0.092, 3.1e-4, -2.2e-4, -0.0121};
    return lens;
}

cv::Matx33d cameraMatrix(const sim::LensModel& lens) {
    return {lens.fx_px, 0, lens.cx_px, 0, lens.fy_px, lens.cy_px, 0, 0, 1};
}

// The inverse is checked against OpenCV's own forward model, so both sides of the renderer (its
// rays) and of the tests (cv::projectPoints) describe one and the same lens.
TEST(LensModelTest, RayOfEveryPixelProjectsBackOntoItThroughOpenCv) {
    const sim::LensModel lens = wideLens();
    const sim::LensInverse inverse(lens);
    std::vector<cv::Point3d> rays;
    std::vector<cv::Point2d> pixels;
    // The steps are not whole pixels, so fractional positions are tried too: 54 rows of 70 give
    // 3780 rays.
    for (double v = 0; v < 400; v += 7.5) {
        for (double u = 0; u < 640; u += 9.25) {
            const std::optional<cv::Vec2d> ray = inverse.rayOfPixel({u, v});
            ASSERT_TRUE(ray) << u << ", " << v;
            rays.emplace_back((*ray)[0], (*ray)[1], 1.0);
            pixels.emplace_back(u, v);
        }
    }
    std::vector<cv::Point2d> projected;
    // Zero rotation and translation keep the rays in the camera's own frame, so only distortion
    // and intrinsics act on them.
    cv::projectPoints(rays, cv::Vec3d(), cv::Vec3d(), cameraMatrix(lens), lens.distortion,
                      projected);
    double worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
        worst = std::max(worst, cv::norm(projected[i] - pixels[i]));
    EXPECT_LT(worst, 1e-6);
}

TEST(LensModelTest, AgreesWithOpenCvsIterativeUndistortion) {
    const sim::LensModel lens = wideLens();
    const sim::LensInverse inverse(lens);
    const std::vector<cv::Point2d> pixels = {{0, 0},   {639, 0},   {639, 399},
                                             {0, 399}, {320, 200}, {100, 300}};
    std::vector<cv::Point2d> undistorted;
    // With no new camera matrix passed, the results stay in normalised coordinates, the same units
    // as the ray.
    cv::undistortPoints(
        pixels, undistorted, cameraMatrix(lens), lens.distortion, cv::noArray(), cv::noArray(),
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 500, 1e-14));
    for (size_t i = 0; i < pixels.size(); ++i) {
        const std::optional<cv::Vec2d> ray = inverse.rayOfPixel({pixels[i].x, pixels[i].y});
        ASSERT_TRUE(ray);
        EXPECT_NEAR((*ray)[0], undistorted[i].x, 1e-6);
        EXPECT_NEAR((*ray)[1], undistorted[i].y, 1e-6);
    }
}

TEST(LensModelTest, DerivativeMatchesFiniteDifferences) {
    const sim::LensModel lens = wideLens();
    for (const cv::Vec2d& ray : {cv::Vec2d(0, 0), cv::Vec2d(0.7, -0.4), cv::Vec2d(-1.1, 0.6)}) {
        cv::Matx22d analytic;
        sim::pixelOfRay(lens, ray, &analytic);
        constexpr double h = 1e-6;
        for (int axis = 0; axis < 2; ++axis) {
            cv::Vec2d step(0, 0);
            step[axis] = h;
            const cv::Vec2d numeric =
                (sim::pixelOfRay(lens, ray + step) - sim::pixelOfRay(lens, ray - step)) / (2 * h);
            // Rows are pixel u and v, columns the ray's x and y. The absolute term carries the
            // check where the derivative is 0, as off the diagonal at ray (0, 0).
            EXPECT_NEAR(analytic(0, axis), numeric[0], 1e-4 * std::abs(numeric[0]) + 1e-6);
            EXPECT_NEAR(analytic(1, axis), numeric[1], 1e-4 * std::abs(numeric[1]) + 1e-6);
        }
    }
}

// k1 = -0.5 alone folds back at an undistorted radius of 1/sqrt(1.5), where the distorted radius
// peaks at 0.544: pixels farther out than that have no ray; pixels inside do.
TEST(LensModelTest, PixelsPastTheFoldHaveNoRay) {
    sim::LensModel lens;
    lens.fx_px = lens.fy_px = 300;
    lens.cx_px = 320;
    lens.cy_px = 200;
    lens.distortion = {-0.5, 0, 0, 0, 0};
    const sim::LensInverse inverse(lens);
    // The peak of 0.544 lies 163.3 px from the centre: 0.53 is 159 px, just inside, and 0.56 is
    // 168 px, just outside.
    EXPECT_TRUE(inverse.rayOfPixel({320 + 300 * 0.53, 200}));
    EXPECT_FALSE(inverse.rayOfPixel({320 + 300 * 0.56, 200}));
    EXPECT_FALSE(inverse.rayOfPixel({639, 399}));
}

struct BadLensCase {
    const char* name;
    double fx, fy, k1;
};

TEST(LensModelTest, InvalidLensesHaveNoRays) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const BadLensCase cases[] = {{"zero", 0, 0, 0},
                                 {"negative_fx", -300, 300, 0},
                                 {"nan_fy", 300, nan, 0},
                                 {"nan_k1", 300, 300, nan}};
    for (const BadLensCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a valid lens leaves the case's own values as the sole reason for refusal.
        sim::LensModel lens = wideLens();
        lens.fx_px = c.fx;
        lens.fy_px = c.fy;
        lens.distortion[0] = c.k1;
        EXPECT_FALSE(lens.valid());
        // An invalid lens can still be given to the constructor; the refusal shows up as an empty
        // result for an ordinary pixel.
        EXPECT_FALSE(sim::LensInverse(lens).rayOfPixel({320, 200}));
    }
    // Here the lens is valid and the pixel alone is not a number.
    EXPECT_FALSE(sim::LensInverse(wideLens()).rayOfPixel({nan, 200}));
}

}  // namespace
