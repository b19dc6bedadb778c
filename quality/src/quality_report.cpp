#include "ocuquality/quality_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>

namespace ocuquality {

namespace {

// Appends JSON values; numbers that are not finite become null, which JSON has for them.
class Json {
  public:
    std::string text;

    void number(double v) {
        if (!std::isfinite(v)) {
            text += "null";
            return;
        }
        char buffer[40];
        std::snprintf(buffer, sizeof(buffer), "%.9g", v);
        text += buffer;
    }
    void string(const std::string& s) {
        text += '"';
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') {
                text += '\\';
                text += static_cast<char>(c);
            } else if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
                text += buffer;
            } else {
                text += static_cast<char>(c);
            }
        }
        text += '"';
    }
    void key(const char* name) {
        string(name);
        text += ": ";
    }
    void numbers(const double* v, size_t n) {
        text += '[';
        for (size_t i = 0; i < n; ++i) {
            if (i)
                text += ", ";
            number(v[i]);
        }
        text += ']';
    }
    void points(const std::vector<cv::Point2f>& p) {
        text += '[';
        for (size_t i = 0; i < p.size(); ++i) {
            if (i)
                text += ", ";
            const double xy[2] = {p[i].x, p[i].y};
            numbers(xy, 2);
        }
        text += ']';
    }
};

void extrinsics(Json& j, const cv::Matx33d& R, const cv::Vec3d& t) {
    j.text += "{";
    j.key("R");
    j.numbers(R.val, 9);
    j.text += ", ";
    j.key("t_cm");
    j.numbers(t.val, 3);
    j.text += ", ";
    j.key("baseline_mm");
    j.number(cv::norm(t) * 10);
    j.text += "}";
}

}  // namespace

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

std::string sha256Hex(const void* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof(byte), "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

std::string sha256OfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return {};
    }
    char buffer[1 << 16];
    bool ok = true;
    while (in && ok) {
        in.read(buffer, sizeof(buffer));
        if (in.gcount() > 0)
            ok = EVP_DigestUpdate(context, buffer, static_cast<size_t>(in.gcount())) == 1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && in.eof() && EVP_DigestFinal_ex(context, digest, &length) == 1;
    EVP_MD_CTX_free(context);
    if (!ok)
        return {};
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof(byte), "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

std::string reportJson(const QualityInputs& in, const QualityFigures& figures,
                       const QualityLimits& limits, const Verdict& verdict,
                       const ReportContext& context) {
    Json j;
    j.text += "{\n  ";
    j.key("verdict");
    j.string(verdict.passed ? "pass" : "fail");
    j.text += ",\n  ";
    j.key("reasons");
    j.text += '[';
    for (size_t i = 0; i < verdict.reasons.size(); ++i) {
        if (i)
            j.text += ", ";
        j.string(verdict.reasons[i]);
    }
    j.text += "],\n  ";
    j.key("thresholds");
    j.text += '{';
    for (int i = 0; i < kFigureCount; ++i) {
        j.text += i ? ", " : "";
        j.key(kFigures[i].jsonName);
        j.number(limits.value[i]);
    }
    j.text += "},\n  ";
    j.key("units");
    j.text += '{';
    for (int i = 0; i < kFigureCount; ++i) {
        j.text += i ? ", " : "";
        j.key(kFigures[i].jsonName);
        j.string(kFigures[i].unit);
    }
    j.text += "},\n  ";
    j.key("figures");
    j.text += '{';
    for (int i = 0; i < kFigureCount; ++i) {
        j.key(kFigures[i].jsonName);
        j.number(figures.value[i]);
        j.text += ", ";
    }
    j.key("reprojection_rms_camera1_px");
    j.number(figures.reprojectionRms1Px);
    j.text += ", ";
    j.key("reprojection_rms_camera2_px");
    j.number(figures.reprojectionRms2Px);
    j.text += ", ";
    j.key("epipolar_axis");
    j.string(figures.verticalPair ? "x" : "y");
    j.text += ", ";
    j.key("leave_one_out_solves");
    j.number(figures.leaveOneOutSolves);
    j.text += "},\n  ";
    j.key("image_size");
    const double size[2] = {static_cast<double>(in.imageSize.width),
                            static_cast<double>(in.imageSize.height)};
    j.numbers(size, 2);
    j.text += ",\n  ";
    j.key("views");
    j.text += "[\n";
    for (size_t i = 0; i < figures.views.size(); ++i) {
        const ViewFigures& v = figures.views[i];
        j.text += "    {";
        j.key("rms_camera1_px");
        j.number(v.rms1Px);
        j.text += ", ";
        j.key("rms_camera2_px");
        j.number(v.rms2Px);
        j.text += ", ";
        j.key("corners");
        j.number(v.corners);
        j.text += ", ";
        j.key("points1_px");
        j.points(in.imagePoints1[i]);
        j.text += ", ";
        j.key("points2_px");
        j.points(in.imagePoints2[i]);
        j.text += i + 1 < figures.views.size() ? "},\n" : "}\n";
    }
    j.text += "  ],\n  ";
    j.key("epipolar_errors_px");
    j.text += '[';
    for (size_t i = 0; i < figures.epipolarErrorsPx.size(); ++i) {
        j.text += i ? ", " : "";
        j.number(figures.epipolarErrorsPx[i]);
    }
    j.text += "],\n  ";
    j.key("before");
    extrinsics(j, in.beforeR, in.beforeT);
    j.text += ",\n  ";
    j.key("after");
    extrinsics(j, cv::Matx33d(in.R), cv::Vec3d(in.T.reshape(1, 3)));
    j.text += ",\n  ";
    j.key("sensor");
    j.string(context.sensor);
    j.text += ",\n  ";
    j.key("aircraft");
    if (context.aircraftDigest.empty())
        j.text += "null";
    else
        j.string(context.aircraftDigest);
    j.text += ",\n  ";
    j.key("software");
    j.text += '{';
    j.key("version");
    j.string(OCU_VERSION);
    j.text += ", ";
    j.key("opencv");
    j.string(CV_VERSION);
    j.text += "},\n  ";
    j.key("utc_time");
    j.string(context.utcTime.empty() ? utcNow() : context.utcTime);
    j.text += ",\n  ";
    j.key("images");
    j.text += "[\n";
    for (size_t i = 0; i < context.imagePaths.size(); ++i) {
        const std::string& path = context.imagePaths[i];
        j.text += "    {";
        j.key("file");
        j.string(path.substr(path.rfind('/') + 1));
        j.text += ", ";
        j.key("sha256");
        j.string(sha256OfFile(path));
        j.text += i + 1 < context.imagePaths.size() ? "},\n" : "}\n";
    }
    j.text += "  ]\n}\n";
    return j.text;
}

std::string writeFileReplacing(const std::string& path, const std::string& text) {
    std::random_device seed;
    std::string partial;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        partial = path + ".part" + std::to_string(seed());
        fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return "cannot create a file beside " + path + ": " + std::strerror(errno);
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) {
            const std::string why = std::strerror(errno);
            ::close(fd);
            ::unlink(partial.c_str());
            return "cannot write " + partial + ": " + why;
        }
        written += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(partial.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(partial.c_str());
        return "cannot move the report into " + path + ": " + why;
    }
    return {};
}

}  // namespace ocuquality
