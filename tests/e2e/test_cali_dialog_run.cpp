// A whole calibration in the dialog against ocusim's autopilot: 24 captures, the computation,
// the upload to set 2 and its read-back, and a result that matches the aircraft's truth.
#include <QRegularExpression>

#include <filesystem>

#include "calidialog/CaliMainDlgControls.h"
#include "calitips/CaliTipsControls.h"
#include "calitips/CaliTipsDlg.h"
#include "sim_fixture.h"
#include "skin/SkinControls.h"
#include "uibase/ShellMessages.h"

using namespace e2etest;

namespace {

class DialogRunTest : public SimDialogTest {
  protected:
    void SetUp() override { startSim(plainFlightWithTruth(truthPath)); }

    std::string truthPath = std::filesystem::absolute("truth.yml").string();
};

TEST_F(DialogRunTest, CalibratesTheFrontPairToAVerifiedUploadOfTheTruth) {
    std::filesystem::remove_all("temp_calidata");
    DialogRun run(client.get(), 1);
    CCaliMainDlg& dlg = run.dialog();
    ASSERT_TRUE(run.waitFor(CaliRunEvent::RunStarted, 20000));
    // 1920 px at 96 dpi; a board area of 1478 x 1008 px gives 30 px gaps.
    EXPECT_NEAR(dlg.Run().Setup().pixPerCm, 37.795277f, 1e-4);
    EXPECT_EQ(dlg.Run().GetMarkerGap(), 30);
    EXPECT_EQ(dlg.Run().GetMarkerSide(), 150);
    EXPECT_EQ(skin::GetText(dlg.FindControl(calidlg::kLabCaliTitle)),
              QStringLiteral("Front view sensor calibration"));

    ASSERT_TRUE(run.waitFor(CaliRunEvent::Result, 360000));
    QList<int> captures, stages;
    for (const CaliRunEvent& e : run.events()) {
        if (e.kind == CaliRunEvent::Capture)
            captures.append(e.value);
        if (e.kind == CaliRunEvent::StageChanged)
            stages.append(e.value);
    }
    QList<int> oneTo24;
    for (int i = 1; i <= 24; ++i)
        oneTo24.append(i);
    EXPECT_EQ(captures, oneTo24);
    EXPECT_EQ(stages, (QList<int>{1, 2, 3, 2}));
    EXPECT_EQ(run.count(CaliRunEvent::Computing), 1);
    EXPECT_EQ(run.count(CaliRunEvent::Judged), 1);
    EXPECT_EQ(run.count(CaliRunEvent::Uploaded), 1);
    ASSERT_EQ(run.events().last().kind, CaliRunEvent::Result);
    EXPECT_EQ(run.events().last().value, 0) << run.events().last().reason.toStdString();
    EXPECT_EQ(skin::GetText(dlg.FindControl(calidlg::kTxtMarkerPos)), QStringLiteral("24/24"));

    // The verdict in the popup and at the main window.
    CCaliTipsDlg* tips = dlg.GetTipsDialog();
    ASSERT_NE(tips, nullptr);
    EXPECT_TRUE(tips->isVisible());
    EXPECT_EQ(skin::GetCurSel(tips->FindControl(calitips::kTabWndSwitch)),
              CCaliTipsDlg::kPageResult);
    // The outcome, then the verdict's line with its main figures.
    const QString message = skin::GetText(tips->FindControl(calitips::kTxtCaliResMsg));
    const QStringList lines = message.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << message.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Front view sensor calibrates successfully."));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Reprojection error 0\\.\\d{3} px, epipolar error "
                                          "0\\.\\d{3} px, rotation change \\d\\.\\d{3}°$"))
            .match(lines[1])
            .hasMatch())
        << lines[1].toStdString();
    EXPECT_EQ(skin::GetBkImage(tips->FindControl(calitips::kConCaliResMark)),
              QStringLiteral("cali_ok.png"));
    ASSERT_TRUE(guitest::waitUntil([&] { return run.mainWnd.count(WM_CALI_RESULT) == 1; }));
    EXPECT_EQ(run.mainWnd.messages().last().wParam, 0);

    // The 24 pairs kept and the three device files.
    for (int i = 1; i <= 24; ++i)
        EXPECT_TRUE(std::filesystem::exists("temp_calidata/halvobase_robotvision_src_" +
                                            std::to_string(i) + ".png"));
    EXPECT_EQ(std::filesystem::file_size("temp_calidata/halvo/frontCalib.dat"), 2168u);
    EXPECT_GT(std::filesystem::file_size("temp_calidata/halvo/frontLut1.dat"), 0u);
    EXPECT_TRUE(guitest::waitUntil([&] { return !dlg.Run().IsWorkerRunning(); }));

    // What set 2 holds now is the aircraft's truth, to the offline pipeline's accuracy.
    HalvoBase::CalibParam param{};
    HalvoBase::CalibRemap remap{};
    HalvoBase::CaIMUParam imu{};
    ASSERT_TRUE(client->GetCalib(2, 1, &param, &remap, &imu, 3000));
    PairTruth truth;
    ASSERT_TRUE(readTruth(truthPath, "front", truth));
    const double rotation = rotationErrorDeg(cv::Matx33d(param.R), truth.R);
    const double baseline = baselineErrorPercent(cv::Vec3d(param.t), truth.t);
    // The front pair's cameras sit one above the other, so the vertical difference it stores is
    // the disparity, not an epipolar error.
    std::printf(
        "front pair from the live stream: rotation error %.4f deg, baseline error %.3f %%,"
        " reprojection %.3f px, vertical difference of rectified points %.3f px\n",
        rotation, baseline, param.errRepr[0][0], param.errYEpi[0][0]);
    EXPECT_LT(rotation, kMaxRotationErrorDeg);
    EXPECT_LT(baseline, kMaxBaselineErrorPercent);

    // After the run the dialog stays on its last picture and drops every frame.
    EXPECT_EQ(dlg.Run().State(), CaliRun::kStateIdle);
    const int analysed = dlg.Run().Frames().analysed;
    guitest::pump(300);
    EXPECT_EQ(dlg.Run().Frames().analysed, analysed);
}

TEST_F(DialogRunTest, FramesBeforeWindowInitDoNotStartTheRun) {
    DialogRun run(client.get(), 1, false);
    guitest::pump(1500);  // frames arrive all the while
    EXPECT_EQ(run.count(CaliRunEvent::RunStarted), 0);
    EXPECT_EQ(run.dialog().Run().State(), CaliRun::kStateStartPending);
    run.show();
    EXPECT_TRUE(run.waitFor(CaliRunEvent::RunStarted, 20000));
    EXPECT_EQ(run.dialog().Run().State(), CaliRun::kStateCollecting);
}

}  // namespace
