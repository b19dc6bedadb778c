// report.html: one self-contained page (styles and chart images inline) for the engineer who
// signs the calibration off, drawn from report.json. Needs a QApplication on the calling thread.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace ocureport {

// The page for a parsed report.json.
QByteArray reportPage(const QJsonObject& report);

// Reads `jsonPath` (at most 64 MiB), writes the page to `htmlPath` through a temporary file.
// False, with `why`, on a file that cannot be read or parsed or a page that cannot be written.
bool writeReportPage(const QString& jsonPath, const QString& htmlPath, QString& why);

}  // namespace ocureport
