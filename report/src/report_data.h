// What the page is drawn from: report.json's small members as they are, and its per-corner and
// per-view arrays reduced to what the charts draw, so that the memory a report takes does not
// grow with the size of those arrays beyond a few bytes a corner.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <vector>

namespace ocureport::detail {

// The views drawn in the per-view chart and the texts kept from lists; a run has 24 views and
// 24 images, a report with more is not one of ours and its page shows how many were left out.
inline constexpr int kMaxViewsCharted = 200;
inline constexpr int kMaxListed = 100;
// The coverage maps put one marker in each cell of this grid over the image: a cell is about
// as wide as a marker on the map (340 px across), and the chart keeps an item per marker.
inline constexpr int kCoverageCells = 128;

// The corners of one camera as the coverage map draws them: the first corner in each cell of
// the grid over the image, or, until the image's size is known, every corner (8 bytes each).
class Coverage {
  public:
    void setImageSize(double cols, double rows);
    void add(double x, double y);
    // The points to draw, each inside the image.
    std::vector<QPointF> points() const;

  private:
    bool inImage(double x, double y) const;
    void addToGrid(double x, double y);

    double cols_ = 0, rows_ = 0;
    bool sized_ = false;
    std::vector<bool> taken_;
    std::vector<QPointF> kept_;   // one per taken cell
    std::vector<float> pending_;  // x, y pairs before the size is known
};

struct ViewRms {
    double camera1 = 0, camera2 = 0;
    int pose = 0;  // the guide's pose the view was captured at, 0 when the report names none
};

struct ReportData {
    QJsonObject report;                 // every other member, texts cut at 4096 characters
    std::vector<float> epipolarErrors;  // the finite ones
    std::vector<ViewRms> views;         // the first kMaxViewsCharted
    int64_t viewCount = 0;
    Coverage coverage1, coverage2;
    QJsonArray images, limitsIgnored;  // the first kMaxListed of each
    int64_t imageCount = 0, limitsIgnoredCount = 0;
};

// The same data from a document read whole (the page of a report built in memory).
ReportData dataOf(const QJsonObject& report);

// Reads report.json from `path`, at most `maxBytes` of it whatever size it claims. False with
// `why` ("... is larger than a report can be", "... is not a report: <where and what>").
bool readReport(const QString& path, int64_t maxBytes, ReportData& out, QString& why);

}  // namespace ocureport::detail
