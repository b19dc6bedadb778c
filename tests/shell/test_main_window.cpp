/*
 * Drives a real MainWndFrame through its widgets and posted messages, then checks the pages,
 * texts, marks, settings file and quit codes that result. The fixture makes a program folder and
 * builds the window without an aircraft client, with a fixed screen, benchmark and power source,
 * so the outcome does not depend on the machine. A test puts a firmware record or check state into
 * window->State(), posts a message or clicks a button, and reads the result back through
 * FindControl. Posted messages take effect only when the event loop runs, so each post needs a
 * pump or a wait before the checks.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>

#include "NoticeCloser.h"
#include "ShellFixture.h"
#include "calidialog/CaliMainDlg.h"
#include "calitips/CaliTipsDlg.h"
#include "guitest.h"
#include "shellcore/MainWndControls.h"
#include "shellcore/MainWndFrame.h"
#include "uibase/InternationalTextSupport.h"

namespace {

// The index is the camera id, and the camera's mask bit is 1 << id: "rear" at 1 has mask 2, "left"
// at 4 has 16, "top" at 5 has 32. Reordering the words breaks mark() and the mask checks.
const char* const kWords[] = {"front", "rear", "bottom", "right", "left", "top"};

class MainWindowTest : public guitest::GuiTest {
  protected:
    void SetUp() override {
        folder = MakeProgramFolder();
        // Quit requests are collected as a list, so a test can check the exit code and also that
        // it came exactly once.
        skin::SetQuitHandler([this](int code) { quitCodes.append(code); });
    }
    void TearDown() override {
        // The window goes while the handler is still installed, so a quit request made during its
        // destruction has somewhere to go. The handler captures this fixture and must be replaced
        // before the fixture is destroyed.
        window.reset();
        skin::SetQuitHandler({});
    }

    // A window with no aircraft client: the test plays the monitor by posting its messages.
    void open(int commandLineLanguage = 0, int benchmarkMs = 100, bool wantRestartTips = false) {
        create([benchmarkMs](const std::string&) { return benchmarkMs; }, commandLineLanguage,
               wantRestartTips);
        // The check runs on a thread of its own, so its end is seen through this flag, not through
        // a return value.
        ASSERT_TRUE(
            guitest::waitUntil([this] { return window->State().environmentChecked.load(); }));
        // The flag can be set while calls that the check posted to the GUI thread are still
        // queued; this gives them time to run.
        guitest::pump(20);
    }
    // The window shown, its environment check started with this benchmark and not waited for.
    void create(std::function<int(const std::string&)> benchmark, int commandLineLanguage = 0,
                bool wantRestartTips = false) {
        // A settings file that the test wrote beforehand is kept. With wantRestartTips no file is
        // made, so the window starts as on its first run; otherwise the restart notice is switched
        // off to keep it out of tests that do not expect it.
        if (!wantRestartTips && !QFile::exists(settingsPath())) {
            WriteText(settingsPath(), "[BASIC_INFO]\nLanguage=2\nNoNeedTipsRestart=1\n");
        }
        MainWndOptions options;
        options.programFolder = folder;
        options.commandLineLanguage = commandLineLanguage;
        options.withClient = false;
        options.screen = platform::ScreenMetrics{1920, 1080, 96, 96};
        options.benchmark = std::move(benchmark);
        options.powerSource = [] { return platform::kPowerMains; };
        window = std::make_unique<MainWndFrame>(std::move(options));
        ASSERT_TRUE(window->Create(nullptr, QStringLiteral("Ocuvane")));
        window->ShowWindow();
    }

    QString settingsPath() const { return folder + QStringLiteral("/Ocuvane.ini"); }
    QWidget* control(const QString& name) const { return window->FindControl(name); }
    QWidget* control(const char* name) const { return control(QString::fromLatin1(name)); }
    int windowPage() const { return skin::GetCurSel(control(mainwnd::kTabWndSwitch)); }
    // Queues the message and runs the event loop for a short fixed time. It waits for no
    // condition, so a test that expects a slower effect has to follow it with waitUntil.
    void post(int message, skin::WPARAM w = 0) {
        skin::PostWindowMessage(window.get(), message, w, 0);
        guitest::pump(20);
    }
    // Gives the file name of the image on a camera's status mark. camId indexes kWords directly
    // and must be 0 to 5.
    QString mark(int camId) const {
        return skin::GetBkImage(control(mainwnd::CameraStatusMark(QLatin1String(kWords[camId]))));
    }
    // QPushButton::click() emits its signal at once, so directly connected slots have run when
    // this returns; what they post still needs a pump. The name must belong to a QPushButton,
    // since the cast's result is used as it is.
    void click(const QString& name) { qobject_cast<QPushButton*>(control(name))->click(); }

    QString folder;
    std::unique_ptr<MainWndFrame> window;
    QList<int> quitCodes;
};

TEST_F(MainWindowTest, EnglishTextsAndTheStartPages) {
    open();
    // The title is the window's own; the name given to Create() ends up as the object name.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Ocutool"));
    EXPECT_EQ(window->objectName(), QStringLiteral("Ocuvane"));
    // No language was given on the command line, so the 2 comes from the settings file that
    // create() wrote.
    EXPECT_EQ(window->GetLanguage(), 2);
    EXPECT_EQ(windowPage(), MainWndFrame::kPageNoAircraft);
    EXPECT_EQ(skin::GetCurSel(control(mainwnd::kTabFuncSwitch)), MainWndFrame::kFuncCalibration);
    const std::pair<QString, const char*> texts[] = {
        {mainwnd::kBtnWndTips, "Connect the aircraft to the computer"},
        {mainwnd::kLabCurLinkTips, "Current connection"},
        {mainwnd::kLabVisionCaliTips, "The sensors are abnormal, please recalibrate."},
        {mainwnd::kBtnVisionCaliDis, "Visual calibration"},
        {mainwnd::kBtnGuideVideo, "Instructional videos"},
        {mainwnd::kLabVisionSelfInspectionTips, "Visual self-check"},
        {mainwnd::CameraLabel("front"), "Front-view sensor"},
        {mainwnd::CameraLabel("rear"), "Rear-view sensor"},
        {mainwnd::CameraLabel("bottom"), "Downward-view sensor"},
        {mainwnd::CameraLabel("right"), "Right-view sensor"},
        {mainwnd::CameraLabel("left"), "Left-view sensor"},
        {mainwnd::CameraLabel("top"), "Upward-view sensor"},
    };
    for (const auto& [name, text] : texts) {
        EXPECT_EQ(skin::GetText(control(name)), QString::fromUtf8(text)) << name.toStdString();
    }
    auto* combo = qobject_cast<QComboBox*>(control(mainwnd::kComboSelLang));
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 2);
    // The list position is not the language number: English is item 0 but language 2, Chinese is
    // item 1 and language 1.
    EXPECT_EQ(combo->itemText(0), QStringLiteral("English"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("简体中文"));
    // The button of the open page has one pair of colours and the other button a second pair; the
    // two pairs change places when the page is switched.
    EXPECT_EQ(skin::GetBkColor(control(mainwnd::kBtnVisionCaliDis)), 0xFF007AFFu);
    EXPECT_EQ(skin::GetTextColor(control(mainwnd::kBtnVisionCaliDis)), 0xFFFFFFFFu);
    EXPECT_EQ(skin::GetBkColor(control(mainwnd::kBtnGuideVideo)), 0xFFEAEAEAu);
    EXPECT_EQ(skin::GetTextColor(control(mainwnd::kBtnGuideVideo)), 0xFF000000u);
    for (const char* word : kWords) {
        EXPECT_NE(control(mainwnd::CameraButton(QLatin1String(word))), nullptr) << word;
    }
    // The benchmark passed: the check label is emptied, and calibration is allowed.
    EXPECT_TRUE(guitest::waitUntil(
        [this] { return skin::GetText(control(mainwnd::kLabDetectSuitEnvMsg)).isEmpty(); }));
    EXPECT_EQ(window->State().checkState.load(), CHECK_OK);
}

// The label is changed by calls the check's thread posts while it is still at work: the GUI
// thread shows "checking" before the benchmark has ended, and empties it after.
TEST_F(MainWindowTest, CheckingLabelShowsWhileTheBenchmarkRuns) {
    // The promise holds the benchmark back until the test lets it go. The future is shared because
    // std::function needs a callable that can be copied, and a plain std::future cannot be.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    create([released](const std::string&) {
        // The wait has a limit, so the check's thread comes to an end even if the value is never
        // set.
        released.wait_for(std::chrono::seconds(20));
        return 100;
    });
    // The window starts with the same words; emptied here, they can only come back by the post.
    QWidget* label = control(mainwnd::kLabDetectSuitEnvMsg);
    const QString checking = LanguageText(kTextCheckingResources, 2);
    ASSERT_EQ(skin::GetText(label), checking);
    skin::SetText(label, QString());
    EXPECT_TRUE(guitest::waitUntil([&] { return skin::GetText(label) == checking; }));
    // Both this and the next check hold only because the benchmark is still blocked; they have to
    // come before set_value().
    EXPECT_TRUE(window->IsEnvironmentCheckRunning());
    EXPECT_FALSE(window->State().environmentChecked.load());
    release.set_value();
    EXPECT_TRUE(guitest::waitUntil([&] { return skin::GetText(label).isEmpty(); }));
    // The emptied label and the flag are separate signals from the check, so each is waited for
    // and no order between them is assumed.
    EXPECT_TRUE(guitest::waitUntil([this] { return window->State().environmentChecked.load(); }));
    EXPECT_EQ(window->State().checkState.load(), CHECK_OK);
}

TEST_F(MainWindowTest, FirstStartWritesEnglishAndTheNotice) {
    // No settings file exists here, so the text read below was written by the window's own start.
    open(0, 100, true);
    const QString text = ReadText(settingsPath());
    EXPECT_TRUE(text.contains(QStringLiteral("Language=2"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("NoNeedTipsRestart=0"))) << text.toStdString();
    EXPECT_EQ(window->GetSettings().noNeedTipsRestart, 0);
}

TEST_F(MainWindowTest, ChineseOnTheCommandLineIsShownAndKeptAtExit) {
    open(1);
    EXPECT_EQ(skin::GetText(control(mainwnd::kBtnVisionCaliDis)), QStringLiteral("视觉标定"));
    EXPECT_EQ(skin::GetText(control(mainwnd::CameraLabel("front"))), QStringLiteral("前视传感器"));
    EXPECT_EQ(qobject_cast<QComboBox*>(control(mainwnd::kComboSelLang))->currentIndex(), 1);
    // The command line decides the language shown, while the file keeps its 2 as long as the
    // window lives.
    EXPECT_TRUE(ReadText(settingsPath()).contains(QStringLiteral("Language=2")));
    // Destroying the window is what saves the language in use, so the file must be read again
    // after this.
    window.reset();
    EXPECT_TRUE(ReadText(settingsPath()).contains(QStringLiteral("Language=1")));
}

TEST_F(MainWindowTest, MissingLanguageKeyFollowsTheSystemLanguage) {
    WriteText(settingsPath(), "[BASIC_INFO]\nNoNeedTipsRestart=1\n");
    ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
    // The file written above already exists, so create() leaves it without a Language key. LC_ALL
    // is set only around the start, because the environment belongs to the whole process and would
    // reach later tests.
    open();
    ::unsetenv("LC_ALL");
    EXPECT_EQ(window->GetLanguage(), 1);
    EXPECT_EQ(skin::GetText(control(mainwnd::kBtnWndTips)), QStringLiteral("请将飞行器连接到电脑"));
}

TEST_F(MainWindowTest, ReadyShowsTheSensorPageAndLostOrClosedTheStartPage) {
    open();
    post(WM_AIRCRAFT_READY);
    EXPECT_EQ(windowPage(), MainWndFrame::kPageSensors);
    HalvoBase::FirmwareID record{};
    // 3 is binary 11, so cameras 0 and 1 are faulty. A nonzero value is needed to show that losing
    // the aircraft clears the record.
    record.sensorFaultMask = 3;
    window->State().setFirmware(record);
    post(WM_AIRCRAFT_LOST);
    EXPECT_EQ(windowPage(), MainWndFrame::kPageNoAircraft);
    EXPECT_EQ(window->State().firmware().sensorFaultMask, 0u);
    // Brings the sensor page back, so that the page change caused by WM_CALI_CLOSED can be seen.
    post(WM_AIRCRAFT_READY);
    post(WM_CALI_CLOSED);
    EXPECT_EQ(windowPage(), MainWndFrame::kPageNoAircraft);
    EXPECT_TRUE(window->State().monitorArmed.load());
}

TEST_F(MainWindowTest, ReadyRemindsOfTheRestartUntilDoNotShowAgain) {
    open(0, 100, true);
    // Set up before the message is posted, so that the notice is recorded and dismissed when it
    // appears.
    NoticeCloser closer(window->GetTipsDialog());
    post(WM_AIRCRAFT_READY);
    ASSERT_TRUE(guitest::waitUntil([&] { return closer.pages.size() == 1; }));
    EXPECT_EQ(closer.pages[0], CCaliTipsDlg::kPageRestart);
    EXPECT_EQ(closer.messages[0], LanguageText(119, 2));
    EXPECT_TRUE(quitCodes.isEmpty());

    post(WM_NO_NEED_TIPS_CHANGED, 0);  // the box has just been ticked
    // The message value is the inverse of the setting: 0 stores NoNeedTipsRestart=1, and 1 stores
    // 0 again.
    EXPECT_TRUE(ReadText(settingsPath()).contains(QStringLiteral("NoNeedTipsRestart=1")));
    post(WM_AIRCRAFT_READY);
    // An absent notice cannot be waited for, so the loop runs a little longer and the count must
    // still be 1.
    guitest::pump(50);
    EXPECT_EQ(closer.pages.size(), 1);
    post(WM_NO_NEED_TIPS_CHANGED, 1);
    EXPECT_TRUE(ReadText(settingsPath()).contains(QStringLiteral("NoNeedTipsRestart=0")));
}

TEST_F(MainWindowTest, SensorClickFollowsTheCheckState) {
    open();
    NoticeCloser closer(window->GetTipsDialog());
    struct Case {
        int state;
        int noticeText;  // 0: no notice
        bool quits;
    };
    // CHECK_NONE means no verdict yet: a click then brings neither a notice nor the dialog. The
    // other four states explain themselves with their own text and end the program.
    const Case blocked[] = {
        {CHECK_NONE, 0, false},          {CHECK_RESOLUTION, 113, true},
        {CHECK_PORTRAIT, 116, true},     {CHECK_LOW_BATTERY, 117, true},
        {CHECK_OLD_FIRMWARE, 120, true},
    };
    for (const Case& c : blocked) {
        // The closer and quitCodes gather over the whole test, so both are emptied to judge each
        // case by itself.
        closer.messages.clear();
        quitCodes.clear();
        // open() has waited for the real check to finish, so the state set here stands in for its
        // verdict.
        window->State().checkState = c.state;
        click(mainwnd::CameraButton("rear"));
        guitest::pump(60);
        // The sensor is selected even when calibration is refused: "rear" is id 1, so its mask is
        // 1 << 1 = 2.
        EXPECT_EQ(window->GetSelectedCamMask(), 2) << c.state;
        EXPECT_EQ(window->GetSelectedCamId(), 1) << c.state;
        EXPECT_EQ(window->GetCaliDialog(), nullptr) << c.state;
        if (c.noticeText == 0) {
            EXPECT_TRUE(closer.messages.isEmpty()) << c.state;
        } else {
            EXPECT_EQ(closer.messages, QStringList{LanguageText(c.noticeText, 2)}) << c.state;
        }
        EXPECT_EQ(quitCodes, c.quits ? QList<int>{0} : QList<int>{}) << c.state;
    }
    // A slow computer may calibrate just like one that passed. On the second pass the dialog from
    // the first is still open, and the click must again leave a visible dialog with the right
    // setup.
    for (int state : {CHECK_OK, CHECK_SLOW_CPU}) {
        window->State().checkState = state;
        click(mainwnd::CameraButton("left"));
        guitest::pump(20);
        EXPECT_EQ(window->GetSelectedCamMask(), 16) << state;
        EXPECT_EQ(window->GetSelectedCamId(), 4) << state;
        ASSERT_NE(window->GetCaliDialog(), nullptr) << state;
        EXPECT_TRUE(window->GetCaliDialog()->isVisible()) << state;
        auto* dialog = qobject_cast<CCaliMainDlg*>(window->GetCaliDialog());
        ASSERT_NE(dialog, nullptr) << state;
        // The selection has to reach the dialog's own run as well: "left" is id 4, so the mask is
        // 1 << 4 = 16.
        EXPECT_EQ(dialog->Run().Setup().camMask, 16) << state;
        EXPECT_EQ(dialog->Run().Setup().camId, 4) << state;
        EXPECT_EQ(dialog->m_nLanguage, 2) << state;
        // On the fixture's screen of 1920 x 1080 at 96 dpi the dialog is not scaled.
        EXPECT_FLOAT_EQ(dialog->m_fScaleX, 1.0f) << state;
    }
}

TEST_F(MainWindowTest, LostDuringACalibrationDisarmsTheMonitorUntilTheDialogCloses) {
    open();
    post(WM_AIRCRAFT_READY);
    click(mainwnd::CameraButton("front"));
    ASSERT_NE(window->GetCaliDialog(), nullptr);
    ASSERT_TRUE(window->GetCaliDialog()->isVisible());
    // The operator dismisses the dialog's notice; until then the monitor stays disarmed.
    NoticeCloser closer;
    // Starts as true so that the check below also fails if the hook never runs.
    bool armedDuringNotice = true;
    // The hook reads the flag while the notice is still up; after the dismissal the monitor is
    // armed again and the moment is gone.
    closer.beforeClose = [&] { armedDuringNotice = window->State().monitorArmed.load(); };
    skin::PostWindowMessage(window.get(), WM_AIRCRAFT_LOST);
    ASSERT_TRUE(guitest::waitUntil([this] { return !window->GetCaliDialog()->isVisible(); }));
    EXPECT_EQ(closer.messages, QStringList{LanguageText(115, 2)});
    EXPECT_EQ(closer.pages, QList<int>{CCaliTipsDlg::kPageDisconnected});
    EXPECT_FALSE(armedDuringNotice);
    // The dialog reports its closing: the main window re-arms and shows the start page.
    ASSERT_TRUE(guitest::waitUntil([this] { return window->State().monitorArmed.load(); }));
    EXPECT_EQ(windowPage(), MainWndFrame::kPageNoAircraft);
}

TEST_F(MainWindowTest, LostWithTheDialogHiddenOnlyChangesThePage) {
    open();
    click(mainwnd::CameraButton("front"));
    // What counts when the aircraft is lost is whether the dialog is visible, not whether one was
    // created: with it hidden, the monitor is found armed afterwards.
    window->GetCaliDialog()->hide();
    guitest::pump(20);
    post(WM_AIRCRAFT_READY);
    post(WM_AIRCRAFT_LOST);
    EXPECT_TRUE(window->State().monitorArmed.load());
    EXPECT_EQ(windowPage(), MainWndFrame::kPageNoAircraft);
}

TEST_F(MainWindowTest, FaultMaskMarksAndSummary) {
    open();
    struct Case {
        uint32_t mask;
        const char* marks;  // per camera id: o ok, x ng
        int summary;
    };
    // The summary looks at more bits than the six marks do. Bit 6 (0x40) belongs to no camera and
    // still brings text 13, while bit 20 (0x100000) and the top twelve bits (0xFFF00000) leave it
    // at 12.
    const Case cases[] = {
        {0x0, "oooooo", 12},        {0x40, "oooooo", 13}, {0x100000, "oooooo", 12},
        {0x21, "xooooo", 13},       {0x3F, "xxxxxx", 13}, {0xFFFFF, "xxxxxx", 13},
        {0xFFF00000, "oooooo", 12}, {0x8, "oooxoo", 13},
    };
    for (const Case& c : cases) {
        HalvoBase::FirmwareID record{};
        record.sensorFaultMask = c.mask;
        // The record must be in place before the message, because WM_AIRCRAFT_READY makes the
        // window redraw the marks from it, also when the sensor page is already showing.
        window->State().setFirmware(record);
        post(WM_AIRCRAFT_READY);
        for (int camId = 0; camId < 6; ++camId) {
            // Bit camId decides the mark: for 0x8, shifting by 3 leaves 1, so only camera 3
            // ("right") is marked faulty.
            const bool ng = ((c.mask >> camId) & 1) != 0;
            EXPECT_EQ(mark(camId), ng ? QStringLiteral("vision_mark_ng.png")
                                      : QStringLiteral("vision_mark_ok.png"))
                << std::hex << c.mask << " camera " << camId;
        }
        EXPECT_EQ(skin::GetText(control(mainwnd::kLabVisionCaliTips)), LanguageText(c.summary, 2))
            << std::hex << c.mask;
    }
}

TEST_F(MainWindowTest, SuccessfulCalibrationClearsOnlyThatSensorsFault) {
    open();
    HalvoBase::FirmwareID record{};
    record.sensorFaultMask = 0x21;
    window->State().setFirmware(record);
    post(WM_AIRCRAFT_READY);
    EXPECT_EQ(mark(0), QStringLiteral("vision_mark_ng.png"));
    EXPECT_EQ(mark(5), QStringLiteral("vision_mark_ng.png"));

    // The result message names no sensor; the fault cleared below is that of the sensor selected
    // by this click, camera 0.
    click(mainwnd::CameraButton("front"));
    post(WM_CALI_RESULT, 1);  // failure: unchanged, still refreshed
    EXPECT_EQ(window->State().firmware().sensorFaultMask, 0x21u);
    post(WM_CALI_RESULT, 0);
    // 0x21 without bit 0 is 0x20: camera 5 keeps its fault, so the summary further down stays at
    // text 13.
    EXPECT_EQ(window->State().firmware().sensorFaultMask, 0x20u);
    EXPECT_EQ(mark(0), QStringLiteral("vision_mark_ok.png"));
    EXPECT_EQ(mark(5), QStringLiteral("vision_mark_ng.png"));
    EXPECT_EQ(skin::GetText(control(mainwnd::kLabVisionCaliTips)), LanguageText(13, 2));
}

TEST_F(MainWindowTest, FunctionButtonsSwitchPagesAndColours) {
    open();
    // The video page has a window of its own, found by object name, which must be shown and hidden
    // together with the page.
    QWidget* video = window->findChild<QWidget*>(QStringLiteral("guide_video_wnd"));
    ASSERT_NE(video, nullptr);
    EXPECT_FALSE(video->isVisible());
    click(mainwnd::kBtnGuideVideo);
    EXPECT_EQ(skin::GetCurSel(control(mainwnd::kTabFuncSwitch)), MainWndFrame::kFuncGuideVideo);
    EXPECT_EQ(skin::GetBkColor(control(mainwnd::kBtnGuideVideo)), 0xFF007AFFu);
    EXPECT_EQ(skin::GetTextColor(control(mainwnd::kBtnGuideVideo)), 0xFFFFFFFFu);
    EXPECT_EQ(skin::GetBkColor(control(mainwnd::kBtnVisionCaliDis)), 0xFFEAEAEAu);
    EXPECT_EQ(skin::GetTextColor(control(mainwnd::kBtnVisionCaliDis)), 0xFF000000u);
    EXPECT_TRUE(video->isVisible());
    click(mainwnd::kBtnVisionCaliDis);
    EXPECT_EQ(skin::GetCurSel(control(mainwnd::kTabFuncSwitch)), MainWndFrame::kFuncCalibration);
    EXPECT_EQ(skin::GetBkColor(control(mainwnd::kBtnVisionCaliDis)), 0xFF007AFFu);
    EXPECT_FALSE(video->isVisible());
}

TEST_F(MainWindowTest, HoveredSensorButtonGrowsAndShrinksBack) {
    open();
    post(WM_AIRCRAFT_READY);
    QWidget* front = control(mainwnd::CameraButton("front"));
    QWidget* rear = control(mainwnd::CameraButton("rear"));
    // The resting sizes are read once the sensor page is up and before any hover, as the baseline
    // for all the comparisons below.
    const QRect frontRest = front->geometry();
    const QRect rearRest = rear->geometry();
    auto moveOver = [](QWidget* w) {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        // sendEvent delivers the move before it returns, so the geometry can be checked without a
        // pump. No button is held, which makes it a plain hover.
        QCoreApplication::sendEvent(w, &move);
    };
    moveOver(front);
    // The button grows by 20 on each side around its centre, so a 100 x 60 button would become 140
    // x 100.
    EXPECT_EQ(front->geometry(), frontRest.adjusted(-20, -20, 20, 20));
    EXPECT_EQ(rear->geometry(), rearRest);
    moveOver(rear);
    EXPECT_EQ(front->geometry(), frontRest);
    EXPECT_EQ(rear->geometry(), rearRest.adjusted(-20, -20, 20, 20));
    // Moving onto a control that is not a sensor button must also shrink the last one back.
    moveOver(control(mainwnd::kLabVisionSelfInspectionTips));
    EXPECT_EQ(rear->geometry(), rearRest);
}

TEST_F(MainWindowTest, ClosingTheWindowEndsTheMessageLoop) {
    open();
    window->close();
    guitest::pump(20);
    EXPECT_EQ(quitCodes, QList<int>{0});
}

TEST_F(MainWindowTest, SlowComputerIsWarnedAboutAndStillCalibrates) {
    quitCodes.clear();
    // The benchmark result arrives with the window; the closer must exist before it is shown.
    WriteText(settingsPath(), "[BASIC_INFO]\nLanguage=2\nNoNeedTipsRestart=1\n");
    // The options are spelled out here because create() also shows the window, which leaves no
    // place for the closer between Create() and ShowWindow().
    MainWndOptions options;
    options.programFolder = folder;
    options.withClient = false;
    options.screen = platform::ScreenMetrics{1920, 1080, 96, 96};
    options.benchmark = [](const std::string&) { return 5001; };
    options.powerSource = [] { return platform::kPowerBattery; };
    window = std::make_unique<MainWndFrame>(std::move(options));
    ASSERT_TRUE(window->Create(nullptr, QStringLiteral("Ocuvane")));
    NoticeCloser closer(window->GetTipsDialog());
    window->ShowWindow();
    ASSERT_TRUE(guitest::waitUntil([&] { return closer.messages.size() == 1; }));
    // A slow benchmark on battery power gives one notice made of two joined texts, not two
    // notices.
    EXPECT_EQ(closer.messages[0], LanguageText(112, 2) + LanguageText(118, 2));
    EXPECT_EQ(window->State().checkState.load(), CHECK_SLOW_CPU);
    guitest::pump(20);
    // The warning only informs: unlike the blocking states, its dismissal asks for no quit, and
    // the click below still opens the dialog.
    EXPECT_TRUE(quitCodes.isEmpty());
    click(mainwnd::CameraButton("top"));
    EXPECT_NE(window->GetCaliDialog(), nullptr);
    EXPECT_EQ(window->GetSelectedCamMask(), 32);
}

}  // namespace
