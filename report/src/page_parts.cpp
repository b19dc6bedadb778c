/*
 * Makes the HTML fragments that both pages embed; a chart is rendered in a view, grabbed as an
 * image and then encoded like any other picture.
 */
#include "page_parts.h"

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QImage>
#include <QPixmap>

#include <cmath>

namespace ocureport::detail {

QString esc(const QString& s) {
    return s.toHtmlEscaped();
}

QString fixed(const QJsonValue& v, int decimals) {
    return v.isDouble() && std::isfinite(v.toDouble())
               ? QString::number(v.toDouble(), 'f', decimals)
               : QStringLiteral("n/a");
}

QString pngUri(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

QString chartUri(QChart* chart, QSize size) {
    QChartView view(chart);  // owns the chart
    view.setRenderHint(QPainter::Antialiasing);
    view.resize(size);
    chart->resize(size);
    return pngUri(view.grab().toImage());
}

}  // namespace ocureport::detail
