#include "caliguide/FrameGuidance.h"

#include <cmath>

#include "caliguide/CaliSensorTable.h"
#include "textids/TextIds.h"

namespace caliguide {

namespace {

// A roll within this many degrees of the expected one is accepted.
constexpr double kRollToleranceDeg = 30.0;

constexpr QChar kDegreeSign(0x00B0);

bool isDecimalDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

}  // namespace

QString ReplaceDegreeNumber(const QString& text, int n) {
    const qsizetype p = text.lastIndexOf(kDegreeSign);
    if (p <= 2)  // also no degree sign at all (-1)
        return text;
    qsizetype digits = 0;
    while (digits < p - 2 && isDecimalDigit(text.at(p - 1 - digits)))
        ++digits;
    if (digits == 0)
        return text;
    QString replaced = text;
    replaced.replace(p - digits, digits, QString::number(n));
    return replaced;
}

QString PoseProgressText(int index) {
    return QStringLiteral("%1/24").arg(index);
}

CFrameGuidance::CFrameGuidance(std::function<QString(int)> texts, StageSink setGuideStage)
    : m_texts(std::move(texts)), m_setGuideStage(std::move(setGuideStage)) {}

void CFrameGuidance::Reset(int camMask) {
    m_nCamMask = camMask;
    m_bOrientationOk = false;
    m_bInPosition = false;
    m_bRotateStage = false;
    m_bSecondHalf = false;
    m_nLastBeepIndex = 0;
}

QString CFrameGuidance::GetRotateHint(const FrameResult& result) {
    if (m_bOrientationOk)
        return QString();
    // A sensor the table does not know has no expected roll: accepted at once.
    const CaliSensorInfo* sensor = caliSensorInfo(m_nCamMask);
    const double x = sensor != nullptr ? sensor->expectedRollDeg - result.euler[2] : 0.0;
    if (std::abs(x) > kRollToleranceDeg) {
        const QString text = m_texts(x > 0 ? kTextRotateClockwise : kTextRotateCounterclockwise);
        return ReplaceDegreeNumber(text, static_cast<int>(std::abs(x)));
    }
    m_bOrientationOk = true;
    return QString();
}

QString CFrameGuidance::positionHint(const FrameResult& result, const TargetPose& pose) {
    // Once in position the tolerances double, so a hand that drifts a little keeps the stage.
    const double k = m_bInPosition ? 1.0 : 0.5;
    int textId = 0;
    const double zp = std::abs(pose.camZ), zr = std::abs(result.camZ);
    if (std::abs(zp - zr) > k * std::abs(pose.errZ)) {
        textId = zp > zr ? kTextMoveBackward : kTextMoveForward;
    } else if (std::abs(pose.camY - result.camY) > k * std::abs(pose.errY)) {
        textId = pose.camY < result.camY ? kTextMoveUp : kTextMoveDown;
    } else if (std::abs(pose.camX - result.camX) > k * std::abs(pose.errX)) {
        textId = pose.camX > result.camX ? kTextMoveRight : kTextMoveLeft;
    }
    m_bInPosition = textId == 0;
    return textId == 0 ? QString() : m_texts(textId);
}

QString CFrameGuidance::UpdateGuideHint(const FrameResult& result, int index,
                                        const std::vector<TargetPose>& poses) {
    QString hint;
    if (result.state == BoardLost) {
        const CaliSensorInfo* sensor = caliSensorInfo(m_nCamMask);
        if (sensor != nullptr)
            hint = m_texts(sensor->lensHintTextId);
    } else if (result.state != EnterNext) {
        hint = GetRotateHint(result);
        // The index of a frame that is not the last capture always addresses a pose; a list
        // that is shorter than that has no position to check.
        if (m_bOrientationOk && index >= 0 && static_cast<size_t>(index) < poses.size())
            hint = positionHint(result, poses[static_cast<size_t>(index)]);
        if (m_bInPosition && !m_bRotateStage) {
            m_bRotateStage = true;
            if (m_setGuideStage)
                m_setGuideStage(kStageRotate);
        }
    }
    return hint;
}

bool CFrameGuidance::CaptureBeep(const FrameResult& result, int index) {
    // Captures outside stage 2 stay silent and leave the index, so the first frame back in
    // stage 2 that sees the board sounds for them once.
    if (index == m_nLastBeepIndex || result.state == BoardLost || !m_bRotateStage)
        return false;
    m_nLastBeepIndex = index;
    return true;
}

bool CFrameGuidance::SwitchToSecondHalf(const FrameResult& result, int index) {
    if (result.state == EnterNext || index != kSecondHalfIndex || m_bSecondHalf)
        return false;
    m_bInPosition = false;
    m_bSecondHalf = true;
    m_bRotateStage = false;
    if (m_setGuideStage)
        m_setGuideStage(kStageSecond);
    return true;
}

}  // namespace caliguide
