/*
 * Turns a constant table of designs, one per camera id, into what the simulated aircraft stores
 * and what its cameras really are. Each calibration record is filled from its design, with the
 * rectification computed by OpenCV, and then copied to become the rendering lens. The remap tables
 * come from a second run of the same rectification on the same design, so they agree with the
 * record without being handed it. Drift enters only the true extrinsics. Nothing here changes
 * shared state, so the public functions can be called in any order.
 */
#include "ocusim_rigs/sensor_rigs.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cstring>

#include "dputool/dputable.h"

namespace ocusim {

namespace {

// Focal lengths and principal point in pixels, then distortion in OpenCV's order k1, k2, p1, p2,
// k3. The designs initialise it by position, so reordering the fields would silently change every
// lens.
struct Lens {
    double fx, fy, cx, cy;
    double k1, k2, p1, p2, k3;
};

// Factory values and the drift since, per camera id. Small differences everywhere, so no two
// sensors share a record.
struct RigDesign {
    int cols, rows;
    Lens lens1, lens2;
    cv::Vec3d factoryRvec;  // rad
    cv::Vec3d factoryT;     // cm
    cv::Vec3d driftRvec;    // rad, applied on top of the factory rotation
    cv::Vec3d driftT;       // cm
};

constexpr int kPortraitCols = 400, kPortraitRows = 640;
constexpr int kLandscapeCols = 640, kLandscapeRows = 400;

// Indexed by camera id, so the row order is fixed. The larger component of factoryT sets the
// baseline axis: y for the portrait pairs, x for the others. Camera 2's centre in camera 1's frame
// is -R^T t, so the front pair's +10.02 puts it near y = -10 and the rear pair's -9.61 on the
// opposite side, which is why their expected rolls have opposite signs.
const RigDesign kDesigns[HalvoBase::kSensorCount] = {
    // front
    {kPortraitCols,
     kPortraitRows,
     {331.2, 330.4, 201.9, 318.7, -0.262, 0.071, 0.0004, -0.0003, -0.0081},
     {329.6, 329.1, 198.3, 322.4, -0.258, 0.068, -0.0002, 0.0005, -0.0074},
     {0.0012, -0.0021, 0.0009},
     {0.034, 10.02, -0.041},
     {0.0031, -0.0042, 0.0027},
     {0.21, -0.13, 0.17}},
    // rear
    {kPortraitCols,
     kPortraitRows,
     {327.8, 327.1, 197.6, 323.1, -0.255, 0.066, -0.0006, 0.0002, -0.0069},
     {330.9, 330.2, 203.2, 317.4, -0.266, 0.074, 0.0003, -0.0004, -0.0085},
     {-0.0017, 0.0008, -0.0014},
     {-0.027, -9.61, 0.052},
     {-0.0046, 0.0022, 0.0035},
     {-0.18, 0.16, -0.24}},
    // bottom
    {kLandscapeCols,
     kLandscapeRows,
     {334.5, 333.9, 322.1, 197.2, -0.271, 0.077, 0.0005, 0.0003, -0.0091},
     {333.1, 332.6, 317.5, 203.8, -0.268, 0.075, -0.0004, -0.0002, -0.0087},
     {0.0007, 0.0016, -0.0011},
     {-8.03, 0.021, 0.038},
     {0.0038, 0.0029, -0.0041},
     {0.26, 0.11, -0.19}},
    // right
    {kLandscapeCols,
     kLandscapeRows,
     {325.1, 324.6, 316.9, 202.6, -0.249, 0.063, -0.0003, 0.0006, -0.0066},
     {326.4, 325.8, 321.7, 198.9, -0.252, 0.065, 0.0002, -0.0005, -0.0070},
     {-0.0009, -0.0013, 0.0018},
     {-9.04, -0.041, -0.029},
     {-0.0029, -0.0047, 0.0024},
     {-0.23, -0.15, 0.28}},
    // left
    {kLandscapeCols,
     kLandscapeRows,
     {328.3, 327.7, 320.8, 199.6, -0.259, 0.069, 0.0006, -0.0001, -0.0078},
     {327.2, 326.5, 318.4, 201.1, -0.256, 0.067, -0.0005, 0.0004, -0.0075},
     {0.0015, 0.0006, 0.0013},
     {-9.12, 0.029, 0.045},
     {0.0044, -0.0026, -0.0033},
     {0.19, 0.22, 0.14}},
    // top
    {kLandscapeCols,
     kLandscapeRows,
     {336.0, 335.3, 319.3, 203.4, -0.276, 0.081, -0.0002, -0.0004, -0.0096},
     {334.7, 334.1, 323.6, 196.8, -0.273, 0.079, 0.0004, 0.0003, -0.0093},
     {-0.0011, 0.0019, -0.0007},
     {-8.21, -0.036, -0.047},
     {-0.0034, 0.0041, 0.0030},
     {-0.27, -0.12, -0.21}},
};

// The vector's length is the angle: the front drift (0.0031, -0.0042, 0.0027) is about 0.0059 rad,
// or 0.34 degrees.
cv::Matx33d rotationOf(const cv::Vec3d& rvec) {
    cv::Matx33d r;
    cv::Rodrigues(rvec, r);
    return r;
}

cv::Matx33d cameraMatrix(const Lens& lens) {
    return {lens.fx, 0, lens.cx, 0, lens.fy, lens.cy, 0, 0, 1};
}

cv::Matx<double, 1, 5> distortion(const Lens& lens) {
    return {lens.k1, lens.k2, lens.p1, lens.p2, lens.k3};
}

// The record is packed, so its doubles may sit at any address: they are written byte-wise.
template <size_t N>
void put(void* out, const std::array<double, N>& values) {
    std::memcpy(out, values.data(), sizeof(double) * N);
}

void putLens(const Lens& lens, void* pinhole, void* coefficients) {
    // The count is spelled out because a braced list gives the compiler nothing to deduce N from.
    put<4>(pinhole, {lens.fx, lens.fy, lens.cx, lens.cy});
    put<5>(coefficients, {lens.k1, lens.k2, lens.p1, lens.p2, lens.k3});
}

// Writes row-major. The matrix must hold doubles, since at<double> does not convert another
// element type.
void putMatrix(const cv::Mat& m, void* out) {
    std::array<double, 9> values;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            values[3 * r + c] = m.at<double>(r, c);
    }
    put(out, values);
}

void putProjection(const cv::Mat& p, void* out) {
    // Keeps fx, fy, cx, cy of the 3 x 4 projection. The fourth column, which for camera 2 holds
    // focal length times baseline, is not stored.
    put<4>(out, {p.at<double>(0, 0), p.at<double>(1, 1), p.at<double>(0, 2), p.at<double>(1, 2)});
}

void putEuler(const cv::Mat& rotation, void* out) {
    cv::Mat upper, orthogonal;
    // OpenCV returns these angles in degrees, unlike the design's rotation vectors in radians. The
    // two output matrices are required arguments and are discarded.
    const cv::Vec3d euler = cv::RQDecomp3x3(rotation, upper, orthogonal);
    put<3>(out, {euler[0], euler[1], euler[2]});
}

// One camera's table from its rectification, as the tool's conversion writes it.
void appendTable(const cv::Matx33d& k, const cv::Matx<double, 1, 5>& d, const cv::Mat& rect,
                 const cv::Mat& projection, cv::Size size, std::vector<uint8_t>& out) {
    cv::Mat mapx, mapy;
    // For each rectified pixel the maps give the position to sample in the raw image.
    cv::initUndistortRectifyMap(k, d, rect, projection, size, CV_32FC1, mapx, mapy);
    std::vector<float> pairs(2 * static_cast<size_t>(size.area()));
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            // x and y are interleaved row by row: in a 400-column image, pixel (3, 2) starts at 2
            // * (2 * 400 + 3) = 1606.
            const size_t i = 2 * (static_cast<size_t>(y) * size.width + x);
            pairs[i] = mapx.at<float>(y, x);
            pairs[i + 1] = mapy.at<float>(y, x);
        }
    }
    // The old end is remembered before growing, so a second call appends after the first table.
    // The data pointer must be taken after the resize, which may move the buffer.
    const size_t at = out.size();
    out.resize(at + dpu::tableSize(size.width, size.height));
    dpu::buildTable(pairs.data(), size.width, size.height, out.data() + at);
}

