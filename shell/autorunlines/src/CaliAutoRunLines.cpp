#include "autorunlines/CaliAutoRunLines.h"

#include <QLatin1Char>

#include <utility>

#include "caliguide/FrameGuidance.h"

QString CaliRunEventLine(const CaliRunEvent& event, const CaliRunLineFacts& facts) {
    switch (event.kind) {
        case CaliRunEvent::RunStarted:
            return QStringLiteral("run started: board of %1 px markers, %2 px per cm")
                .arg(event.value)
                .arg(facts.pixPerCm, 0, 'f', 3);
        case CaliRunEvent::Capture:
            return QStringLiteral("capture %1/24").arg(event.value);
        case CaliRunEvent::Recapture:
            return QStringLiteral("recapture %1/24: %2").arg(event.value).arg(event.reason);
        case CaliRunEvent::StageChanged:
            return QStringLiteral("guide stage %1").arg(event.value);
        case CaliRunEvent::Computing: {
            const double seconds = facts.runMs / 1000.0;
            const int analysed = facts.framesAnalysed;
            const int received = facts.framesReceived;
            return QStringLiteral(
                       "computing: %1 frames analysed of %2 received in %3 s "
                       "(%4 fps analysed, %5 fps streamed), %6 skipped for a newer "
                       "one; frame age median %7 ms, p95 %8 ms")
                .arg(analysed)
                .arg(received)
                .arg(seconds, 0, 'f', 1)
                .arg(seconds > 0 ? analysed / seconds : 0.0, 0, 'f', 1)
                .arg(seconds > 0 ? received / seconds : 0.0, 0, 'f', 1)
                .arg(facts.framesSkipped)
                .arg(facts.ageMedianMs, 0, 'f', 0)
                .arg(facts.ageP95Ms, 0, 'f', 0);
        }
        case CaliRunEvent::LimitIgnored:
            return QStringLiteral("quality limit ignored: %1").arg(event.reason);
        case CaliRunEvent::Judged:
            return QStringLiteral("quality %1: %2")
                .arg(event.value == 0 ? QStringLiteral("passed") : QStringLiteral("failed"),
                     event.reason);
        case CaliRunEvent::Uploaded:
            return QStringLiteral("uploaded to calibration set 2 (attempt %1)").arg(event.value);
        case CaliRunEvent::Archived:
            return QStringLiteral("archived: %1").arg(event.reason);
        case CaliRunEvent::NotRecorded:
            return QStringLiteral("history: not recorded: %1").arg(event.reason);
        case CaliRunEvent::Result:
            if (event.value == 0)
                return QStringLiteral("verified: the aircraft holds the new calibration (%1 s)")
                    .arg(facts.verifyMs / 1000.0, 0, 'f', 1);
            return QStringLiteral("failed: %1").arg(event.reason);
        case CaliRunEvent::Disconnected:
            return QStringLiteral("failed: the aircraft is disconnected");
        case CaliRunEvent::Closed:
            return QStringLiteral("failed: the dialog was closed");
    }
    return QString();
}

QString CaliConnectedLine(const HalvoBase::FirmwareID& firmware) {
    return QStringLiteral("connected: firmware 0x%1, battery %2%, sensor fault mask 0x%3")
        .arg(firmware.firmwareVersion, 8, 16, QLatin1Char('0'))
        .arg(firmware.batteryPercent)
        .arg(firmware.sensorFaultMask, 0, 16);
}

QStringList CaliRunPictures::After(const CaliRunEvent& event) {
    switch (event.kind) {
        case CaliRunEvent::Capture: {
            const int n = event.value;
            const QString name = QStringLiteral("capture-%1").arg(n, 2, 10, QLatin1Char('0'));
            if (n == caliguide::kSecondHalfIndex) {
                m_waiting = name;
                return {};
            }
            if (n == 1 || n == caliguide::kSecondHalfIndex + 1 || n == 24)
                return {name};
            return {};
        }
        case CaliRunEvent::StageChanged:
            if (event.value != caliguide::kStageSecond || m_waiting.isEmpty())
                return {};
            return {std::exchange(m_waiting, QString())};
        case CaliRunEvent::Result:
            return {QStringLiteral("result")};
        default:
            return {};
    }
}
