/*
 * Turns the depth, uncertainty, cross-check and intrinsics members of a report into HTML sections,
 * and takes the sentence about a moved lens from a failed verdict's reasons. metresSections picks
 * each member and its limit out of the report, hands them to one section builder each and joins
 * the results in page order. The builders keep no state; an absent or null member reaches them as
 * an empty object or array, which is what they test for. Only disparityMap draws, into a QImage
 * embedded as a PNG URI; it draws text, so a Qt GUI application object must exist first.
 */
#include "report_metres.h"

#include <QImage>
#include <QJsonArray>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "page_parts.h"

namespace ocureport {

namespace {

using detail::esc;
using detail::fixed;
using detail::pngUri;

// The map as drawn: the rectified image's longer side this long, the colour scale beside it.
constexpr int kMapLongSide = 480, kMapMargin = 40, kScaleWidth = 18, kScaleRoom = 110;

// Despite its name it joins however many values the array holds: three for x, y, z and four for
// fx, fy, cx, cy. A value that is not an array is read as an empty one and gives an empty text.
QString triple(const QJsonValue& v, int decimals) {
    const QJsonArray a = v.toArray();
    QStringList parts;
    for (const QJsonValue& x : a)
        parts << fixed(x, decimals);
    return parts.join(QStringLiteral(", "));
}

// From dark blue through green to yellow: light where the uncertainty is large.
QColor scaleColour(double t) {
    // The clamp has to come before the index is worked out, since a t well below 0 would point
    // before the first stop.
    t = std::clamp(t, 0.0, 1.0);
    static const QColor stops[] = {QColor(48, 18, 110), QColor(33, 102, 172), QColor(30, 160, 130),
                                   QColor(120, 200, 60), QColor(250, 230, 40)};
    // Five stops make four equal intervals. For t = 0.625, at is 2.5, i is 2 and f is 0.5, so the
    // colour lies halfway between (30, 160, 130) and (120, 200, 60), which is (75, 180, 95).
    const double at = t * 4;
    // At t = 1 the position is 4. Holding i at 3 keeps stops[i + 1] on the last stop, and f = 1
    // then gives exactly that colour.
    const int i = std::min(3, static_cast<int>(at));
    const double f = at - i;
    const QColor& a = stops[i];
    const QColor& b = stops[i + 1];
    return QColor(static_cast<int>(a.red() + f * (b.red() - a.red())),
                  static_cast<int>(a.green() + f * (b.green() - a.green())),
                  static_cast<int>(a.blue() + f * (b.blue() - a.blue())));
}

// The predicted sigma of the across-line disparity over the rectified image, with its scale.
QString disparityMap(const QJsonObject& map, const QString& axis) {
    const int cols = map[QStringLiteral("cols")].toInt(),
              rows = map[QStringLiteral("rows")].toInt();
    const QJsonArray sigma = map[QStringLiteral("sigma_px")].toArray();
    const QJsonArray size = map[QStringLiteral("rectified_size")].toArray();
    // The size limits are tested before the product, so cols * rows is at most 65536 and cannot
    // overflow. The count must match exactly because the drawing loop reads sigma at r * cols + c.
    // A report without a map stops at cols <= 0.
    if (cols <= 0 || rows <= 0 || cols > 256 || rows > 256 || sigma.size() != cols * rows)
        return QStringLiteral("<p>No map of the across-line disparity in this report.</p>");
    // The map is scaled to its own largest value, so equal colours in two reports do not mean
    // equal sigmas; the number printed at the top of the scale says what the brightest colour
    // stands for.
    double top = 0;
    for (const QJsonValue& v : sigma)
        top = std::max(top, v.toDouble());
    // With no value above 0 there is nothing to scale by. A top of 1 avoids dividing by zero, and
    // the whole map takes the darkest colour.
    if (!(top > 0))
        top = 1;
    // The longer side is 480 px and the other follows the grid's shape, but never below 40 px. A
    // grid of 32 by 24 cells gives 480 by 360.
    const int width = cols >= rows ? kMapLongSide : std::max(40, kMapLongSide * cols / rows);
    const int height = cols >= rows ? std::max(40, kMapLongSide * rows / cols) : kMapLongSide;
    QImage image(kMapMargin + width + kScaleRoom, height + 2 * kMapMargin, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            // Each cell's size is the difference of two rounded edges, not width / cols, so that
            // neighbours meet without gaps and the last cell ends on the frame. With 7 columns
            // over 480 px the first cell runs from 0 to 68 and the second from 68 to 137, 68 and
            // 69 px wide.
            const QRect cell(kMapMargin + c * width / cols, kMapMargin + r * height / rows,
                             (c + 1) * width / cols - c * width / cols,
                             (r + 1) * height / rows - r * height / rows);
            p.fillRect(cell, scaleColour(sigma[r * cols + c].toDouble() / top));
        }
    }
    p.setPen(QPen(Qt::black, 1));
    p.drawRect(kMapMargin, kMapMargin, width, height);
    const QString sizeText = QStringLiteral("%1 x %2 px rectified image of camera 1")
                                 .arg(size[0].toInt())
                                 .arg(size[1].toInt());
    p.drawText(QRect(kMapMargin, height + kMapMargin + 4, width, 20), Qt::AlignHCenter, sizeText);
    p.drawText(QRect(0, 8, image.width(), 24), Qt::AlignHCenter,
               QStringLiteral("1-sigma of the %1 disparity at %2 m (px)")
                   .arg(axis, fixed(map[QStringLiteral("range_m")], 0)));
    const int x = kMapMargin + width + 20;
    // One line per pixel row, from the largest value at the top (y = 0 gives 1) to 0 at the
    // bottom. The height is at least 40, so height - 1 is never zero.
    for (int y = 0; y < height; ++y)
        p.fillRect(QRect(x, kMapMargin + y, kScaleWidth, 1),
                   scaleColour(1.0 - static_cast<double>(y) / (height - 1)));
    p.drawRect(x, kMapMargin, kScaleWidth, height);
    p.drawText(QPoint(x + kScaleWidth + 6, kMapMargin + 10), QString::number(top, 'f', 4));
    p.drawText(QPoint(x + kScaleWidth + 6, kMapMargin + height), QStringLiteral("0"));
    // Painting is ended before the image is encoded, so that no active painter still holds it.
    p.end();
    return QStringLiteral("<img alt='across-line disparity sigma' src='%1'>").arg(pngUri(image));
}

// The heading comes out even when nothing was measured, so the page keeps its metres anchor. axis
// goes into the map's title as well as the text, so it has to be a plain "x" or "y".
QString depthSection(const QJsonObject& depth, const QString& axis) {
    QString html = QStringLiteral("<h2 id=metres>Depth error at working range</h2>");
    if (depth.isEmpty())
        return html + QStringLiteral("<p>Not measured.</p>");
    // The error in mm and as a part of the range, on the axis and at the worst corner alike.
    const auto error = [](const QJsonValue& mm, const QJsonValue& percent) {
        return QStringLiteral("<td>%1 mm</td><td>%2 %</td>").arg(fixed(mm, 1), fixed(percent, 3));
    };
    QString rows;
    for (const QJsonValue& v : depth[QStringLiteral("ranges")].toArray()) {
        const QJsonObject r = v.toObject();
        rows += QStringLiteral("<tr><td>%1 m</td>").arg(fixed(r[QStringLiteral("range_m")], 0)) +
                error(r[QStringLiteral("axis_mm")], r[QStringLiteral("axis_percent")]) +
                error(r[QStringLiteral("corner_mm")], r[QStringLiteral("corner_percent")]) +
                QStringLiteral("</tr>");
    }
    // All three texts go in with one arg call, which fills the place markers in a single pass. The
    // rows hold percent signs of their own, and a chain of separate calls would search those
    // again.
    html += QStringLiteral(
                "<p>The predicted 1-sigma error of the depth this calibration gives, from the "
                "uncertainty of R and t alone (the stereo matching adds its own), for this "
                "pair's baseline of %1 mm and rectified focal length of %2 px.</p>"
                "<table><tr><th>Range</th><th colspan=2>On the optical axis</th>"
                "<th colspan=2>Worst image corner</th></tr>%3</table>")
                .arg(fixed(depth[QStringLiteral("baseline_mm")], 1),
                     fixed(depth[QStringLiteral("focal_px")], 1), rows);
    html += QStringLiteral(
                "<h3>Uncertainty of the across-line disparity</h3><p>Where the rectified images "
                "of the two cameras may not line up because R and t are uncertain (the %1 "
                "difference, which stereo matching assumes zero).</p>%2")
                .arg(esc(axis),
                     disparityMap(depth[QStringLiteral("across_disparity_map")].toObject(), axis));
    return html;
}

QString uncertaintySection(const QJsonObject& u) {
    QString html = QStringLiteral("<h2>Uncertainty of R and t</h2>");
    if (u.isEmpty())
        return html + QStringLiteral("<p>Not measured.</p>");
    // An absent leave_one_out reads as an empty object, so the figures from the covariance are
    // still drawn when the views were not solved again.
    const QJsonObject loo = u[QStringLiteral("leave_one_out")].toObject();
    return html +
           QStringLiteral(
               "<p>From the solve's Jacobian at its optimum and the residuals' covariance (a "
               "corner's error is largely shared by the two cameras, which hardly moves R and "
               "t). Residual sigma %1 px per coordinate.</p><table>"
               "<tr><td>Rotation, 1 sigma about x, y, z</td><td>%2 deg</td></tr>"
               "<tr><td>Translation, 1 sigma along x, y, z</td><td>%3 mm</td></tr>"
               "<tr><td>Baseline length, 1 sigma</td><td>%4 mm</td></tr>"
               "<tr><td>Leave-one-out spread (%5 views, rotation; translation)</td>"
               "<td>%6 deg; %7 mm</td></tr></table>")
               .arg(fixed(u[QStringLiteral("residual_sigma_px")], 3),
                    triple(u[QStringLiteral("rotation_sigma_deg_xyz")], 5),
                    triple(u[QStringLiteral("translation_sigma_mm_xyz")], 4),
                    fixed(u[QStringLiteral("baseline_length_sigma_mm")], 4),
                    fixed(loo[QStringLiteral("solves")], 0),
                    fixed(loo[QStringLiteral("rotation_sigma_deg")], 5),
                    fixed(loo[QStringLiteral("translation_sigma_mm")], 4));
}

// The limit is only printed beside the ratio. Nothing is judged or coloured here, so changing this
// text does not touch the verdict.
QString crossCheckSection(const QJsonObject& c, double limit) {
    QString html = QStringLiteral("<h2>The data against itself: odd views against even</h2>");
    if (c.isEmpty())
        return html + QStringLiteral("<p>Not measured.</p>");
    const double ratio = c[QStringLiteral("ratio")].toDouble();
    return html +
           QStringLiteral(
               "<p>The odd and the even views solved apart (%1 and %2 views) differ by %3 deg "
               "in rotation (x, y, z) and %4 mm in translation. Against what their two "
               "covariances predict that is <b>%5</b> times the expected size (limit %6): "
               "near 1 when the model fits the data; far above it when it does not (a board "
               "that is not flat or moved, a wrong scale on one axis, wrong stored "
               "intrinsics).</p>")
               .arg(fixed(c[QStringLiteral("odd_views")], 0),
                    fixed(c[QStringLiteral("even_views")], 0),
                    triple(c[QStringLiteral("rotation_difference_deg_xyz")], 4),
                    triple(c[QStringLiteral("translation_difference_mm_xyz")], 3),
                    QString::number(ratio, 'f', 2), QString::number(limit, 'f', 2));
}

// limit is the threshold and worst the figure that the verdict was judged on; the two together
// decide which camera's row is marked.
QString intrinsicsSection(const QJsonArray& lenses, double limit, double worst) {
    QString html =
        QStringLiteral(
            "<h2>The stored intrinsics tested</h2><p>Each camera solved again with its focal "
            "lengths and principal point free. The test statistic is Wald's chi-square of the "
            "fitted change against its covariance (4 degrees of freedom; the likelihood ratio's "
            "equal for this fit): chance alone gives about 4, rendered boards with their corner "
            "detector's small bias 80 to 150. The calibration is refused above %1: extrinsics "
            "solved with intrinsics that no longer fit are wrong. Nothing is changed in the "
            "aircraft's intrinsics.</p><table><tr><th>Camera</th><th>chi-square</th>"
            "<th>fx, fy, cx, cy fitted minus stored (px)</th><th>1 sigma (px)</th>"
            "<th>Finding</th></tr>")
            .arg(QString::number(limit, 'f', 0));
    // The table is already open in html at this point, so both ways out have to close it.
    if (lenses.isEmpty())
        return html + QStringLiteral("</table><p>Not measured.</p>");
    for (const QJsonValue& v : lenses) {
        const QJsonObject l = v.toObject();
        const double chi2 = l[QStringLiteral("chi2")].toDouble();
        // Only the camera that gave the worst figure is marked, and only when that figure is over
        // the limit. With a limit of 300 and cameras at 400 and 450, just the 450 row is "bad".
        // The comparison is exact, so it relies on the report holding the same number in both
        // places.
        const bool named = std::isfinite(chi2) && chi2 == worst && chi2 > limit;
        html += QStringLiteral(
                    "<tr class=%1><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td></tr>")
                    .arg(named ? QStringLiteral("bad") : QStringLiteral("plain"),
                         fixed(l[QStringLiteral("camera")], 0), fixed(l[QStringLiteral("chi2")], 1),
                         triple(l[QStringLiteral("offset_px_fx_fy_cx_cy")], 2),
                         triple(l[QStringLiteral("sigma_px_fx_fy_cx_cy")], 2),
                         esc(l[QStringLiteral("finding")].toString()));
    }
    return html + QStringLiteral("</table>");
}

}  // namespace

