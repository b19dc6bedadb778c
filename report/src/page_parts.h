// What the report page and the fleet page write the same way: text made safe for HTML, a
// figure with its decimals, and a picture embedded as a PNG data URI (the pages are single
// files the operator can mail on).
#pragma once

#include <QJsonValue>
#include <QSize>
#include <QString>

class QChart;
class QImage;

namespace ocureport::detail {

// `s` with &, <, > and " as entities, for element text and quoted attributes alike.
QString esc(const QString& s);

// `v` with `decimals` decimals; "n/a" where it is not a finite number (a figure the report
// could not measure is null there).
QString fixed(const QJsonValue& v, int decimals);

// `image` as "data:image/png;base64,...".
QString pngUri(const QImage& image);

// `chart` drawn offscreen at `size` (pixels) with antialiasing, as pngUri gives it; takes
// ownership of the chart.
QString chartUri(QChart* chart, QSize size);

}  // namespace ocureport::detail
