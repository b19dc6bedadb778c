#include "stereo_renderer.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "board_mipmap.h"
#include "ray_table.h"
#include "sensor_finish.h"

namespace sim {

namespace {

constexpr int kMaxSide_px = 16384;
// Prefilter level below the sample spacing, in octaves. A sample reads a box of its level's texel
// t and a bilinear tent of t (variance t^2 / 4), n samples per axis spread over the footprint F add
// F^2 (n^2 - 1) / (12 n^2); t = F / (n sqrt 3) makes the sum F^2 / 12, the variance of the pixel's
// own box, so the image is neither softer nor more aliased than the pixel's true average.
const float kLodBias = 0.5f * std::log2(3.f);

bool isRotation(const cv::Matx33d& r) {
    for (double v : r.val) {
        if (!std::isfinite(v))
            return false;
    }
    const cv::Matx33d residual = r.t() * r - cv::Matx33d::eye();
    double worst = 0;
    for (double v : residual.val)
        worst = std::max(worst, std::abs(v));
    return worst < 1e-6 && cv::determinant(r) > 0;
}

bool finite(const cv::Vec3d& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

struct StereoRenderer::Impl {
    BoardMipmap board;
    double cmPerBoardPixel = 1;
    cv::Size boardSize_px;
    RayTable rays[2];
    cv::Mat radiance[2];  // CV_32F scratch: the screen grey each pixel receives
    StereoExtrinsics extrinsics;
    RenderQuality quality;

    void renderCamera(int camera, const CameraPose& pose);
};

StereoRenderer::StereoRenderer() : impl_(std::make_unique<Impl>()) {
    impl_->board.build(cv::Mat());
}
StereoRenderer::~StereoRenderer() = default;
StereoRenderer::StereoRenderer(StereoRenderer&&) noexcept = default;
StereoRenderer& StereoRenderer::operator=(StereoRenderer&&) noexcept = default;

bool StereoRenderer::setBoard(const cv::Mat& boardImage, double cmPerBoardPixel) {
    Impl& s = *impl_;
    s.board.build(cv::Mat());
    s.boardSize_px = {};
    const bool sizeOk = boardImage.cols <= kMaxSide_px && boardImage.rows <= kMaxSide_px;
    if (boardImage.empty() || boardImage.depth() != CV_8U || !sizeOk ||
        !(std::isfinite(cmPerBoardPixel) && cmPerBoardPixel > 0))
        return false;
    cv::Mat grey;
    switch (boardImage.channels()) {
        case 1:
            grey = boardImage;
            break;
        case 3:
            cv::cvtColor(boardImage, grey, cv::COLOR_BGR2GRAY);
            break;
        case 4:
            cv::cvtColor(boardImage, grey, cv::COLOR_BGRA2GRAY);
            break;
        default:
            return false;
    }
    s.board.build(grey);
    s.boardSize_px = grey.size();
    s.cmPerBoardPixel = cmPerBoardPixel;
    return true;
}

bool StereoRenderer::setRig(const HalvoBase::CalibParam& param,
                            const StereoExtrinsics& extrinsics) {
    Impl& s = *impl_;
    for (RayTable& table : s.rays)
        table = RayTable();
    const cv::Size size(param.srcCols, param.srcRows);
    if (size.width <= 0 || size.height <= 0 || size.width > kMaxSide_px ||
        size.height > kMaxSide_px || !isRotation(extrinsics.R_cam2_cam1) ||
        !finite(extrinsics.t_cam2_cam1_cm))
        return false;
    RayTable tables[2];
    for (int camera = 0; camera < 2; ++camera) {
        if (!tables[camera].build(lensOfRecord(param, camera + 1), size))
            return false;
    }
    s.rays[0] = std::move(tables[0]);
    s.rays[1] = std::move(tables[1]);
    s.extrinsics = extrinsics;
    return true;
}

void StereoRenderer::setQuality(const RenderQuality& quality) {
    impl_->quality = quality;
    impl_->quality.samplesPerAxis = std::clamp(quality.samplesPerAxis, 1, 8);
}

bool StereoRenderer::hasRig() const {
    return impl_->rays[0].size().area() > 0;
}

cv::Size StereoRenderer::pairSize() const {
    const cv::Size one = impl_->rays[0].size();
    return {2 * one.width, one.height};
}

bool StereoRenderer::render(const CameraPose& cam1, const SensorModel& sensor, cv::Mat& pair) {
    Impl& s = *impl_;
    if (!hasRig()) {
        pair.release();
        return false;
    }
    const cv::Size one = s.rays[0].size();
    pair.create(one.height, 2 * one.width, CV_8UC1);
    if (!isRotation(cam1.R_board_cam) || !finite(cam1.position_board_cm) ||
        !sensorModelValid(sensor)) {
        pair.setTo(0);
        return false;
    }
    const CameraPose poses[2] = {cam1, cam2PoseOf(cam1, s.extrinsics)};
    for (int camera = 0; camera < 2; ++camera) {
        s.renderCamera(camera, poses[camera]);
        finishCamera(s.radiance[camera], s.rays[camera], sensor, camera,
                     pair(cv::Rect(camera * one.width, 0, one.width, one.height)),
                     s.quality.parallel);
    }
    return true;
}

void StereoRenderer::Impl::renderCamera(int camera, const CameraPose& pose) {
    const RayTable& table = rays[camera];
    cv::Mat& out = radiance[camera];
    out.create(table.size(), CV_32F);
    const cv::Vec3d& c = pose.position_board_cm;
    if (!(c[2] < 0)) {
        // On or behind the screen's plane: its front is out of sight.
        out.setTo(0);
        return;
    }
    // A ray d = R_board_cam * (x, y, 1) from C meets z = 0 at C - C.z / d.z * d. In board-image
    // pixels that is a homography of (x, y, 1):
    //   (u, v, w) = [1/s 0 W/2; 0 1/s H/2; 0 0 1] * [-C.z 0 C.x; 0 -C.z C.y; 0 0 1] * R * (x, y, 1)
    // with w = d.z, which is positive exactly for rays that travel towards the screen.
    const double invScale = 1.0 / cmPerBoardPixel;
    const cv::Matx33d toImage(invScale, 0, boardSize_px.width / 2.0, 0, invScale,
                              boardSize_px.height / 2.0, 0, 0, 1);
    const cv::Matx33d toPlane(-c[2], 0, c[0], 0, -c[2], c[1], 0, 0, 1);
    const cv::Matx33f h = cv::Matx33f(toImage * toPlane * pose.R_board_cam);

    const int n = quality.samplesPerAxis;
    const float invN = 1.f / static_cast<float>(n);
    const float log2N = std::log2(static_cast<float>(n));
    auto rowsOf = [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const PixelRay* ray = table.row(y);
            float* dst = out.ptr<float>(y);
            for (int x = 0; x < out.cols; ++x) {
                const PixelRay& r = ray[x];
                const float hw = h(2, 0) * r.x + h(2, 1) * r.y + h(2, 2);
                if (!(hw > 0)) {  // also a pixel without a ray (NaN)
                    dst[x] = 0;
                    continue;
                }
                const float invW = 1.f / hw;
                const float u = (h(0, 0) * r.x + h(0, 1) * r.y + h(0, 2)) * invW;
                const float v = (h(1, 0) * r.x + h(1, 1) * r.y + h(1, 2)) * invW;
                // Footprint of the pixel on the board: board pixels per camera pixel along the
                // camera's u (a) and v (b), from the homography's and the lens's derivatives.
                const float uX = (h(0, 0) - u * h(2, 0)) * invW,
                            uY = (h(0, 1) - u * h(2, 1)) * invW;
                const float vX = (h(1, 0) - v * h(2, 0)) * invW,
                            vY = (h(1, 1) - v * h(2, 1)) * invW;
                const float au = uX * r.dx_du + uY * r.dy_du, av = vX * r.dx_du + vY * r.dy_du;
                const float bu = uX * r.dx_dv + uY * r.dy_dv, bv = vX * r.dx_dv + vY * r.dy_dv;
                const float longest2 = std::max(au * au + av * av, bu * bu + bv * bv);
                const float level = 0.5f * std::log2(longest2) - log2N - kLodBias;
                if (n == 1) {
                    dst[x] = board.sample(u, v, level);
                    continue;
                }
                float sum = 0;
                for (int j = 0; j < n; ++j) {
                    const float dv = (static_cast<float>(j) + 0.5f) * invN - 0.5f;
                    for (int i = 0; i < n; ++i) {
                        const float du = (static_cast<float>(i) + 0.5f) * invN - 0.5f;
                        sum += board.sample(u + au * du + bu * dv, v + av * du + bv * dv, level);
                    }
                }
                dst[x] = sum * invN * invN;
            }
        }
    };
    if (quality.parallel)
        cv::parallel_for_(cv::Range(0, out.rows), rowsOf);
    else
        rowsOf(cv::Range(0, out.rows));
}

}  // namespace sim