QString metresSections(const QJsonObject& report) {
    const QJsonObject figures = report[QStringLiteral("figures")].toObject();
    const QJsonObject limits = report[QStringLiteral("thresholds")].toObject();
    // Whatever the report holds, only the literal "x" or "y" goes on from here; any value other
    // than "x", or none, counts as "y".
    const QString axis = figures[QStringLiteral("epipolar_axis")].toString() == QLatin1String("x")
                             ? QStringLiteral("x")
                             : QStringLiteral("y");
    // The same key, intrinsics_test_chi2, is read from two objects: in thresholds it is the limit,
    // in figures the measured value. The two arguments are both doubles, so the compiler would not
    // notice them swapped.
    return depthSection(report[QStringLiteral("depth_error")].toObject(), axis) +
           uncertaintySection(report[QStringLiteral("uncertainty")].toObject()) +
           crossCheckSection(report[QStringLiteral("cross_check")].toObject(),
                             limits[QStringLiteral("cross_check_ratio")].toDouble()) +
           intrinsicsSection(report[QStringLiteral("intrinsics_test")].toArray(),
                             limits[QStringLiteral("intrinsics_test_chi2")].toDouble(),
                             figures[QStringLiteral("intrinsics_test_chi2")].toDouble());
}

// Gives one escaped sentence with a space after it, ready to stand before further advice. Without
// a matching reason it gives an empty text, which the caller can append as it is.
QString movedLensAdvice(const QJsonObject& report) {
    // The verdict's own reason carries the finding after the figure: "intrinsics_test_chi2 ...
    // over ...: camera 2's focal length ...".
    for (const QJsonValue& v : report[QStringLiteral("reasons")].toArray()) {
        const QString reason = v.toString();
        // The space at the end of the prefix makes the whole key match, so a longer key that
        // starts the same way is passed over.
        if (!reason.startsWith(QLatin1String("intrinsics_test_chi2 ")))
            continue;
        // The finding starts after the first colon followed by a space. "intrinsics_test_chi2 450
        // over 300: camera 2's focal length" gives "Camera 2's focal length. ". A reason without
        // that separator ends the search with an empty text.
        const int colon = reason.indexOf(QLatin1String(": "));
        if (colon < 0)
            return {};
        QString finding = reason.mid(colon + 2);
        // An empty string has no first character to write to, hence the test before capitalising.
        if (!finding.isEmpty())
            finding[0] = finding[0].toUpper();
        // Escaping comes last, so that the capital goes to the text's own first letter and not
        // into an HTML entity.
        return esc(finding) + QStringLiteral(". ");
    }
    return {};
}

}  // namespace ocureport