void fillImu(int camId, HalvoBase::CaIMUParam& imu) {
    // Misalignment near identity, small biases, a temperature coefficient: plausible numbers for
    // a block the tool only carries.
    double values[sizeof imu.bytes / sizeof(double)] = {};
    const double tilt = 1e-4 * (camId + 1);
    // The off-diagonal terms are antisymmetric, so this is a tiny rotation to first order; tilt
    // runs from 1e-4 for id 0 to 6e-4 for id 5.
    const double misalignment[9] = {1, tilt, -tilt, -tilt, 1, tilt, tilt, -tilt, 1};
    std::memcpy(values, misalignment, sizeof misalignment);
    values[9] = 0.012 * (camId + 1);  // accelerometer bias, m/s^2
    values[10] = -0.008 * (camId + 1);
    values[11] = 0.021;
    values[12] = 1.0003;  // accelerometer scale
    values[13] = 0.9996;
    values[14] = 1.0001;
    values[15] = 2.1e-4;  // gyro bias, rad/s
    values[16] = -1.4e-4;
    values[17] = 0.8e-4;
    values[18] = 25.0;  // reference temperature, degrees Celsius
    // The array's length is the block's size rounded down to whole doubles, so the copy cannot
    // overrun it; slots not set above stay zero.
    std::memcpy(imu.bytes, values, sizeof values);
}

