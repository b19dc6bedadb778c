#include "ocuquality/stereo_bundle.h"

#include <opencv2/calib3d.hpp>

#include <cmath>

namespace ocuquality {

namespace {

constexpr int kPose = 6;  // rvec, t of one view

// The normal equations of one view at the current state: rows are the view's residuals in
// camera 1 then camera 2, columns its pose (p) and the shared parameters (s).
struct ViewBlocks {
    cv::Matx66d A;  // Jp^T Jp
    cv::Mat B;      // Jp^T Js, 6 x S
    cv::Mat C;      // Js^T Js, S x S
    cv::Vec6d gp;   // Jp^T e
    cv::Mat gs;     // Js^T e, S x 1
    cv::Matx66d Ainv;
    cv::Mat S, b;       // the view's share of the reduced system: C - B^T A^-1 B, gs - B^T A^-1 gp
    cv::Mat e, Jp, Js;  // kept from the last linearisation only (the covariance needs them)
};

cv::Matx33d cameraWith(const cv::Matx33d& K, const cv::Vec4d& offset) {
    cv::Matx33d k = K;
    k(0, 0) += offset[0];
    k(1, 1) += offset[1];
    k(0, 2) += offset[2];
    k(1, 2) += offset[3];
    return k;
}

struct Problem {
    const BundleData& data;
    const BundleSetup& setup;
    bool free(int camera) const { return (setup.freeCamera & camera) != 0; }
    // The first of camera's four lens columns among the shared parameters; -1 when held.
    int lensColumn(int camera) const {
        if (!free(camera))
            return -1;
        return camera == 1 || !free(1) ? 6 : 10;
    }
    int shared() const { return 6 + (free(1) ? 4 : 0) + (free(2) ? 4 : 0); }
    cv::Matx33d K(int camera, const BundleState& s) const {
        const cv::Matx33d& k = camera == 1 ? data.K1 : data.K2;
        return free(camera) ? cameraWith(k, s.lensOffsetPx[camera - 1]) : k;
    }
};

// The projections are made in double: in float the residuals' rounding alone moves the sum of
// squares by more than the last steps of the solve do.
std::vector<cv::Point3d> inDouble(const std::vector<cv::Point3f>& points) {
    return std::vector<cv::Point3d>(points.begin(), points.end());
}

double sumSquares(const std::vector<cv::Point2d>& p, const std::vector<cv::Point2f>& observed) {
    double sum = 0;
    for (size_t j = 0; j < p.size(); ++j) {
        const double dx = p[j].x - observed[j].x, dy = p[j].y - observed[j].y;
        sum += dx * dx + dy * dy;
    }
    return sum;
}

// The sum of squared residuals of the solved views at `s`.
double ssrOf(const Problem& pb, const BundleState& s) {
    double ssr = 0;
    const cv::Matx33d K1 = pb.K(1, s), K2 = pb.K(2, s);
    std::vector<cv::Point2d> p;
    for (int v : pb.setup.views) {
        const std::vector<cv::Point3d> object = inDouble((*pb.data.objectPoints)[v]);
        cv::projectPoints(object, s.rvecCam1Board[v], s.tCam1BoardCm[v], K1, pb.data.D1, p);
        ssr += sumSquares(p, (*pb.data.imagePoints1)[v]);
        cv::Mat rv2, tv2;
        cv::composeRT(s.rvecCam1Board[v], s.tCam1BoardCm[v], s.r, s.tCm, rv2, tv2);
        cv::projectPoints(object, rv2, tv2, K2, pb.data.D2, p);
        ssr += sumSquares(p, (*pb.data.imagePoints2)[v]);
    }
    return ssr;
}

// Residuals and Jacobian of view v's corners in one camera, appended to e, Jp, Js at `row`.
void fillRows(const std::vector<cv::Point2d>& p, const std::vector<cv::Point2f>& observed,
              const cv::Mat& Jpose, const cv::Mat& Jshared, const cv::Mat& Jlens, int lensColumn,
              int row, cv::Mat& e, cv::Mat& Jp, cv::Mat& Js) {
    const int n = static_cast<int>(p.size());
    for (int j = 0; j < n; ++j) {
        e.at<double>(row + 2 * j) = p[j].x - observed[j].x;
        e.at<double>(row + 2 * j + 1) = p[j].y - observed[j].y;
    }
    Jpose.copyTo(Jp.rowRange(row, row + 2 * n));
    if (!Jshared.empty())
        Jshared.copyTo(Js.rowRange(row, row + 2 * n).colRange(0, 6));
    if (lensColumn >= 0)
        Jlens.copyTo(Js.rowRange(row, row + 2 * n).colRange(lensColumn, lensColumn + 4));
}

// The view's blocks at `s`; returns its sum of squared residuals.
double linearizeView(const Problem& pb, const BundleState& s, int v, ViewBlocks& out, bool keep) {
    const int S = pb.shared();
    const std::vector<cv::Point3d> object = inDouble((*pb.data.objectPoints)[v]);
    const int n = static_cast<int>(object.size());
    cv::Mat e(4 * n, 1, CV_64F), Jp(4 * n, kPose, CV_64F), Js = cv::Mat::zeros(4 * n, S, CV_64F);

    std::vector<cv::Point2d> p;
    cv::Mat J;  // 2n x 15: rvec, t, f, c, distortion
    cv::projectPoints(object, s.rvecCam1Board[v], s.tCam1BoardCm[v], pb.K(1, s), pb.data.D1, p, J);
    fillRows(p, (*pb.data.imagePoints1)[v], J.colRange(0, 6), cv::Mat(), J.colRange(6, 10),
             pb.lensColumn(1), 0, e, Jp, Js);

    // Camera 2 sees the board at (exp(r) exp(rv), exp(r) tv + t): chain rule through the
    // composition's own derivatives.
    cv::Mat rv2, tv2, dr3dr1, dr3dt1, dr3dr2, dr3dt2, dt3dr1, dt3dt1, dt3dr2, dt3dt2;
    cv::composeRT(s.rvecCam1Board[v], s.tCam1BoardCm[v], s.r, s.tCm, rv2, tv2, dr3dr1, dr3dt1,
                  dr3dr2, dr3dt2, dt3dr1, dt3dt1, dt3dr2, dt3dt2);
    cv::projectPoints(object, rv2, tv2, pb.K(2, s), pb.data.D2, p, J);
    const cv::Mat Jr = J.colRange(0, 3), Jt = J.colRange(3, 6);
    cv::Mat pose(2 * n, kPose, CV_64F), shared(2 * n, 6, CV_64F);
    pose.colRange(0, 3) = Jr * dr3dr1 + Jt * dt3dr1;
    pose.colRange(3, 6) = Jr * dr3dt1 + Jt * dt3dt1;
    shared.colRange(0, 3) = Jr * dr3dr2 + Jt * dt3dr2;
    shared.colRange(3, 6) = Jr * dr3dt2 + Jt * dt3dt2;
    fillRows(p, (*pb.data.imagePoints2)[v], pose, shared, J.colRange(6, 10), pb.lensColumn(2),
             2 * n, e, Jp, Js);

    cv::Mat A = Jp.t() * Jp;  // into the fixed-size block through a header on its storage
    A.copyTo(cv::Mat(6, 6, CV_64F, out.A.val));
    out.B = Jp.t() * Js;
    out.C = Js.t() * Js;
    cv::Mat gp = Jp.t() * e;
    gp.copyTo(cv::Mat(6, 1, CV_64F, out.gp.val));
    out.gs = Js.t() * e;
    if (keep) {
        out.e = e;
        out.Jp = Jp;
        out.Js = Js;
    }
    return e.dot(e);
}

struct System {
    std::vector<ViewBlocks> views;  // in the order of setup.views
    cv::Mat S, b;                   // reduced: sum of the views' shares
    double ssr = 0;
};

// Eliminates each view's pose with damping `lambda` (relative, on the diagonals). False when a
// block is singular.
bool reduce(System& sys, int S, double lambda) {
    sys.S = cv::Mat::zeros(S, S, CV_64F);
    sys.b = cv::Mat::zeros(S, 1, CV_64F);
    for (ViewBlocks& vb : sys.views) {
        cv::Matx66d A = vb.A;
        for (int i = 0; i < kPose; ++i)
            A(i, i) *= 1 + lambda;
        if (!cv::invert(A, vb.Ainv, cv::DECOMP_CHOLESKY))
            return false;
        const cv::Mat Ainv(vb.Ainv), BtAinv = vb.B.t() * Ainv;
        vb.S = vb.C - BtAinv * vb.B;
        vb.b = vb.gs - BtAinv * cv::Mat(vb.gp);
        sys.S += vb.S;
        sys.b += vb.b;
    }
    for (int i = 0; i < S; ++i)
        sys.S.at<double>(i, i) += lambda * sys.S.at<double>(i, i);
    return true;
}

bool linearize(const Problem& pb, const BundleState& s, System& sys, bool keep = false) {
    sys.views.resize(pb.setup.views.size());
    sys.ssr = 0;
    for (size_t i = 0; i < pb.setup.views.size(); ++i)
        sys.ssr += linearizeView(pb, s, pb.setup.views[i], sys.views[i], keep);
    return std::isfinite(sys.ssr);
}

void applyShared(const Problem& pb, const cv::Mat& ds, BundleState& s) {
    for (int i = 0; i < 3; ++i) {
        s.r[i] += ds.at<double>(i);
        s.tCm[i] += ds.at<double>(3 + i);
    }
    for (int camera = 1; camera <= 2; ++camera) {
        const int column = pb.lensColumn(camera);
        for (int i = 0; column >= 0 && i < 4; ++i)
            s.lensOffsetPx[camera - 1][i] += ds.at<double>(column + i);
    }
}

// The state after the step that the reduced system `sys` gives.
BundleState stepped(const Problem& pb, const System& sys, const cv::Mat& ds,
                    const BundleState& from) {
    BundleState s = from;
    applyShared(pb, ds, s);
    for (size_t i = 0; i < sys.views.size(); ++i) {
        const ViewBlocks& vb = sys.views[i];
        cv::Mat g = cv::Mat(vb.gp) + vb.B * ds;
        cv::Mat dp = -(cv::Mat(vb.Ainv) * g);
        const int v = pb.setup.views[i];
        for (int k = 0; k < 3; ++k) {
            s.rvecCam1Board[v][k] += dp.at<double>(k);
            s.tCam1BoardCm[v][k] += dp.at<double>(3 + k);
        }
    }
    return s;
}

bool wellFormed(const BundleData& data, const BundleSetup& setup, const BundleState& state) {
    if (!data.objectPoints || !data.imagePoints1 || !data.imagePoints2 || setup.views.empty() ||
        (setup.freeCamera < 0 || setup.freeCamera > 3) || data.D1.total() != 5 ||
        data.D2.total() != 5)
        return false;
    const size_t all = data.objectPoints->size();
    if (data.imagePoints1->size() != all || data.imagePoints2->size() != all ||
        state.rvecCam1Board.size() != all || state.tCam1BoardCm.size() != all)
        return false;
    for (int v : setup.views) {
        if (v < 0 || static_cast<size_t>(v) >= all)
            return false;
        const size_t n = (*data.objectPoints)[v].size();
        if (n < 4 || (*data.imagePoints1)[v].size() != n || (*data.imagePoints2)[v].size() != n)
            return false;
    }
    return true;
}

// The residuals' covariance over one corner's four coordinates (camera 1 x, y, camera 2 x, y),
// times `scale` for the degrees of freedom the fit takes. A corner's errors are far from
// independent between the cameras: where the board itself is off (its screen's pixel grid, a
// bend) both cameras see the same error, and that common part hardly moves the extrinsics.
cv::Matx44d cornerCovariance(const System& sys, double scale) {
    cv::Matx44d c;
    int corners = 0;
    for (const ViewBlocks& vb : sys.views) {
        const int n = vb.e.rows / 4;
        const double* e = vb.e.ptr<double>();
        for (int j = 0; j < n; ++j) {
            const cv::Vec4d r(e[2 * j], e[2 * j + 1], e[2 * n + 2 * j], e[2 * n + 2 * j + 1]);
            c += r * r.t();
        }
        corners += n;
    }
    return corners > 0 ? c * (scale / corners) : c;
}

// Covariance of the shared parameters as the least-squares solve gives them when each corner's
// four errors have covariance `corner`: the solve's step is ds = -S^-1 sum_v K_v e_v with
// K_v = Js^T - B^T A^-1 Jp^T (each view's pose eliminated), so
// cov(ds) = S^-1 (sum_v sum_corners K_vj corner K_vj^T) S^-1. With independent errors of variance
// s^2 this is s^2 S^-1, the usual propagation.
cv::Mat sandwich(const System& sys, const cv::Mat& Sinv, const cv::Matx44d& corner) {
    const int S = Sinv.rows;
    cv::Mat middle = cv::Mat::zeros(S, S, CV_64F);
    const cv::Mat C(corner);
    for (const ViewBlocks& vb : sys.views) {
        const cv::Mat K = vb.Js.t() - vb.B.t() * cv::Mat(vb.Ainv) * vb.Jp.t();  // S x 4n
        const int n = vb.e.rows / 4;
        cv::Mat Kj(S, 4, CV_64F);
        for (int j = 0; j < n; ++j) {
            K.col(2 * j).copyTo(Kj.col(0));
            K.col(2 * j + 1).copyTo(Kj.col(1));
            K.col(2 * n + 2 * j).copyTo(Kj.col(2));
            K.col(2 * n + 2 * j + 1).copyTo(Kj.col(3));
            middle += Kj * C * Kj.t();
        }
    }
    return Sinv * middle * Sinv;
}

}  // namespace

BundleData bundleDataOf(const QualityInputs& in) {
    BundleData d;
    d.objectPoints = &in.objectPoints;
    d.imagePoints1 = &in.imagePoints1;
    d.imagePoints2 = &in.imagePoints2;
    d.K1 = cv::Matx33d(in.K1);
    d.K2 = cv::Matx33d(in.K2);
    d.D1 = in.D1.reshape(1, 1);
    d.D2 = in.D2.reshape(1, 1);
    return d;
}

cv::Vec3d rotationOmega(const cv::Matx33d& a, const cv::Matx33d& b) {
    // The vision library's rotation vector returns zero below 1e-5 rad, more than the
    // differences measured here; the axis-angle formula holds at every angle below pi.
    const cv::Matx33d m = a * b.t();
    const cv::Vec3d v(m(2, 1) - m(1, 2), m(0, 2) - m(2, 0), m(1, 0) - m(0, 1));
    const double s = cv::norm(v) / 2, c = (m(0, 0) + m(1, 1) + m(2, 2) - 1) / 2;
    const double angle = std::atan2(s, c);
    return s > 1e-15 ? v * (angle / (2 * s)) : v / 2;
}

bool initialPoses(const BundleData& data, const std::vector<int>& views, BundleState& state) {
    const size_t all = data.objectPoints ? data.objectPoints->size() : 0;
    state.rvecCam1Board.resize(all);
    state.tCam1BoardCm.resize(all);
    try {
        for (int v : views) {
            if (v < 0 || static_cast<size_t>(v) >= all || (*data.objectPoints)[v].size() < 4)
                return false;
            cv::Vec3d rvec, t;
            if (!cv::solvePnP((*data.objectPoints)[v], (*data.imagePoints1)[v], data.K1, data.D1,
                              rvec, t))
                return false;
            state.rvecCam1Board[v] = rvec;
            state.tCam1BoardCm[v] = t;
        }
    } catch (const cv::Exception&) {
        return false;
    }
    return true;
}

bool solveBundle(const BundleData& data, const BundleSetup& setup, BundleState& state,
                 BundleFit& fit, bool leaveOneOut) {
    fit = BundleFit{};
    if (!wellFormed(data, setup, state))
        return false;
    const Problem pb{data, setup};
    const int S = pb.shared();
    for (int camera = 1; camera <= 2; ++camera) {
        if (!pb.free(camera))
            state.lensOffsetPx[camera - 1] = cv::Vec4d();
    }
    try {
        System sys;
        if (!linearize(pb, state, sys))
            return false;
        // Levenberg-Marquardt: the start is close (the engine's solution, or the full one for a
        // part), so the damping mostly stays small and each iteration is one Gauss-Newton step.
        double lambda = 1e-4;
        for (int it = 0; it < setup.maxIterations; ++it) {
            if (!reduce(sys, S, lambda))
                return false;
            cv::Mat ds;
            if (!cv::solve(sys.S, -sys.b, ds, cv::DECOMP_CHOLESKY))
                return false;
            const BundleState next = stepped(pb, sys, ds, state);
            const double ssr = ssrOf(pb, next);
            ++fit.iterations;
            if (std::isfinite(ssr) && ssr <= sys.ssr) {
                const bool done = sys.ssr - ssr <= 1e-9 * sys.ssr + 1e-14;
                state = next;
                if (!linearize(pb, state, sys))
                    return false;
                lambda = std::max(lambda / 10, 1e-9);
                if (done)
                    break;
            } else {
                lambda *= 10;
                if (lambda > 1e6)
                    break;  // no step lowers the cost: this is the optimum as far as it goes
            }
        }
        if (!linearize(pb, state, sys, true) || !reduce(sys, S, 0))
            return false;
        cv::Mat Sinv;
        if (cv::invert(sys.S, Sinv, cv::DECOMP_CHOLESKY) == 0)
            return false;

        int corners = 0;
        for (int v : setup.views)
            corners += static_cast<int>((*data.objectPoints)[v].size());
        fit.ssrPx2 = sys.ssr;
        fit.residuals = 4 * corners;
        fit.parameters = kPose * static_cast<int>(setup.views.size()) + S;
        if (fit.residuals <= fit.parameters)
            return false;
        const double dof = fit.residuals - fit.parameters;
        fit.sigma2Px2 = sys.ssr / dof;
        fit.cornerCovariance = cornerCovariance(sys, fit.residuals / dof);

        // The solve moves rvec r; the report speaks of the rotation omega about fixed axes.
        // d r / d omega at omega = 0 is the composition's derivative of exp(omega) exp(r).
        cv::Mat r3, t3, dr3dr1, dr3dt1, dr3dr2;
        cv::composeRT(cv::Vec3d(state.r), cv::Vec3d(), cv::Vec3d(), cv::Vec3d(), r3, t3, dr3dr1,
                      dr3dt1, dr3dr2);
        cv::Mat toOmega = cv::Mat::eye(S, S, CV_64F);
        cv::Mat(dr3dr2.inv()).copyTo(toOmega(cv::Rect(0, 0, 3, 3)));
        fit.covariance = toOmega * sandwich(sys, Sinv, fit.cornerCovariance) * toOmega.t();

        if (leaveOneOut) {
            const cv::Matx33d R = [&] {
                cv::Matx33d m;
                cv::Rodrigues(state.r, m);
                return m;
            }();
            for (const ViewBlocks& vb : sys.views) {
                cv::Mat ds;
                cv::Vec3d omega(NAN, NAN, NAN), t(NAN, NAN, NAN);
                if (cv::solve(sys.S - vb.S, -(sys.b - vb.b), ds, cv::DECOMP_CHOLESKY)) {
                    BundleState s = state;
                    applyShared(pb, ds, s);
                    cv::Matx33d Ri;
                    cv::Rodrigues(s.r, Ri);
                    omega = rotationOmega(Ri, R);
                    t = s.tCm;
                }
                fit.leaveOneOutOmega.push_back(omega);
                fit.leaveOneOutTCm.push_back(t);
            }
        }
        fit.solved = true;
        return true;
    } catch (const cv::Exception&) {
        return false;
    }
}

}  // namespace ocuquality
