#include "sim_render/stereo_renderer.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "board_mipmap.h"
#include "ray_table.h"
#include "row_split.h"
#include "sensor_finish.h"

namespace sim {

namespace {

// Far beyond any sensor or screen of the tool; keeps a corrupt record or image from allocating
// gigabytes of tables.
constexpr int kMaxCameraSide_px = 4096;
constexpr int kMaxBoardSide_px = 8192;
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

// Below this, a ray runs so nearly along the screen that it meets it beyond any distance that
// matters; treating it as missing keeps every later quantity finite.
constexpr float kMinRayDepth = 1e-6f;

// log2 to within 0.005, per lane, for choosing a prefilter level per pixel: the float's exponent
// plus a quadratic in its mantissa (0 gives about -128, which the caller clamps).
cv::v_float32x4 roughLog2(const cv::v_float32x4& x) {
    const cv::v_uint32x4 bits = cv::v_reinterpret_as_u32(x);
    const cv::v_float32x4 exponent =
        cv::v_cvt_f32(cv::v_reinterpret_as_s32((bits >> 23) & cv::v_setall_u32(255))) -
        cv::v_setall_f32(128.f);
    // The mantissa m in [1, 2).
    const cv::v_float32x4 m = cv::v_reinterpret_as_f32((bits & cv::v_setall_u32(0x007FFFFFu)) |
                                                       cv::v_setall_u32(0x3F800000u));
    return exponent + (cv::v_setall_f32(-0.34484843f) * m + cv::v_setall_f32(2.02466578f)) * m -
           cv::v_setall_f32(0.67487759f);
}

// Where the rays of one camera row meet the screen, four pixels at a time. Inputs: the row's ray
// planes (x, y and their per-pixel derivatives); h: the ray-to-board-pixel homography,
// row-major. Outputs per pixel: the board position (u, v), the prefilter level, whether the pixel
// sees the screen at all (1 or 0), and the footprint (a: board pixels per camera pixel along the
// camera's u, b: along its v); all finite, also where the pixel sees nothing. `width` is a
// multiple of 4 (the ray table pads its rows with rayless pixels).
void traceRow(int width, const float* h, float levelShift, float topLevel, const float* rx,
              const float* ry, const float* dxdu, const float* dydu, const float* dxdv,
              const float* dydv, float* boardU, float* boardV, float* level, float* seen, float* aU,
              float* aV, float* bU, float* bV) {
    using cv::v_float32x4;
    const v_float32x4 h00 = cv::v_setall_f32(h[0]), h01 = cv::v_setall_f32(h[1]),
                      h02 = cv::v_setall_f32(h[2]), h10 = cv::v_setall_f32(h[3]),
                      h11 = cv::v_setall_f32(h[4]), h12 = cv::v_setall_f32(h[5]),
                      h20 = cv::v_setall_f32(h[6]), h21 = cv::v_setall_f32(h[7]),
                      h22 = cv::v_setall_f32(h[8]);
    const v_float32x4 one = cv::v_setall_f32(1.f), zero = cv::v_setall_f32(0.f);
    const v_float32x4 minDepth = cv::v_setall_f32(kMinRayDepth);
    const v_float32x4 shift = cv::v_setall_f32(levelShift), top = cv::v_setall_f32(topLevel);
    for (int x = 0; x < width; x += 4) {
        const v_float32x4 rayX = cv::v_load(rx + x), rayY = cv::v_load(ry + x);
        const v_float32x4 w = h20 * rayX + h21 * rayY + h22;
        // Rays away from the screen, and pixels without a ray (NaN), see nothing.
        const v_float32x4 hit = w > minDepth;
        const v_float32x4 invW = one / cv::v_select(hit, w, one);
        const v_float32x4 u = (h00 * rayX + h01 * rayY + h02) * invW;
        const v_float32x4 v = (h10 * rayX + h11 * rayY + h12) * invW;
        // Derivatives of the homography, then chained with the lens's.
        const v_float32x4 uX = (h00 - u * h20) * invW, uY = (h01 - u * h21) * invW;
        const v_float32x4 vX = (h10 - v * h20) * invW, vY = (h11 - v * h21) * invW;
        const v_float32x4 dxu = cv::v_load(dxdu + x), dyu = cv::v_load(dydu + x);
        const v_float32x4 dxv = cv::v_load(dxdv + x), dyv = cv::v_load(dydv + x);
        const v_float32x4 au = uX * dxu + uY * dyu, av = vX * dxu + vY * dyu;
        const v_float32x4 bu = uX * dxv + uY * dyv, bv = vX * dxv + vY * dyv;
        const v_float32x4 longest2 = cv::v_max(au * au + av * av, bu * bu + bv * bv);
        const v_float32x4 l = cv::v_setall_f32(0.5f) * roughLog2(longest2) - shift;
        cv::v_store(level + x, cv::v_select(hit, cv::v_min(cv::v_max(l, zero), top), zero));
        cv::v_store(seen + x, cv::v_select(hit, one, zero));
        cv::v_store(boardU + x, cv::v_select(hit, u, zero));
        cv::v_store(boardV + x, cv::v_select(hit, v, zero));
        cv::v_store(aU + x, cv::v_select(hit, au, zero));
        cv::v_store(aV + x, cv::v_select(hit, av, zero));
        cv::v_store(bU + x, cv::v_select(hit, bu, zero));
        cv::v_store(bV + x, cv::v_select(hit, bv, zero));
    }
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

    bool setBoard(const cv::Mat& boardImage, double cmPerBoardPixel);
    bool setRig(const HalvoBase::CalibParam& param, const StereoExtrinsics& extrinsics);
    bool render(const CameraPose& cam1, const SensorModel& sensor, const SceneConditions& scene,
                cv::Mat& pair);

    // What one camera's rows need per frame: whether it sees the screen's front at all, and the
    // ray-to-board-pixel homography, row-major; whether the hand is in front of it, and the
    // ray-to-hand-plane (cm) homography.
    struct CameraFrame {
        bool facesScreen = false;
        float homography[9] = {};
        bool handInFront = false;
        float handHomography[9] = {};
    };
    CameraFrame frameOf(const CameraPose& pose, const SceneConditions& scene) const;
    // Rows [begin, end) of a camera's screen grey into radiance[camera].
    void lightRows(int camera, const CameraFrame& frame, const SceneConditions& scene, int begin,
                   int end);
    // One row's screen light made uneven, in place: `boardU`, `boardV` where each pixel's ray
    // meets the screen, in board-image pixels.
    void lightOfScreen(const ScreenLight& light, const float* boardU, const float* boardV,
                       float* grey, int width) const;
};

namespace {

// Runs job(camera, begin, end) over the rows of both cameras, split between threads as one
// range of 2 * rows rows, so that a frame starts its threads once per stage.
void forBothCameras(int rows, bool parallel, const std::function<void(int, int, int)>& job) {
    forEachRowRange(2 * rows, parallel, [&](int begin, int end) {
        for (int camera = 0; camera < 2; ++camera) {
            const int from = std::max(begin, camera * rows),
                      to = std::min(end, (camera + 1) * rows);
            if (from < to)
                job(camera, from - camera * rows, to - camera * rows);
        }
    });
}

}  // namespace

StereoRenderer::StereoRenderer() : impl_(std::make_unique<Impl>()) {
    impl_->board.build(cv::Mat());
}
StereoRenderer::~StereoRenderer() = default;
StereoRenderer::StereoRenderer(StereoRenderer&&) noexcept = default;
StereoRenderer& StereoRenderer::operator=(StereoRenderer&&) noexcept = default;

// The public operations keep OpenCV's exceptions (and a failed allocation) inside: each becomes
// the operation's documented failure.
bool StereoRenderer::setBoard(const cv::Mat& boardImage, double cmPerBoardPixel) {
    try {
        return impl_->setBoard(boardImage, cmPerBoardPixel);
    } catch (const std::exception&) {
        impl_->boardSize_px = {};
        impl_->board.build(cv::Mat());
        return false;
    }
}

bool StereoRenderer::setRig(const HalvoBase::CalibParam& param,
                            const StereoExtrinsics& extrinsics) {
    try {
        return impl_->setRig(param, extrinsics);
    } catch (const std::exception&) {
        for (RayTable& table : impl_->rays)
            table = RayTable();
        return false;
    }
}

bool StereoRenderer::render(const CameraPose& cam1, const SensorModel& sensor, cv::Mat& pair) {
    return render(cam1, sensor, SceneConditions{}, pair);
}

bool StereoRenderer::render(const CameraPose& cam1, const SensorModel& sensor,
                            const SceneConditions& scene, cv::Mat& pair) {
    try {
        return impl_->render(cam1, sensor, scene, pair);
    } catch (const std::exception&) {
        pair.release();
        return false;
    }
}

bool StereoRenderer::Impl::setBoard(const cv::Mat& boardImage, double cmPerBoardPixel) {
    board.build(cv::Mat());
    boardSize_px = {};
    const bool sizeOk = boardImage.cols <= kMaxBoardSide_px && boardImage.rows <= kMaxBoardSide_px;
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
    board.build(grey);
    boardSize_px = grey.size();
    this->cmPerBoardPixel = cmPerBoardPixel;
    return true;
}

bool StereoRenderer::Impl::setRig(const HalvoBase::CalibParam& param,
                                  const StereoExtrinsics& extrinsics) {
    for (RayTable& table : rays)
        table = RayTable();
    const cv::Size size(param.srcCols, param.srcRows);
    if (size.width <= 0 || size.height <= 0 || size.width > kMaxCameraSide_px ||
        size.height > kMaxCameraSide_px || !isRotation(extrinsics.R_cam2_cam1) ||
        !finite(extrinsics.t_cam2_cam1_cm))
        return false;
    RayTable tables[2];
    for (int camera = 0; camera < 2; ++camera) {
        if (!tables[camera].build(lensOfRecord(param, camera + 1), size))
            return false;
    }
    rays[0] = std::move(tables[0]);
    rays[1] = std::move(tables[1]);
    this->extrinsics = extrinsics;
    return true;
}

void StereoRenderer::setQuality(const RenderQuality& quality) {
    impl_->quality = quality;
    impl_->quality.samplesPerAxis = std::clamp(quality.samplesPerAxis, 1, 8);
}

bool StereoRenderer::hasRig() const {
    return impl_->rays[0].size().area() > 0;
}

int StereoRenderer::renderThreads() const {
    return rowThreads(2 * impl_->rays[0].size().height, impl_->quality.parallel);
}

cv::Size StereoRenderer::pairSize() const {
    const cv::Size one = impl_->rays[0].size();
    return {2 * one.width, one.height};
}

namespace {

bool sceneValid(const SceneConditions& scene) {
    const ScreenLight& l = scene.light;
    const Hand& h = scene.hand;
    const double values[] = {l.ramp_perCm[0],
                             l.ramp_perCm[1],
                             l.glareCentre_board_cm[0],
                             l.glareCentre_board_cm[1],
                             l.glareRadius_cm,
                             l.glareDn,
                             h.distance_cm,
                             h.palmCentre_cm[0],
                             h.palmCentre_cm[1],
                             h.palmRadii_cm[0],
                             h.palmRadii_cm[1],
                             h.armWidth_cm,
                             h.grey,
                             scene.cam2Turn_rad[0],
                             scene.cam2Turn_rad[1],
                             scene.cam2Turn_rad[2]};
    for (double v : values) {
        if (!std::isfinite(v))
            return false;
    }
    return true;
}

}  // namespace

bool StereoRenderer::Impl::render(const CameraPose& cam1, const SensorModel& sensor,
                                  const SceneConditions& scene, cv::Mat& pair) {
    if (rays[0].size().area() == 0) {
        pair.release();
        return false;
    }
    const cv::Size one = rays[0].size();
    pair.create(one.height, 2 * one.width, CV_8UC1);
    if (!isRotation(cam1.R_board_cam) || !finite(cam1.position_board_cm) ||
        !sensorModelValid(sensor) || !sceneValid(scene)) {
        pair.setTo(0);
        return false;
    }
    CameraPose poses[2] = {cam1, cam2PoseOf(cam1, extrinsics)};
    if (scene.cam2Turn_rad != cv::Vec3d(0, 0, 0)) {
        cv::Matx33d turn;
        cv::Rodrigues(scene.cam2Turn_rad, turn);
        poses[1].R_board_cam = poses[1].R_board_cam * turn;
    }
    const CameraFrame frames[2] = {frameOf(poses[0], scene), frameOf(poses[1], scene)};
    cv::Mat views[2];
    for (int camera = 0; camera < 2; ++camera) {
        radiance[camera].create(one, CV_32F);
        views[camera] = pair(cv::Rect(camera * one.width, 0, one.width, one.height));
    }
    forBothCameras(one.height, quality.parallel, [&](int camera, int begin, int end) {
        lightRows(camera, frames[camera], scene, begin, end);
    });
    for (cv::Mat& light : radiance)
        defocus(light, sensor);
    forBothCameras(one.height, quality.parallel, [&](int camera, int begin, int end) {
        finishRows(radiance[camera], rays[camera], sensor, camera, views[camera], begin, end);
    });
    return true;
}

StereoRenderer::Impl::CameraFrame StereoRenderer::Impl::frameOf(
    const CameraPose& pose, const SceneConditions& scene) const {
    CameraFrame frame;
    const cv::Vec3d& c = pose.position_board_cm;
    // On or behind the screen's plane, its front is out of sight.
    frame.facesScreen = c[2] < 0;
    // A ray d = R_board_cam * (x, y, 1) from C meets z = 0 at C - C.z / d.z * d. In board-image
    // pixels that is a homography of (x, y, 1):
    //   (u, v, w) = [1/s 0 W/2; 0 1/s H/2; 0 0 1] * [-C.z 0 C.x; 0 -C.z C.y; 0 0 1] * R * (x, y, 1)
    // with w = d.z, which is positive exactly for rays that travel towards the screen.
    const double invScale = 1.0 / cmPerBoardPixel;
    const cv::Matx33d toImage(invScale, 0, boardSize_px.width / 2.0, 0, invScale,
                              boardSize_px.height / 2.0, 0, 0, 1);
    const cv::Matx33d toPlane(-c[2], 0, c[0], 0, -c[2], c[1], 0, 0, 1);
    const cv::Matx33d h = toImage * toPlane * pose.R_board_cam;
    for (int i = 0; i < 9; ++i)
        frame.homography[i] = static_cast<float>(h.val[i]);
    // The hand's plane z = -distance the same way, in cm: the camera must be in front of it.
    const double handZ = -scene.hand.distance_cm;
    frame.handInFront = scene.hand.present && c[2] < handZ;
    const cv::Matx33d toHand(handZ - c[2], 0, c[0], 0, handZ - c[2], c[1], 0, 0, 1);
    const cv::Matx33d hh = toHand * pose.R_board_cam;
    for (int i = 0; i < 9; ++i)
        frame.handHomography[i] = static_cast<float>(hh.val[i]);
    return frame;
}

void StereoRenderer::Impl::lightOfScreen(const ScreenLight& l, const float* boardU,
                                         const float* boardV, float* grey, int width) const {
    const float s = static_cast<float>(cmPerBoardPixel);
    const float halfW = boardSize_px.width / 2.f, halfH = boardSize_px.height / 2.f;
    const float rampX = static_cast<float>(l.ramp_perCm[0]);
    const float rampY = static_cast<float>(l.ramp_perCm[1]);
    const bool glare = l.glareOn();
    const float gx = static_cast<float>(l.glareCentre_board_cm[0]);
    const float gy = static_cast<float>(l.glareCentre_board_cm[1]);
    const float inv2r2 =
        glare ? static_cast<float>(0.5 / (l.glareRadius_cm * l.glareRadius_cm)) : 0;
    const float glareDn = static_cast<float>(l.glareDn);
    for (int x = 0; x < width; ++x) {
        const float xc = (boardU[x] - halfW) * s, yc = (boardV[x] - halfH) * s;
        float value = grey[x] * std::max(0.f, 1.f + rampX * xc + rampY * yc);
        if (glare) {
            const float dx = xc - gx, dy = yc - gy;
            value += glareDn * std::exp(-(dx * dx + dy * dy) * inv2r2);
        }
        grey[x] = value;
    }
}

namespace {

// Whether a point of the hand's plane (cm) lies on the palm or on the arm below it.
bool onHand(const Hand& hand, float x, float y) {
    const float cx = static_cast<float>(hand.palmCentre_cm[0]);
    const float cy = static_cast<float>(hand.palmCentre_cm[1]);
    const float ex = (x - cx) / static_cast<float>(hand.palmRadii_cm[0]);
    const float ey = (y - cy) / static_cast<float>(hand.palmRadii_cm[1]);
    if (ex * ex + ey * ey <= 1.f)
        return true;
    return y >= cy && std::abs(x - cx) <= 0.5f * static_cast<float>(hand.armWidth_cm);
}

// The hand's grey over one row, where its rays meet the hand; `h` the ray-to-hand homography.
void handOverRow(const Hand& hand, const float* h, const float* rx, const float* ry, float* grey,
                 int width) {
    const float handGrey = static_cast<float>(hand.grey);
    for (int x = 0; x < width; ++x) {
        const float w = h[6] * rx[x] + h[7] * ry[x] + h[8];
        if (!(w > kMinRayDepth))  // away from the hand's plane, or no ray (NaN)
            continue;
        const float px = (h[0] * rx[x] + h[1] * ry[x] + h[2]) / w;
        const float py = (h[3] * rx[x] + h[4] * ry[x] + h[5]) / w;
        if (onHand(hand, px, py))
            grey[x] = handGrey;
    }
}

}  // namespace

void StereoRenderer::Impl::lightRows(int camera, const CameraFrame& frame,
                                     const SceneConditions& scene, int begin, int end) {
    const RayTable& table = rays[camera];
    cv::Mat& out = radiance[camera];
    if (!frame.facesScreen) {
        out.rowRange(begin, end).setTo(0);
        if (frame.handInFront) {
            for (int y = begin; y < end; ++y)
                handOverRow(scene.hand, frame.handHomography, table.row(RayTable::kX, y),
                            table.row(RayTable::kY, y), out.ptr<float>(y), out.cols);
        }
        return;
    }
    const int n = quality.samplesPerAxis;
    const float invN = 1.f / static_cast<float>(n);
    const float levelShift = std::log2(static_cast<float>(n)) + kLodBias;
    const float topLevel = board.topLevel();
    const int width = table.stride();
    std::vector<float> scratch(static_cast<size_t>(width) * 9);
    float* const boardU = scratch.data();
    float* const boardV = boardU + width;
    float* const levels = boardV + width;
    float* const seen = levels + width;
    float* const aU = seen + width;
    float* const aV = aU + width;
    float* const bU = aV + width;
    float* const bV = bU + width;
    float* const light = bV + width;
    for (int y = begin; y < end; ++y) {
        traceRow(width, frame.homography, levelShift, topLevel, table.row(RayTable::kX, y),
                 table.row(RayTable::kY, y), table.row(RayTable::kDxDu, y),
                 table.row(RayTable::kDyDu, y), table.row(RayTable::kDxDv, y),
                 table.row(RayTable::kDyDv, y), boardU, boardV, levels, seen, aU, aV, bU, bV);
        for (int x = 0; x < width; x += 4) {
            if (n == 1) {
                board.sample4(boardU + x, boardV + x, levels + x, light + x);
                continue;
            }
            // n x n samples spread evenly over the footprint's parallelogram.
            float sum[4] = {0, 0, 0, 0}, u[4], v[4], one[4];
            for (int j = 0; j < n; ++j) {
                const float dv = (static_cast<float>(j) + 0.5f) * invN - 0.5f;
                for (int i = 0; i < n; ++i) {
                    const float du = (static_cast<float>(i) + 0.5f) * invN - 0.5f;
                    for (int k = 0; k < 4; ++k) {
                        u[k] = boardU[x + k] + aU[x + k] * du + bU[x + k] * dv;
                        v[k] = boardV[x + k] + aV[x + k] * du + bV[x + k] * dv;
                    }
                    board.sample4(u, v, levels + x, one);
                    for (int k = 0; k < 4; ++k)
                        sum[k] += one[k];
                }
            }
            for (int k = 0; k < 4; ++k)
                light[x + k] = sum[k] * invN * invN;
        }
        if (scene.light.uneven())
            lightOfScreen(scene.light, boardU, boardV, light, out.cols);
        float* dst = out.ptr<float>(y);
        for (int x = 0; x < out.cols; ++x)
            dst[x] = light[x] * seen[x];
        if (frame.handInFront)
            handOverRow(scene.hand, frame.handHomography, table.row(RayTable::kX, y),
                        table.row(RayTable::kY, y), dst, out.cols);
    }
}

}  // namespace sim