struct Rectification {
    cv::Mat r1, r2, p1, p2;
};

// As the tool rectifies: zero disparity at infinity, only valid pixels in view.
Rectification rectificationOf(const RigDesign& design) {
    const cv::Size size(design.cols, design.rows);
    const cv::Mat r(rotationOf(design.factoryRvec)), t(design.factoryT);
    Rectification rect;
    cv::Mat q;
    // Alpha 0 crops to valid pixels, and the output size equals the input size, matching dstCols
    // and dstRows in the record.
    cv::stereoRectify(cameraMatrix(design.lens1), distortion(design.lens1),
                      cameraMatrix(design.lens2), distortion(design.lens2), size, r, t, rect.r1,
                      rect.r2, rect.p1, rect.p2, q, cv::CALIB_ZERO_DISPARITY, 0, size);
    return rect;
}

SensorRig makeRig(int camId) {
    // The id is not checked here; it must be a valid index into the designs.
    const RigDesign& design = kDesigns[camId];
    SensorRig rig;
    rig.camId = camId;
    HalvoBase::CalibParam& p = rig.factory;
    p.srcCols = p.dstCols = design.cols;
    p.srcRows = p.dstRows = design.rows;
    putLens(design.lens1, p.M1, p.D1);
    putLens(design.lens2, p.M2, p.D2);

    const cv::Matx33d factoryR = rotationOf(design.factoryRvec);
    const cv::Mat r(factoryR);
    putMatrix(r, p.R);
    for (int i = 0; i < 3; ++i)
        p.t[i] = design.factoryT[i];

    const Rectification rect = rectificationOf(design);
    putMatrix(rect.r1, p.R1);
    putMatrix(rect.r2, p.R2);
    putProjection(rect.p1, p.P1);
    putProjection(rect.p2, p.P2);
    putEuler(r, p.eulerR);
    putEuler(rect.r1, p.eulerR1);
    putEuler(rect.r2, p.eulerR2);
    // These errors are set by formula, not measured: id 5 gets 0.21 + 0.065 = 0.275 for both
    // cameras.
    p.errRepr[0][0] = p.errRepr[0][1] = 0.21 + 0.013 * camId;
    p.errYEpi[0][0] = 0.043 + 0.004 * camId;
    p.errYEpi[0][1] = 0.031 + 0.002 * camId;

    // Multiplying on the left applies the drift in camera 2's frame, after the factory rotation.
    // The translation drift is simply added, so the front pair's t becomes (0.244, 9.89, 0.129)
    // cm.
    rig.truth.R_cam2_cam1 = rotationOf(design.driftRvec) * factoryR;
    rig.truth.t_cam2_cam1_cm = design.factoryT + design.driftT;
    fillImu(camId, rig.imu);
    return rig;
}

}  // namespace

std::vector<uint8_t> makeFactoryTables(int camId) {
    std::vector<uint8_t> tables;
    // An unknown id yields an empty vector.
    if (camId < 0 || camId >= HalvoBase::kSensorCount)
        return tables;
    const RigDesign& design = kDesigns[camId];
    const cv::Size size(design.cols, design.rows);
    const Rectification rect = rectificationOf(design);
    appendTable(cameraMatrix(design.lens1), distortion(design.lens1), rect.r1, rect.p1, size,
                tables);
    appendTable(cameraMatrix(design.lens2), distortion(design.lens2), rect.r2, rect.p2, size,
                tables);
    return tables;
}

SensorRigs makeSensorRigs() {
    SensorRigs rigs;
    for (int id = 0; id < HalvoBase::kSensorCount; ++id) {
        rigs[id] = makeRig(id);
        // Must follow makeRig, which leaves lens zeroed. Being a copy, lens can later be moved
        // without altering the served record.
        rigs[id].lens = rigs[id].factory;
    }
    return rigs;
}

double expectedRollDeg(int camId) {
    switch (camId) {
        case 0:
            return 90;
        case 1:
            return -90;
        // Ids outside the table also get 0.
        default:
            return 0;
    }
}

}  // namespace ocusim
