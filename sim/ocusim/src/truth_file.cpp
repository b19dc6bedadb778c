/*
 * Writes each rig's rendering truth through cv::FileStorage, first copying the record's packed
 * doubles into matrices, and reports OpenCV's exceptions as a false return.
 */
#include "truth_file.h"

#include <opencv2/core.hpp>

#include <cstring>

namespace ocusim {

namespace {

// The record is packed: its doubles are read byte-wise.
cv::Mat cameraMatrix(const void* pinhole) {
    // The record's order is fx, fy, cx, cy: {800, 810, 640, 360} becomes the rows 800 0 640, 0 810
    // 360 and 0 0 1.
    double v[4];
    std::memcpy(v, pinhole, sizeof v);
    return (cv::Mat_<double>(3, 3) << v[0], 0, v[2], 0, v[1], v[3], 0, 0, 1);
}

cv::Mat distortion(const void* coefficients) {
    // The matrix owns its five values, so it stays valid independently of the record.
    cv::Mat d(1, 5, CV_64F);
    std::memcpy(d.ptr<double>(), coefficients, 5 * sizeof(double));
    return d;
}

}  // namespace

bool writeTruthFile(const std::string& path, const SensorRigs& rigs) {
    try {
        cv::FileStorage fs(path, cv::FileStorage::WRITE);
        if (!fs.isOpened())
            return false;
        for (const SensorRig& rig : rigs) {
            const HalvoBase::CalibParam& p = rig.lens;
            // The brace strings open and close a map, so each must be paired within one pass.
            fs << HalvoBase::sensorWord(rig.camId) << "{";
            fs << "R" << cv::Mat(rig.truth.R_cam2_cam1);
            fs << "t" << cv::Mat(rig.truth.t_cam2_cam1_cm);
            fs << "M1" << cameraMatrix(p.M1) << "D1" << distortion(p.D1);
            fs << "M2" << cameraMatrix(p.M2) << "D2" << distortion(p.D2);
            fs << "srcCols" << p.srcCols << "srcRows" << p.srcRows;
            fs << "lensMoved" << (rig.lensMoved ? 1 : 0);
            if (rig.lensMoved) {
                const HalvoBase::CalibParam& f = rig.factory;
                fs << "storedM1" << cameraMatrix(f.M1) << "storedM2" << cameraMatrix(f.M2);
            }
            fs << "}";
        }
        fs.release();
        return true;
    } catch (const cv::Exception&) {
        // A failure partway may leave an incomplete file at the path.
        return false;
    }
}

}  // namespace ocusim
