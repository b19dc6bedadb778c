/*
 * Runs the main window: it loads the settings, settles the language, fills the controls by name
 * and starts the connection monitor and the environment check. Both workers share m_state with the
 * window and are given raw pointers to it and to the tips dialog. Messages arriving in
 * HandleMessage switch the pages and refresh the sensor marks. A click on a sensor button goes
 * from OnClick to StartCalibration, which consults m_state.checkState before it subscribes a
 * stream and opens the dialog. Teardown order matters, because the workers must be gone before the
 * objects they point to.
 */
#include "shellcore/MainWndFrame.h"

#include <QComboBox>

#include "CaliHandoff.h"
#include "HalvoClientWin.h"
#include "calitips/CaliTipsDlg.h"
#include "guidevideo/GuideVideoStart.h"
#include "guidevideo/GuideVideoWnd.h"
#include "shellcore/ConnectionMonitor.h"
#include "shellcore/EnvironmentCheck.h"
#include "shellcore/MainWndControls.h"
#include "skin/SkinControls.h"
#include "uibase/InternationalTextSupport.h"

namespace {

// Sensor label texts by camera id (front, rear, bottom, right, left, top).
constexpr TextId kSensorLabelText[] = {kTextFrontSensor, kTextRearSensor, kTextDownwardSensor,
                                       kTextRightSensor, kTextLeftSensor, kTextUpwardSensor};

constexpr uint32_t kActiveBk = 0xFF007AFF;
constexpr uint32_t kActiveText = 0xFFFFFFFF;
constexpr uint32_t kIdleBk = 0xFFEAEAEA;
constexpr uint32_t kIdleText = 0xFF000000;

// A hovered sensor button grows by this much on every side.
constexpr int kHoverGrowth = 20;

// With the default suffix this gives the name of the label or the button itself; the status mark
// has the label's name plus a suffix. The result must match the object names in the layout.
QString sensorName(const char* prefix, int camId, const char* suffix = "") {
    return QString::fromLatin1(prefix) + QString::fromLatin1(HalvoBase::sensorWord(camId)) +
           QString::fromLatin1(suffix);
}

}  // namespace

// Without withClient the client pointer stays null, and with it the monitor is never made; code
// that uses the client tests it first.
MainWndFrame::MainWndFrame(MainWndOptions options) : m_options(std::move(options)) {
    if (m_options.withClient)
        m_pClient = std::make_unique<HalvoClientWin>();
}

MainWndFrame::~MainWndFrame() {
    // The window's own part of the shutdown: the video stops before its window goes, the dialog
    // goes and the settings are kept.
    m_player.Stop();
    // Deleting a QWidget also takes it out of its parent's child list, so the parent does not
    // delete it a second time.
    delete m_pGuideVideoWnd;
    m_pGuideVideoWnd = nullptr;
    m_pCaliDlg.reset();
    WriteSettings(m_strSettingsPath, m_settings);

    // Then the workers, which write into this object, and the link.
    m_pMonitor.reset();
    // The check holds a callback that captures this window, so it may not outlive it.
    m_pEnvCheck.reset();
    // The stream is cancelled before the link is closed, while there is still a connection to send
    // the request over.
    if (m_pClient && m_state.connected) {
        m_pClient->SubscribeRobotVision(-1, 1, 2, 0);
        m_pClient->DisconnectFromRobot();
    }
    // The monitor was given this raw pointer, so the client may go only after it. The same holds
    // for the tips dialog, which both workers have as a target.
    m_pClient.reset();
    m_pTipsDlg.reset();
}

// m_nLanguage is the resolved setting that is saved; texts go through this mapping to the language
// that is really shown.
int MainWndFrame::DisplayLang() const {
    return DisplayLanguage(m_nLanguage);
}

QString MainWndFrame::Text(int textId) const {
    return LanguageText(textId, DisplayLang());
}

bool MainWndFrame::IsEnvironmentCheckRunning() const {
    return m_pEnvCheck != nullptr && m_pEnvCheck->IsRunning();
}

