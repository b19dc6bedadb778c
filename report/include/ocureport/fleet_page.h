// fleet.html: one self-contained page (styles and chart images inline) for the line's quality
// engineer, drawn from fleet.json (ocuctl fleet-report): the sensors that drifted beyond the
// limits since their previous calibration first, then each station (runs, refusals, the
// distribution of its baseline changes, its screen bias), then each aircraft's sensors over
// time against the limits. Needs a QApplication on the calling thread.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace ocureport {

QByteArray fleetPage(const QJsonObject& fleet);

// Reads `jsonPath` (at most 64 MiB, whatever its size says), writes the page to `htmlPath`
// through a fresh temporary file and a rename. False with `why`.
bool writeFleetPage(const QString& jsonPath, const QString& htmlPath, QString& why);

}  // namespace ocureport
