// The main window: the page shown while no aircraft is ready, the sensor page with the six
// sensor buttons and their self-check marks, and the guide video page. It owns the aircraft
// client, the connection monitor, the environment check, the tips popup and the calibration
// dialog of the last sensor chosen.
#pragma once

#include <QRect>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "calidialog/UiJobQueue.h"
#include "desktopinfo/desktopinfo.h"
#include "guidevideo/OrvanVLCManage.h"
#include "ocuarchive/ArchiveSettings.h"
#include "shellcore/AircraftState.h"
#include "skin/MFCContrlUI.h"
#include "skin/WindowImplBase.h"
#include "uibase/ShellSettings.h"

class CCaliTipsDlg;
class CGuideVideoWnd;
class ConnectionMonitor;
class EnvironmentCheck;
class HalvoClientWin;

struct MainWndOptions {
    QString programFolder;        // settings file; the resource folder lies beneath it
    int commandLineLanguage = 0;  // 0 none, 1 Chinese, 2 English
    bool withClient = true;       // false: no aircraft client, so no monitor and no stream
    // Where each calibration's upload is archived; fields left empty: this user's defaults.
    ocuarchive::ArchiveSettings archive;
    // Defaults: the primary screen, and the offline driver's benchmark.
    std::optional<platform::ScreenMetrics> screen;
    std::function<int(const std::string& selfTestFolder)> benchmark;
    std::function<int()> powerSource;
};

class MainWndFrame : public WindowImplBase {
    Q_OBJECT

  public:
    explicit MainWndFrame(MainWndOptions options);
    ~MainWndFrame() override;

    // Pages of the two switches.
    static constexpr int kPageNoAircraft = 0;
    static constexpr int kPageSensors = 1;
    static constexpr int kFuncCalibration = 0;
    static constexpr int kFuncGuideVideo = 1;

    AircraftState& State() { return m_state; }
    int GetLanguage() const { return m_nLanguage; }
    int GetSelectedCamMask() const { return m_nSelCamMask; }
    int GetSelectedCamId() const { return m_nSelCamId; }
    QWidget* GetCaliDialog() const { return m_pCaliDlg.get(); }
    CCaliTipsDlg* GetTipsDialog() const { return m_pTipsDlg.get(); }
    HalvoClientWin* GetClient() const { return m_pClient.get(); }
    bool IsEnvironmentCheckRunning() const;
    const ShellSettings& GetSettings() const { return m_settings; }
    const COrvanVLCManage& GetGuideVideoPlayer() const { return m_player; }

  protected:
    QString GetWindowClassName() const override { return QStringLiteral("Ocuvane"); }
    QString GetSkinFolder() const override { return m_options.programFolder; }
    QString GetSkinFile() const override { return QStringLiteral("mainwndframe.xml"); }
    void InitWindow() override;
    bool HandleMessage(int message, skin::WPARAM wParam, skin::LPARAM lParam) override;
    void OnClick(QWidget* control) override;
    void OnClose() override;
    void OnMouseMove(const QPoint& windowPos) override;
    QWidget* CreateControl(const QString& className, QWidget* parent) override;
    void leaveEvent(QEvent* event) override;

  private:
    struct SensorControls {
        QWidget* button = nullptr;
        QWidget* label = nullptr;
        QWidget* statusMark = nullptr;
        QRect restRect;
        bool enlarged = false;
    };

    void RefreshStatusMarks();
    void SelectFunction(int page);
    void StartCalibration(int camId);
    void UpdateHover(QWidget* underMouse);
    QString Text(int textId) const;
    int DisplayLang() const;
    void PostChecking(bool checking);

    MainWndOptions m_options;
    QWidget* m_pWndSwitch = nullptr;   // mainwnd::kTabWndSwitch
    QWidget* m_pFuncSwitch = nullptr;  // mainwnd::kTabFuncSwitch
    std::unique_ptr<QWidget> m_pCaliDlg;
    std::unique_ptr<HalvoClientWin> m_pClient;
    AircraftState m_state;
    // What the workers' callbacks change on this window, handed over under the queue's own
    // mutex, which the thread sanitizer sees (Qt's event queue orders its events under a lock it
    // cannot see). Declared before the workers, so that it outlives them.
    CUiJobQueue m_uiJobs;
    std::unique_ptr<ConnectionMonitor> m_pMonitor;
    std::unique_ptr<EnvironmentCheck> m_pEnvCheck;
    std::unique_ptr<CCaliTipsDlg> m_pTipsDlg;

    int m_nLanguage = 2;
    int m_nSelCamMask = 1;
    int m_nSelCamId = 0;
    std::array<SensorControls, 6> m_sensors;  // by camera id
    float m_fScaleX = 1.0f;
    float m_fScaleY = 1.0f;
    ShellSettings m_settings;
    QString m_strSettingsPath;

    CMFCContrlUI* m_pVideoHost = nullptr;
    CGuideVideoWnd* m_pGuideVideoWnd = nullptr;
    COrvanVLCManage m_player;
};
