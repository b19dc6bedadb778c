// The window side of the calibration dialog: controls, hosted windows, layout scaling, title,
// cursor hiding, the messages of the worker, the main window and the tips popup, and closing.
#include "calidialog/CaliMainDlg.h"

#include <QFont>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

#include "calidialog/CaliMainDlgControls.h"
#include "caliguide/CaliSensorTable.h"
#include "calirender/StaticImageWnd.h"
#include "calitips/CaliQualityText.h"
#include "calitips/CaliTipsDlg.h"
#include "debugtrace/debugtrace.h"
#include "desktopinfo/desktopinfo.h"
#include "picture/PictureEx.h"
#include "skin/MFCContrlUI.h"
#include "skin/SkinControls.h"
#include "uibase/InternationalTextSupport.h"
#include "uibase/ShellMessages.h"

namespace {

// The toolkit reports the mouse resting over a window after this long without a move.
constexpr int kHoverTimeMs = 400;

// The fixed size of a control along one axis, or its laid-out size where it has none.
int fixedOrCurrentWidth(const QWidget* w) {
    return w->minimumWidth() == w->maximumWidth() ? w->minimumWidth() : w->width();
}
int fixedOrCurrentHeight(const QWidget* w) {
    return w->minimumHeight() == w->maximumHeight() ? w->minimumHeight() : w->height();
}

}  // namespace

CCaliMainDlg::CCaliMainDlg()
    : m_gifLoader(
          [this](const QByteArray& gif) { m_uiJobs.Post([this, gif] { ShowGuideGif(gif); }); }) {
    m_hoverTimer.setSingleShot(true);
    m_hoverTimer.setInterval(kHoverTimeMs);
    connect(&m_hoverTimer, &QTimer::timeout, this, [this] { OnMouseHover(); });
}

CCaliMainDlg::~CCaliMainDlg() {
    StopGuideGif();
    // The run's threads report to this window: they end before it goes.
    m_run.Stop();
    const int result = m_run.ReportedResult();
    if (result >= 0 && !m_bOutcomeForwarded) {
        // Its hand-off to this window dies with it; the main window must still learn the result.
        skin::PostWindowMessage(m_hMainWnd, WM_CALI_RESULT, result, 0);
    }
    m_pTipsDlg.reset();
}

QString CCaliMainDlg::Text(int textId) const {
    return LanguageText(textId, m_nLanguage);
}

void CCaliMainDlg::Trace(std::string_view line) const {
    debugTrace(line);
}

QString CCaliMainDlg::GetCaliStateText(int kind) const {
    const caliguide::CaliSensorInfo* sensor = caliguide::caliSensorInfo(m_runSetup.camMask);
    if (sensor == nullptr || kind < 0 || kind > 2)
        return QString();
    return Text(sensor->stateTextIds[kind]);
}

std::vector<pid_t> CCaliMainDlg::GetThreadIds() const {
    std::vector<pid_t> ids = m_gifLoader.GetThreadIds();
    const std::vector<pid_t> run = m_run.GetThreadIds();
    ids.insert(ids.end(), run.begin(), run.end());
    return ids;
}

void CCaliMainDlg::SetRunObserver(std::function<void(const CaliRunEvent&)> observer) {
    m_observer = std::move(observer);
}

void CCaliMainDlg::PostRunEvent(CaliRunEvent event) {
    m_uiJobs.Post([this, event] {
        if (m_observer)
            m_observer(event);
    });
}

void CCaliMainDlg::PostText(const char* controlName, const QString& text) {
    m_uiJobs.Post([this, controlName, text] {
        skin::SetText(FindControl(QLatin1String(controlName)), text);
    });
}

void CCaliMainDlg::PostMessageToSelf(int message, skin::WPARAM wParam, skin::LPARAM lParam) {
    m_uiJobs.Post([this, message, wParam, lParam] { SendMessage(message, wParam, lParam); });
}

void CCaliMainDlg::SetScreenMetrics(int widthPx, int heightPx, double dpiX, double dpiY) {
    m_bScreenMetricsSet = true;
    m_screen = {widthPx, heightPx, dpiX, dpiY};
}

