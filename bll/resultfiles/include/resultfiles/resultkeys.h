// The keys of the calibration result file ("/reproResult.yml", OpenCV YAML storage), each spelled
// once: the calibration writes them, the conversions check and read them, the record's text dump
// labels its fields with them.
#pragma once

namespace HalvoBase::resultkey {

// Every key, in the order the calibration writes them.
// clang-format off
#define HALVO_RESULT_KEYS(X)                                                                    \
    X(srcRows) X(srcCols) X(dstRows) X(dstCols)                                                 \
    X(M1) X(M2) X(D1) X(D2) X(R) X(t) X(R1) X(R2) X(P1) X(P2)                                   \
    X(eulerR) X(eulerR1) X(eulerR2)                                                             \
    X(E) X(F) X(Q) X(validRect1) X(validRect2)                                                  \
    X(errReprAll) X(errReprEach) X(errXEpiAll) X(errXEpiEach) X(errYEpiAll) X(errYEpiEach)      \
    X(point2D1) X(point2D2) X(point3D) X(rectPoint2D1) X(rectPoint2D2) X(epilineError)          \
    X(mapx1) X(mapy1) X(mapx2) X(mapy2)
// clang-format on

#define HALVO_RESULT_KEY(name) inline constexpr char name[] = #name;
HALVO_RESULT_KEYS(HALVO_RESULT_KEY)
#undef HALVO_RESULT_KEY

}  // namespace HalvoBase::resultkey

// The fields of the parameter record (CalibParam) that each come from the key of the same name,
// in the record's order. The sizes are whole numbers; each of the others is stored as
//   Pinhole:  a camera or projection matrix, of which the record keeps fx, fy, cx, cy;
//   Elements: a matrix or vector, of which the record keeps as many values as the field holds
//             (row-major);
//   Triple:   three numbers, written as a plain sequence.
// clang-format off
#define HALVO_RESULT_SIZE_FIELDS(X) X(srcRows) X(srcCols) X(dstRows) X(dstCols)
#define HALVO_RESULT_VALUE_FIELDS(X)                                                        \
    X(M1, Pinhole) X(M2, Pinhole) X(D1, Elements) X(D2, Elements) X(R, Elements)            \
    X(t, Elements) X(R1, Elements) X(R2, Elements) X(P1, Pinhole) X(P2, Pinhole)            \
    X(eulerR, Triple) X(eulerR1, Triple) X(eulerR2, Triple)
// clang-format on