// The order counts: settings come before the language, the language before the texts, and the tips
// dialog before the workers that receive a pointer to it.
void MainWndFrame::InitWindow() {
    // The title bar and the task bar show the program's name; "Ocuvane" stays the object name.
    setWindowTitle(QStringLiteral("Ocutool"));
    m_strSettingsPath = SettingsPath(m_options.programFolder);
    LoadSettings(m_strSettingsPath, m_settings);

    // A screen given in the options replaces the real one, both for the scale and for the
    // environment check.
    const platform::ScreenMetrics screen =
        m_options.screen ? *m_options.screen : platform::primaryScreenMetrics();
    // The scale is relative to 1920 x 1080: a screen of 2560 x 1440 gives 1.33 on both axes, one
    // of 1920 x 1200 gives 1.0 and 1.11.
    const float scaleX = screen.width / 1920.0f;
    const float scaleY = screen.height / 1080.0f;
    // A screen reported with a zero side leaves both factors as they were, so the dialog never
    // gets a scale of zero.
    if (scaleX != 0.0f && scaleY != 0.0f) {
        m_fScaleX = scaleX;
        m_fScaleY = scaleY;
    }

    m_pWndSwitch = FindControl(QLatin1String(mainwnd::kTabWndSwitch));
    // The second selection is the one that stays: the window opens on the page without an aircraft
    // until WM_AIRCRAFT_READY arrives.
    skin::SelectItem(m_pWndSwitch, kPageSensors);
    skin::SelectItem(m_pWndSwitch, kPageNoAircraft);

    m_nLanguage = ResolveLanguage(m_settings.language, m_options.commandLineLanguage,
                                  platform::systemLanguage());
    // Stored back so that the next WriteSettings keeps the language in use, wherever it came from.
    m_settings.language = m_nLanguage;

    // The camera id indexes both m_sensors and kSensorLabelText, which has six entries, so
    // kSensorCount may not grow without a new text.
    for (int camId = 0; camId < HalvoBase::kSensorCount; ++camId) {
        SensorControls& sensor = m_sensors[camId];
        sensor.statusMark =
            FindControl(sensorName(mainwnd::kLabCameraPrefix, camId, mainwnd::kStatusMarkSuffix));
        sensor.label = FindControl(sensorName(mainwnd::kLabCameraPrefix, camId));
        skin::SetText(sensor.label, Text(kSensorLabelText[camId]));
        sensor.button = FindControl(sensorName(mainwnd::kBtnCameraPrefix, camId));
    }

    const std::pair<const char*, TextId> texts[] = {
        {mainwnd::kBtnWndTips, kTextConnectAircraft},
        {mainwnd::kLabCurLinkTips, kTextCurrentConnection},
        {mainwnd::kLabVisionCaliTips, kTextSensorsAbnormal},
        {mainwnd::kBtnVisionCaliDis, kTextVisualCalibration},
        {mainwnd::kBtnGuideVideo, kTextInstructionalVideos},
        {mainwnd::kLabVisionSelfInspectionTips, kTextVisualSelfCheck},
        {mainwnd::kLabDetectSuitEnvMsg, kTextCheckingResources},
    };
    for (const auto& [name, textId] : texts) {
        skin::SetText(FindControl(QString::fromLatin1(name)), Text(textId));
    }

    // Each language is listed under its own name. The order fixes the index chosen below: 0 is
    // English, 1 is Chinese.
    QWidget* languages = FindControl(QLatin1String(mainwnd::kComboSelLang));
    skin::AddItem(languages, LanguageText(kTextLanguageName, platform::kLanguageEnglish));
    skin::AddItem(languages, LanguageText(kTextLanguageName, platform::kLanguageChinese));
    if (auto* combo = qobject_cast<QComboBox*>(languages)) {
        combo->setCurrentIndex(DisplayLang() == platform::kLanguageChinese ? 1 : 0);
    }

    m_pFuncSwitch = FindControl(QLatin1String(mainwnd::kTabFuncSwitch));
    // A layout without this tab keeps its button colours, as SelectFunction is then not called
    // here.
    if (m_pFuncSwitch != nullptr)
        SelectFunction(kFuncCalibration);

    // Made once and kept hidden; later the window only posts messages to it, for the restart tips
    // and for a refused calibration.
    m_pTipsDlg = std::make_unique<CCaliTipsDlg>();
    m_pTipsDlg->m_hNotifyWnd = this;
    m_pTipsDlg->m_nLanguage = DisplayLang();
    m_pTipsDlg->m_nMode = CCaliTipsDlg::kPageCheck;
    m_pTipsDlg->m_strMessage = Text(kTextSlowComputer);
    m_pTipsDlg->Create(this, QStringLiteral("CCaliTipsDlg"));
    m_pTipsDlg->CenterWindow();
    m_pTipsDlg->ShowWindow(false);

    const ShellTargets targets{this, m_pTipsDlg.get()};
    if (m_pClient) {
        m_pMonitor = std::make_unique<ConnectionMonitor>(m_pClient.get(), m_state, targets);
        m_pMonitor->Start();
    }

    // The layout places the sensor buttons itself, so their rest rectangles are where they are.
    for (SensorControls& sensor : m_sensors)
        sensor.restRect = skin::GetPos(sensor.button);

    // The screen size is copied in, so the check does not have to ask the GUI for it from its own
    // thread.
    EnvironmentSetup setup;
    setup.screenWidth = screen.width;
    setup.screenHeight = screen.height;
    setup.programFolder = m_options.programFolder.toStdString();
    setup.benchmark = m_options.benchmark;
    setup.powerSource = m_options.powerSource;
    setup.showChecking = [this](bool checking) { PostChecking(checking); };
    m_pEnvCheck = std::make_unique<EnvironmentCheck>(std::move(setup), m_state, targets);
    m_pEnvCheck->Start();
}