float CCaliMainDlg::PixPerCm(int widthPx, double dpiX) {
    // The screen's width in millimetres at its logical resolution, truncated.
    const int mm = dpiX > 0 ? static_cast<int>(widthPx * 25.4 / dpiX) : 0;
    if (mm <= 0)
        return 0;
    return static_cast<float>(widthPx) / static_cast<float>(mm) * 10;
}

void CCaliMainDlg::InitWindow() {
    InitControls();
    InitScreenMetrics();
    m_run.Start(m_runSetup);
    Trace("InitWindow");
}

QWidget* CCaliMainDlg::CreateControl(const QString& className, QWidget* parent) {
    auto is = [&](const char* name) {
        return className.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    QWidget* hosted = nullptr;
    if (is(calidlg::kMfcStaticLeftCamera) || is(calidlg::kMfcStaticRightCamera)) {
        auto* wnd = new CStaticImageWnd(CStaticImageWnd::Fit::Stretch, GetPaintWindow());
        (is(calidlg::kMfcStaticLeftCamera) ? m_pLeftCamera : m_pRightCamera) = wnd;
        hosted = wnd;
    } else if (is(calidlg::kMfcStaticMarkerboard)) {
        m_pMarkerboard = new CStaticImageWnd(CStaticImageWnd::Fit::Place, GetPaintWindow());
        hosted = m_pMarkerboard;
    } else if (is(calidlg::kMfcStaticGuideGif)) {
        m_pGuideGif = new CPictureEx(GetPaintWindow());
        hosted = m_pGuideGif;
    } else {
        return WindowImplBase::CreateControl(className, parent);
    }
    // The host's layout later gives the window its real place.
    hosted->setGeometry(0, 0, 10, 10);
    // The board, the camera views and the animation are not the layout's own controls: their
    // mouse moves are watched as well, so the cursor also hides while it rests over them (where
    // the cameras would see it) and comes back when it moves there.
    hosted->setMouseTracking(true);
    hosted->installEventFilter(this);
    auto* host = new CMFCContrlUI(parent);
    host->AttachWindow(hosted);
    if (hosted == m_pGuideGif)
        m_pGuideGifHost = host;
    return host;
}

void CCaliMainDlg::InitControls() {
    m_pTitle = FindControl(QLatin1String(calidlg::kLabCaliTitle));
    m_pHelpTips = FindControl(QLatin1String(calidlg::kTxtCaliHelpTips));
    m_pMarkerPos = FindControl(QLatin1String(calidlg::kTxtMarkerPos));
    m_pWarningMsg = FindControl(QLatin1String(calidlg::kLabCaliWarningMsg));
    skin::SetText(m_pTitle, Text(kTextFrontTitle));  // replaced at "windowinit"
    skin::SetText(m_pHelpTips, QString());
    skin::SetText(FindControl(QLatin1String(calidlg::kLabCaliSensorStatus)),
                  Text(kTextSensorStatus));
    skin::SetText(m_pWarningMsg, QString());
    skin::SetText(FindControl(QLatin1String(calidlg::kLabLeftSensorIdentify)), Text(kTextLeft));
    skin::SetText(FindControl(QLatin1String(calidlg::kLabRightSensorIdentify)), Text(kTextRight));

    m_pTipsDlg = std::make_unique<CCaliTipsDlg>();
    m_pTipsDlg->m_hOwnerWnd = this;
    m_pTipsDlg->m_nLanguage = m_nLanguage;
    m_pTipsDlg->m_nMode = CCaliTipsDlg::kPageProgress;
    if (m_pTipsDlg->Create(this, QStringLiteral("CCaliTipsDlg"))) {
        m_pTipsDlg->CenterWindow();
        m_pTipsDlg->ShowWindow(false);
    }
}

void CCaliMainDlg::InitScreenMetrics() {
    if (!m_bScreenMetricsSet)
        m_screen = platform::primaryScreenMetrics();
    // The screen's size in millimetres at its logical resolution.
    auto mm = [](int px, double dpi) { return dpi > 0 ? static_cast<int>(px * 25.4 / dpi) : 0; };
    Trace(
        fmt::format("nHorPix: {}, nVerPix: {}, nPixXNumInch: {}, nPixYNumInch: {}, nScreenPX: {}, "
                    "nScreenPY: {}",
                    m_screen.width, m_screen.height, static_cast<int>(m_screen.dpiX),
                    static_cast<int>(m_screen.dpiY), mm(m_screen.width, m_screen.dpiX),
                    mm(m_screen.height, m_screen.dpiY)));
    m_runSetup.pixPerCm = PixPerCm(m_screen.width, m_screen.dpiX);
}

void CCaliMainDlg::Notify(const QString& type, QWidget* control) {
    if (type == QLatin1String("windowinit"))
        OnWindowInit();
    WindowImplBase::Notify(type, control);
}

void CCaliMainDlg::OnWindowInit() {
    AdjustLayout();
    m_run.SetWindowInited();
    m_bCursorHideArmed = true;
    const caliguide::CaliSensorInfo* sensor = caliguide::caliSensorInfo(m_runSetup.camMask);
    const QString title = sensor != nullptr ? Text(sensor->titleTextId) : QString();
    skin::SetText(m_pTitle, title);
    // The title bar and the task bar say which sensor is calibrated; the object name stays.
    setWindowTitle(title.isEmpty() ? QStringLiteral("Ocutool") : title);
    SetGuideStage(caliguide::kStageInit);
}

void CCaliMainDlg::AdjustLayout() {
    const float sx = m_fScaleX, sy = m_fScaleY;
    auto find = [this](const char* name) { return FindControl(QLatin1String(name)); };
    auto scaleWidth = [&](const char* name) {
        if (QWidget* w = find(name))
            w->setFixedWidth(static_cast<int>(fixedOrCurrentWidth(w) * sx));
    };
    auto scaleHeight = [&](const char* name) {
        if (QWidget* w = find(name))
            w->setFixedHeight(static_cast<int>(fixedOrCurrentHeight(w) * sy));
    };

    // Fonts the skin gives its controls.
    QList<QWidget*> all =
        GetRoot() != nullptr ? GetRoot()->findChildren<QWidget*>() : QList<QWidget*>();
    for (QWidget* w : all) {
        if (!w->testAttribute(Qt::WA_SetFont))
            continue;
        QFont font = w->font();
        if (font.pointSizeF() > 0) {
            font.setPointSizeF(static_cast<int>(font.pointSizeF() * sx));
        } else if (font.pixelSize() > 0) {
            font.setPixelSize(static_cast<int>(font.pixelSize() * sx));
        }
        w->setFont(font);
    }

    // The left column keeps its width in proportion to the screen; the separator and the board
    // area follow it side by side in the layout.
    scaleWidth(calidlg::kVertlayLeftstatus);
    scaleHeight(calidlg::kLabCaliTitle);
    scaleHeight(calidlg::kConPad3);
    scaleWidth(calidlg::kConPad5);
    scaleHeight(calidlg::kConPad5);
    if (QWidget* gif = find(calidlg::kConGuideGif)) {
        gif->setFixedSize(static_cast<int>(fixedOrCurrentWidth(gif) * sx),
                          static_cast<int>(fixedOrCurrentHeight(gif) * sy));
    }
    scaleHeight(calidlg::kTxtCaliHelpTips);
    scaleHeight(calidlg::kTxtMarkerPos);

    // The sensor status block sits at the bottom of the left column: its label, two camera
    // views and 100 pixels of labels and gaps.
    if (find(calidlg::kVertlayLeftstatus) != nullptr) {
        QWidget* status = find(calidlg::kLabCaliSensorStatus);
        QWidget* leftView = find(calidlg::kMfcStaticLeftCamera);
        const int s = status != nullptr ? status->height() : 0;
        const int c = leftView != nullptr ? leftView->height() : 0;
        if (QWidget* block = find(calidlg::kVertLeftbottomStatus))
            block->setFixedHeight(static_cast<int>((2 * c + 100 + s) * sy));
        for (const char* name :
             {calidlg::kLabCaliSensorStatus, calidlg::kConPad8, calidlg::kConPad9})
            scaleHeight(name);
        for (const char* name : {calidlg::kConPad10, calidlg::kConPad11})
            scaleWidth(name);
        scaleHeight(calidlg::kConPlayLeftVisionWnd);
        for (const char* name :
             {calidlg::kConPad12, calidlg::kLabLeftSensorIdentify, calidlg::kConPad13})
            scaleWidth(name);
        for (const char* name : {calidlg::kConPad13, calidlg::kConPad14})
            scaleHeight(name);
        for (const char* name : {calidlg::kConPad15, calidlg::kConPad16})
            scaleWidth(name);
        scaleHeight(calidlg::kConPlayRightVisionWnd);
        for (const char* name : {calidlg::kConPad17, calidlg::kLabRightSensorIdentify})
            scaleWidth(name);
    }
    scaleHeight(calidlg::kLabCaliWarningMsg);
}

void CCaliMainDlg::OnMouseMove(const QPoint& windowPos) {
    Q_UNUSED(windowPos);
    if (m_bCursorHideArmed && !m_bCursorVisible) {
        Trace("SetCursor(m_hPreviousCursor)");
        setCursor(m_hPreviousCursor);
        m_bCursorVisible = true;
    }
    m_hoverTimer.start();
}

void CCaliMainDlg::leaveEvent(QEvent* event) {
    m_hoverTimer.stop();  // no rest over a window the mouse has left
    WindowImplBase::leaveEvent(event);
}

void CCaliMainDlg::OnMouseHover() {
    if (!m_bCursorVisible)
        return;
    Trace("SetCursor(NULL)");
    m_hPreviousCursor = cursor();
    setCursor(Qt::BlankCursor);
    m_bCursorVisible = false;
}

bool CCaliMainDlg::HandleMessage(int message, skin::WPARAM, skin::LPARAM) {
    switch (message) {
        case WM_CALI_CALCULATING:
            if (m_pTipsDlg) {
                m_pTipsDlg->m_strMessage = GetCaliStateText(0);
                m_pTipsDlg->ShowProgress();
            }
            if (m_observer)
                m_observer({CaliRunEvent::Computing});
            return true;
        case WM_CALI_DISCONNECTED:
            m_run.RequestStop();
            skin::PostWindowMessage(m_pTipsDlg.get(), WM_CALI_DISCONNECTED);
            if (m_observer)
                m_observer({CaliRunEvent::Disconnected});
            return true;
        case WM_CALI_CLOSED:
            skin::PostWindowMessage(m_hMainWnd, WM_CALI_CLOSED, 0, 0);
            skin::PostWindowMessage(this, skin::WM_CLOSE);
            return true;
        default:
            return false;
    }
}

void CCaliMainDlg::OnRunResult(const CaliRunOutcome& outcome) {
    const bool failed = outcome.result != 0;
    if (m_pTipsDlg) {
        QString message = GetCaliStateText(failed ? 2 : 1);
        const ocuquality::Assessment& quality = outcome.quality;
        // Only a run that reached the verdict has a line for it.
        if (quality.measured || !quality.problem.empty())
            message += QStringLiteral("\n") + QualityResultLine(quality, m_nLanguage);
        m_pTipsDlg->m_strMessage = message;
        m_pTipsDlg->ShowCaliResult(failed ? 2 : 1);
    }
    skin::PostWindowMessage(m_hMainWnd, WM_CALI_RESULT, failed ? 1 : 0, 0);
    m_bOutcomeForwarded = true;
    if (m_observer)
        m_observer({CaliRunEvent::Result, failed ? 1 : 0, outcome.reason});
}

void CCaliMainDlg::OnClick(QWidget* control) {
    if (control != nullptr && control->objectName() == QLatin1String(calidlg::kBtnClose)) {
        StopGuideGif();
        m_run.StopVision();
        skin::PostWindowMessage(this, skin::WM_CLOSE);
    }
    WindowImplBase::OnClick(control);
}

void CCaliMainDlg::OnClose() {
    // A closed dialog analyses no more frames; a worker that is computing or uploading goes on
    // and its outcome still reaches the main window.
    StopGuideGif();
    m_run.StopVision();
    if (m_pTipsDlg && !m_pTipsDlg->IsModal())
        m_pTipsDlg->ShowWindow(false);
    if (!m_bClosed) {
        m_bClosed = true;
        // Nobody looks at the stream any more: the main window ends it.
        skin::PostWindowMessage(m_hMainWnd, WM_CALI_DIALOG_CLOSED, 0, 0);
        if (m_observer)
            m_observer({CaliRunEvent::Closed});
    }
}