// The flag is captured by value because the job runs after this call may have returned.
void MainWndFrame::PostChecking(bool checking) {
    // Called on the environment check's thread: the label changes on the GUI thread.
    m_uiJobs.Post([this, checking] {
        // Control lookup and translation also happen inside the job, on the GUI thread. When the
        // check ends the label is emptied, not hidden.
        skin::SetText(FindControl(QLatin1String(mainwnd::kLabDetectSuitEnvMsg)),
                      checking ? Text(kTextCheckingResources) : QString());
    });
}

// Returns true for the messages handled here and false for the others.
bool MainWndFrame::HandleMessage(int message, skin::WPARAM wParam, skin::LPARAM) {
    switch (message) {
        case WM_AIRCRAFT_READY:
            skin::SelectItem(m_pWndSwitch, kPageSensors);
            RefreshStatusMarks();
            // Zero means the user still wants the restart tips.
            if (m_settings.noNeedTipsRestart == 0) {
                skin::PostWindowMessage(m_pTipsDlg.get(), WM_SHOW_RESTART_TIPS);
            }
            return true;
        case WM_AIRCRAFT_LOST:
            // An open calibration dialog takes over the loss: the page stays, the monitor is
            // disarmed and the dialog is told. WM_CALI_CLOSED later arms the monitor again and
            // shows the page without an aircraft.
            if (m_pCaliDlg != nullptr && m_pCaliDlg->isVisible()) {
                m_state.monitorArmed = false;
                skin::PostWindowMessage(m_pCaliDlg.get(), WM_CALI_DISCONNECTED);
            } else {
                skin::SelectItem(m_pWndSwitch, kPageNoAircraft);
            }
            m_state.zeroFirmware();
            return true;
        case WM_CALI_RESULT:
            // A wParam of 0 clears the fault of the sensor clicked last, so m_nSelCamMask must
            // still be that of the calibrated sensor. The marks are redrawn for any result.
            if (wParam == 0)
                m_state.clearFaultBit(m_nSelCamMask);
            RefreshStatusMarks();
            return true;
        case WM_CALI_CLOSED:
            m_state.monitorArmed = true;
            skin::SelectItem(m_pWndSwitch, kPageNoAircraft);
            return true;
        case WM_CALI_DIALOG_CLOSED:
            // An aircraft on battery streams only while someone calibrates; a dialog opened
            // since has subscribed its own stream.
            if (m_pClient && m_state.connected &&
                (m_pCaliDlg == nullptr || !m_pCaliDlg->isVisible()))
                m_pClient->SubscribeRobotVision(-1, 1, 2, 0);
            return true;
        case WM_NO_NEED_TIPS_CHANGED:
            // The value is inverted: wParam 0 stores 1, and the next WM_AIRCRAFT_READY posts no
            // restart tips; any other wParam stores 0 and brings them back.
            m_settings.noNeedTipsRestart = wParam == 0 ? 1 : 0;
            WriteSettings(m_strSettingsPath, m_settings);
            return true;
        default:
            return false;
    }
}

void MainWndFrame::RefreshStatusMarks() {
    // Read once, so that the marks and the summary text come from the same mask.
    const uint32_t faults = m_state.firmware().sensorFaultMask;
    for (int camId = 0; camId < HalvoBase::kSensorCount; ++camId) {
        const bool faulty = (faults & static_cast<uint32_t>(HalvoBase::sensorBit(camId))) != 0;
        skin::SetBkImage(m_sensors[camId].statusMark, faulty
                                                          ? QStringLiteral("vision_mark_ng.png")
                                                          : QStringLiteral("vision_mark_ok.png"));
    }
    // Only the low 20 bits count for the summary: a mask of 0x00001 reads as abnormal, a mask of
    // 0x100000 as normal.
    skin::SetText(FindControl(QLatin1String(mainwnd::kLabVisionCaliTips)),
                  Text((faults & 0xFFFFF) != 0 ? kTextSensorsAbnormal : kTextSensorsNormal));
}

// Any page other than kFuncCalibration highlights the video button, so a third function would need
// its own case here.
void MainWndFrame::SelectFunction(int page) {
    skin::SelectItem(m_pFuncSwitch, page);
    QWidget* calibration = FindControl(QLatin1String(mainwnd::kBtnVisionCaliDis));
    QWidget* video = FindControl(QLatin1String(mainwnd::kBtnGuideVideo));
    QWidget* active = page == kFuncCalibration ? calibration : video;
    QWidget* idle = page == kFuncCalibration ? video : calibration;
    skin::SetBkColor(active, kActiveBk);
    skin::SetTextColor(active, kActiveText);
    skin::SetBkColor(idle, kIdleBk);
    skin::SetTextColor(idle, kIdleText);
}

// The control must not be null. Sensor buttons are matched by pointer, the two function buttons by
// name, and the base class gets the click in either case.
void MainWndFrame::OnClick(QWidget* control) {
    const QString name = control->objectName();
    for (int camId = 0; camId < HalvoBase::kSensorCount; ++camId) {
        if (control == m_sensors[camId].button) {
            // The selection is set first, since StartCalibration subscribes with this mask and
            // WM_CALI_RESULT later clears the same bit.
            m_nSelCamMask = HalvoBase::sensorBit(camId);
            m_nSelCamId = camId;
            StartCalibration(camId);
        }
    }
    if (name == QLatin1String(mainwnd::kBtnVisionCaliDis)) {
        SelectFunction(kFuncCalibration);
        // Stop frees the player, so the next click on the video button starts the video from the
        // beginning.
        m_player.Stop();
    } else if (name == QLatin1String(mainwnd::kBtnGuideVideo)) {
        SelectFunction(kFuncGuideVideo);
        // Without a video control in the layout the handle is 0, and Play then returns -1 without
        // starting anything.
        const VideoWindowHandle window =
            m_pGuideVideoWnd != nullptr ? m_pGuideVideoWnd->GetVideoWindow() : 0;
        guidevideo::StartGuideVideo(m_player, window, m_options.programFolder, m_nLanguage);
    }
    WindowImplBase::OnClick(control);
}

void MainWndFrame::StartCalibration(int camId) {
    // Copied once because the environment check can change it meanwhile; the state tested is then
    // the state shown in the tips.
    const int checkState = m_state.checkState;
    if (!CalibrationAllowed(checkState)) {
        skin::PostWindowMessage(m_pTipsDlg.get(), WM_SHOW_CHECK_TIPS, checkState, 0);
        return;
    }
    if (m_pClient)
        m_pClient->SubscribeRobotVision(10, 1, 2, m_nSelCamMask);

    CaliDialogSetup setup;
    setup.parent = this;
    setup.mainWnd = this;
    setup.client = m_pClient.get();
    setup.camMask = m_nSelCamMask;
    setup.camId = camId;
    setup.language = DisplayLang();
    setup.scaleX = m_fScaleX;
    setup.scaleY = m_fScaleY;
    setup.cornerRefinement = m_settings.cornerRefinement;
    setup.archive = m_options.archive;
    // The old dialog goes before the new one is built; a plain assignment would build the new one
    // first and have both alive for a moment.
    m_pCaliDlg.reset();
    m_pCaliDlg = CreateCalibrationDialog(setup);
}

// Only ends the event loop; the shutdown itself is in the destructor, which main runs after exec
// returns.
void MainWndFrame::OnClose() {
    skin::PostQuitMessage(0);
}

// A point over no control leaves the hover state unchanged.
void MainWndFrame::OnMouseMove(const QPoint& windowPos) {
    if (QWidget* underMouse = FindSubControlByPoint(windowPos))
        UpdateHover(underMouse);
}

void MainWndFrame::leaveEvent(QEvent* event) {
    // Leaving the window over an enlarged button would otherwise leave it enlarged.
    UpdateHover(GetRoot());
    WindowImplBase::leaveEvent(event);
}

// Passing any widget that is not a sensor button shrinks whatever is enlarged, which is how
// leaveEvent uses it with the root.
void MainWndFrame::UpdateHover(QWidget* underMouse) {
    for (SensorControls& sensor : m_sensors) {
        if (sensor.button == nullptr)
            continue;
        if (sensor.button == underMouse && !sensor.enlarged) {
            // Grown from the rest rectangle, not from the current one, so the growth cannot add
            // up: a button at (100, 100) of 200 x 150 becomes 240 x 190 at (80, 80). The enlarged
            // flag spares repeated moves the work.
            skin::SetPos(sensor.button, sensor.restRect.adjusted(-kHoverGrowth, -kHoverGrowth,
                                                                 kHoverGrowth, kHoverGrowth));
            // The grown edges may overlap neighbours, so the button is lifted above them.
            sensor.button->raise();
            if (sensor.statusMark != nullptr)
                sensor.statusMark->raise();  // the mark stays in view
            sensor.enlarged = true;
        } else if (sensor.button != underMouse && sensor.enlarged) {
            skin::SetPos(sensor.button, sensor.restRect);
            sensor.enlarged = false;
        }
    }
}

// Adds the one control class the base does not build here, the video host; its name is compared
// without regard to case. The video window's parent is the paint window, not the host it is
// attached to.
QWidget* MainWndFrame::CreateControl(const QString& className, QWidget* parent) {
    if (className.compare(QLatin1String("MfcStatic_GuideVideo"), Qt::CaseInsensitive) != 0) {
        return WindowImplBase::CreateControl(className, parent);
    }
    m_pVideoHost = new CMFCContrlUI(parent);
    m_pGuideVideoWnd = new CGuideVideoWnd(GetPaintWindow());
    m_pGuideVideoWnd->setGeometry(0, 0, 1, 1);
    m_pVideoHost->AttachWindow(m_pGuideVideoWnd);
    return m_pVideoHost;
}
