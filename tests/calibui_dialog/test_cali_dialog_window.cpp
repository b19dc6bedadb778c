// The calibration dialog's window without an aircraft: board sizing, screen scale, texts,
// layout scaling, the title per sensor, cursor hiding, and a skin that lacks controls.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "build_paths.h"
#include "calidialog/CaliMainDlg.h"
#include "calidialog/CaliMainDlgControls.h"
#include "calirender/GuideAssets.h"
#include "calirender/StaticImageWnd.h"
#include "calitips/CaliTipsDlg.h"
#include "guitest.h"
#include "picture/PictureEx.h"
#include "skin/MFCContrlUI.h"
#include "skin/SkinControls.h"

namespace {

// Gives null for a name the loaded skin lacks, which the sparse-skin test checks for.
QWidget* control(CCaliMainDlg& dlg, const char* name) {
    return dlg.FindControl(QLatin1String(name));
}

// A run of this sensor without a client.
CaliRunSetup sensor(int camMask) {
    CaliRunSetup setup;
    // The mask holds one bit per sensor: 1 front, 2 rear, 4 downward, 8 right, 16 left, 32 upward.
    // The tests use 64 as a sensor the dialog doesn't know.
    setup.camMask = camMask;
    return setup;
}

class DialogWindowTest : public guitest::GuiTest {
  protected:
    void SetUp() override {
        // These paths outlive a single dialog, and the sparse-skin test points the current path at
        // a temporary folder. Setting both before each test keeps the order of tests from
        // mattering.
        skin::SetCurrentPath(QString::fromStdString(buildpaths::SourceDir()));
        skin::SetResourcePath(QStringLiteral("theme"));
    }

    // The main window's hand-off, without a client.
    void open(CCaliMainDlg& dlg, int camMask, float scale = 1.0f, bool show = true) {
        // The scale and the sensor go in before `Create`, so that the controls, title and texts
        // are set up with them.
        dlg.m_fScaleX = dlg.m_fScaleY = scale;
        dlg.SetRunSetup(sensor(camMask));
        // A failed assertion here leaves only this helper; the calling test carries on with its
        // next line.
        ASSERT_TRUE(dlg.Create(nullptr, QStringLiteral("CCaliMainDlg")));
        // Without `show` the dialog is created but not yet on screen, which lets a test look at
        // the state before the first show.
        if (show) {
            dlg.showMaximized();
            guitest::pump(20);
        }
    }
};

TEST(ScreenScale, PixelsPerCentimetre) {
    // 1920 px at 96 dpi is 20 inches, or 508 mm, and 1920 / 50.8 gives 37.795.
    EXPECT_FLOAT_EQ(CCaliMainDlg::PixPerCm(1920, 96), 37.795277f);
    // The width is cut to whole millimetres: 1366 px at 96 dpi is 361.4 mm, taken as 361, and 1366
    // / 36.1 gives 37.839. Without the cut the result would equal the one above.
    EXPECT_FLOAT_EQ(CCaliMainDlg::PixPerCm(1366, 96), 37.839333f);
    EXPECT_FLOAT_EQ(CCaliMainDlg::PixPerCm(3840, 192), 75.590553f);
    // A zero width or resolution gives 0 instead of a division by zero.
    EXPECT_EQ(CCaliMainDlg::PixPerCm(0, 96), 0.0f);
    EXPECT_EQ(CCaliMainDlg::PixPerCm(1920, 0), 0.0f);
}

TEST_F(DialogWindowTest, OutcomeTextsPerSensor) {
    CCaliMainDlg dlg;
    const struct {
        int mask;
        const char* word;
    } sensors[] = {{1, "Front"}, {2, "Rear"},  {4, "Downward"},
                   {8, "Right"}, {16, "Left"}, {32, "Upward"}};
    for (const auto& s : sensors) {
        // The same dialog is reused without being created, so the texts have to follow the current
        // setup and need no controls.
        dlg.SetRunSetup(sensor(s.mask));
        const QString word = QLatin1String(s.word);
        EXPECT_EQ(dlg.GetCaliStateText(0),
                  word + QStringLiteral(" view sensor is being calibrated, please wait ..."));
        EXPECT_EQ(dlg.GetCaliStateText(1),
                  word + QStringLiteral(" view sensor calibrates successfully."));
        EXPECT_EQ(dlg.GetCaliStateText(2),
                  word + QStringLiteral(" view sensor fails to calibrate, please recalibrate."));
        // Only states 0 to 2 have a text; the values on either side give an empty string.
        EXPECT_TRUE(dlg.GetCaliStateText(3).isEmpty());
        EXPECT_TRUE(dlg.GetCaliStateText(-1).isEmpty());
    }
    // With no word for the sensor the whole text is empty, not a sentence that lacks its
    // beginning.
    dlg.SetRunSetup(sensor(64));
    EXPECT_TRUE(dlg.GetCaliStateText(1).isEmpty());
}

TEST_F(DialogWindowTest, SetupOnAFullHdScreen) {
    CCaliMainDlg dlg;
    open(dlg, 8);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Right view sensor calibration"));
    EXPECT_EQ(dlg.objectName(), QStringLiteral("CCaliMainDlg"));
    EXPECT_EQ(skin::GetText(control(dlg, calidlg::kLabCaliTitle)),
              QStringLiteral("Right view sensor calibration"));
    EXPECT_EQ(skin::GetText(control(dlg, calidlg::kLabCaliSensorStatus)),
              QStringLiteral("Sensor status"));
    EXPECT_EQ(skin::GetText(control(dlg, calidlg::kLabLeftSensorIdentify)), QStringLiteral("Left"));
    EXPECT_EQ(skin::GetText(control(dlg, calidlg::kLabRightSensorIdentify)),
              QStringLiteral("Right"));
    // The help text may arrive after the dialog is shown, so it is waited for instead of read at
    // once.
    EXPECT_TRUE(guitest::waitUntil([&] {
        return skin::GetText(control(dlg, calidlg::kTxtCaliHelpTips))
            .startsWith("1. Point the right-view");
    }));
    EXPECT_EQ(dlg.GetGuideStage(), 1);
    EXPECT_TRUE(dlg.GetGuideGif().endsWith(QStringLiteral("/theme/right_init.gif")));
    EXPECT_NEAR(dlg.Run().Setup().pixPerCm, 37.795277f, 1e-4);

    // Scale 1: the skin's sizes; the status block is two views, 100 px and its label high.
    EXPECT_EQ(control(dlg, calidlg::kVertlayLeftstatus)->width(), 440);
    EXPECT_EQ(control(dlg, calidlg::kVertLeftbottomStatus)->height(), 2 * 200 + 100 + 36);
    EXPECT_EQ(control(dlg, calidlg::kConGuideGif)->size(), QSize(300, 225));
    // The board area: all but the column, the separator and the hint line.
    auto* board = dynamic_cast<CStaticImageWnd*>(
        qobject_cast<CMFCContrlUI*>(control(dlg, calidlg::kMfcStaticMarkerboard))
            ->GetHostedWindow());
    ASSERT_NE(board, nullptr);
    // That leaves 1478 x 1008 px: 440 for the column and 2 for the separator off the width, 72 for
    // the hint line off the height.
    EXPECT_EQ(board->AreaSize(), QSize(1920 - 440 - 2, 1080 - 72));
    // The popup exists, hidden, in progress mode.
    ASSERT_NE(dlg.GetTipsDialog(), nullptr);
    EXPECT_FALSE(dlg.GetTipsDialog()->isVisible());
    EXPECT_EQ(dlg.GetTipsDialog()->m_nMode, CCaliTipsDlg::kPageProgress);
}

TEST_F(DialogWindowTest, ScreenMetricsGiveThePixelsPerCentimetre) {
    CCaliMainDlg dlg;
    // Given before `Create`, like the scale. A 1366 px screen is a useful choice because its
    // result, 37.839, differs from the 37.795 of a 1920 px one, so a value taken from another
    // screen would show.
    dlg.SetScreenMetrics(1366, 768, 96, 96);
    open(dlg, 1, 1366 / 1920.0f, false);
    EXPECT_FLOAT_EQ(dlg.Run().Setup().pixPerCm, 37.839333f);
}

TEST_F(DialogWindowTest, LayoutScalesWithTheScreen) {
    CCaliMainDlg dlg;
    // The title's font size in a dialog with no scale set is the reference, so the test holds
    // whatever size the skin uses. The lambda ends that dialog's life before the scaled one opens.
    const int titlePoints = [] {
        CCaliMainDlg reference;
        reference.Create(nullptr, QStringLiteral("CCaliMainDlg"));
        return reference.FindControl(QLatin1String(calidlg::kLabCaliTitle))->font().pointSize();
    }();
    open(dlg, 1, 0.5f);
    EXPECT_EQ(control(dlg, calidlg::kVertlayLeftstatus)->width(), 220);
    EXPECT_EQ(control(dlg, calidlg::kLabCaliTitle)->height(), 36);
    // Scaled sizes are cut to whole pixels: 225 x 0.5 is 112.5 and becomes 112.
    EXPECT_EQ(control(dlg, calidlg::kConGuideGif)->size(), QSize(150, 112));
    EXPECT_EQ(control(dlg, calidlg::kTxtCaliHelpTips)->height(), 90);
    EXPECT_EQ(control(dlg, calidlg::kConPlayLeftVisionWnd)->height(), 100);
    EXPECT_EQ(control(dlg, calidlg::kConPad10)->width(), 30);
    // The block's height comes from the sizes before scaling: (2 x 200 + 100 + 36) x 0.5.
    EXPECT_EQ(control(dlg, calidlg::kVertLeftbottomStatus)->height(), 268);
    // Integer division drops the half point of an odd size, so 25 points would be expected as 12.
    EXPECT_EQ(control(dlg, calidlg::kLabCaliTitle)->font().pointSize(), titlePoints / 2);
}

TEST_F(DialogWindowTest, EveryGuideAnimationIsAnAnimatedPicture) {
    for (int mask : {1, 2, 4, 8, 16, 32}) {
        for (int stage : {1, 2, 3}) {
            const QString file = calirender::GuideAnimationFile(mask, stage);
            CPictureEx picture;
            // The asset name is relative, starting at "theme/", so the source folder has to be put
            // in front of it.
            ASSERT_TRUE(picture.Load(QString::fromStdString(buildpaths::SourceDir() + "/") + file))
                << file.toStdString();
            EXPECT_TRUE(picture.IsGif()) << file.toStdString();
            // A still picture can be a GIF too, so the number of frames is what shows that there
            // is an animation.
            EXPECT_GE(picture.Animation().Frames().size(), 10u) << file.toStdString();
            // Made for the layout's animation window.
            EXPECT_EQ(picture.GetPictureSize(), QSize(300, 225)) << file.toStdString();
        }
    }
}

TEST_F(DialogWindowTest, TheStageAnimationPlaysInItsHostsRectangleAtEveryScreenSize) {
    // The layout's host is 300 x 225 at 1920 x 1080 and scales with the screen; the animation
    // itself is 300 x 225.
    const struct {
        int width, height;
    } screens[] = {{1024, 768}, {1366, 768}, {1920, 1080}, {2560, 1440}};
    for (const auto& screen : screens) {
        CCaliMainDlg dlg;
        // The two scales are independent, so on a screen that isn't 16:9 the host changes its
        // proportions. At 2560 x 1440 both are 1.333 and the host becomes 400 x 300.
        dlg.m_fScaleX = screen.width / 1920.0f;
        dlg.m_fScaleY = screen.height / 1080.0f;
        dlg.SetRunSetup(sensor(16));
        ASSERT_TRUE(dlg.Create(nullptr, QStringLiteral("CCaliMainDlg")));
        dlg.showMaximized();
        auto* host = qobject_cast<CMFCContrlUI*>(control(dlg, calidlg::kMfcStaticGuideGif));
        ASSERT_NE(host, nullptr);
        auto* gif = dynamic_cast<CPictureEx*>(host->GetHostedWindow());
        ASSERT_NE(gif, nullptr);
        // The loader waits half a second, then the animation starts.
        ASSERT_TRUE(guitest::waitUntil([&] { return gif->IsPlaying(); }, 3000)) << screen.width;
        guitest::pump(20);
        // The host lies inside nested layouts, so its position is mapped to the dialog before it
        // is compared with the animation window's geometry.
        const QRect hostRect(host->mapTo(&dlg, QPoint(0, 0)), host->size());
        // The expected size is cut to whole pixels as the layout does it: at 1366 px wide, 300 x
        // 0.7115 is 213.4 and becomes 213.
        EXPECT_EQ(hostRect.size(), QSize(static_cast<int>(300 * dlg.m_fScaleX),
                                         static_cast<int>(225 * dlg.m_fScaleY)))
            << screen.width;
        EXPECT_EQ(gif->geometry(), hostRect) << screen.width;
        EXPECT_TRUE(gif->isVisible()) << screen.width;
        // The help text below stays uncovered.
        QWidget* help = control(dlg, calidlg::kTxtCaliHelpTips);
        const QRect helpRect(help->mapTo(&dlg, QPoint(0, 0)), help->size());
        EXPECT_FALSE(gif->geometry().intersects(helpRect)) << screen.width;
        EXPECT_TRUE(dlg.GetGuideGif().endsWith(QStringLiteral("/theme/left_init.gif")));
    }
}

TEST_F(DialogWindowTest, UnknownSensorHasNoTitleNoHelpAndNoAnimation) {
    CCaliMainDlg dlg;
    open(dlg, 64);
    // Gives late texts some time to arrive; checked at once, the fields could be empty merely
    // because nothing had been loaded yet.
    guitest::pump(50);
    EXPECT_TRUE(skin::GetText(control(dlg, calidlg::kLabCaliTitle)).isEmpty());
    EXPECT_TRUE(skin::GetText(control(dlg, calidlg::kTxtCaliHelpTips)).isEmpty());
    EXPECT_TRUE(dlg.GetGuideGif().isEmpty());
}

TEST_F(DialogWindowTest, CursorHidesAtRestAndReturnsOnMove) {
    CCaliMainDlg dlg;
    // Created but not shown, so the first half of the test runs before the dialog's initialisation
    // on show.
    open(dlg, 1, 1.0f, false);
    QWidget* title = control(dlg, calidlg::kLabCaliTitle);
    // The event goes straight to the title label, without moving the real pointer. The dialog
    // therefore has to notice moves that its child controls receive.
    auto move = [&] {
        QMouseEvent event(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), QPointF(5, 5),
                          Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(title, &event);
    };
    // Before "windowinit" a hidden cursor stays hidden.
    move();
    ASSERT_TRUE(guitest::waitUntil([&] { return !dlg.IsCursorVisible(); }, 2000));
    EXPECT_EQ(dlg.cursor().shape(), Qt::BlankCursor);
    move();
    guitest::pump(20);
    // The move came after the cursor had hidden and before the first show, so it must not bring
    // the cursor back.
    EXPECT_FALSE(dlg.IsCursorVisible());
    // The first show is what changes the answer: the same move as before now makes the cursor
    // visible again.
    dlg.showMaximized();
    guitest::pump(20);
    move();
    EXPECT_TRUE(dlg.IsCursorVisible());
    EXPECT_NE(dlg.cursor().shape(), Qt::BlankCursor);
    // At rest again: hidden.
    EXPECT_TRUE(guitest::waitUntil([&] { return !dlg.IsCursorVisible(); }, 2000));
}

TEST_F(DialogWindowTest, CursorHidesOverTheBoardTheCamerasAndTheAnimation) {
    CCaliMainDlg dlg;
    open(dlg, 1);
    // These hosts each hold a window of their own, with its own cursor shape. Changing the
    // dialog's cursor alone might not reach them, so the shape is read from the hosted window.
    for (const char* name : {calidlg::kMfcStaticMarkerboard, calidlg::kMfcStaticLeftCamera,
                             calidlg::kMfcStaticRightCamera, calidlg::kMfcStaticGuideGif}) {
        auto* host = qobject_cast<CMFCContrlUI*>(control(dlg, name));
        ASSERT_NE(host, nullptr) << name;
        QWidget* window = host->GetHostedWindow();
        ASSERT_NE(window, nullptr) << name;
        auto move = [&] {
            // The global position is worked out from the window, so the event describes a pointer
            // that really lies over it.
            QMouseEvent event(QEvent::MouseMove, QPointF(3, 3), window->mapToGlobal(QPointF(3, 3)),
                              Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window, &event);
        };
        // The cursor may be hidden from the previous round; this move brings it back, so that the
        // hiding checked next belongs to this window.
        move();
        EXPECT_TRUE(dlg.IsCursorVisible()) << name;
        // At rest over the window: hidden there.
        ASSERT_TRUE(guitest::waitUntil([&] { return !dlg.IsCursorVisible(); }, 2000)) << name;
        EXPECT_EQ(window->cursor().shape(), Qt::BlankCursor) << name;
        // A move over it brings the cursor back.
        move();
        EXPECT_TRUE(dlg.IsCursorVisible()) << name;
        EXPECT_NE(window->cursor().shape(), Qt::BlankCursor) << name;
    }
}

// The dialog with a skin file of its own.
class SkinnedDialog : public CCaliMainDlg {
  public:
    explicit SkinnedDialog(QString file) : m_file(std::move(file)) {}

  protected:
    // Returns only the file name; it is looked up in the resource folder "theme" below the current
    // path, which is why the test writes its skin there.
    QString GetSkinFile() const override { return m_file; }

  private:
    QString m_file;
};

TEST_F(DialogWindowTest, ASkinWithoutSomeControlsStillSetsUp) {
    QFile full(QString::fromStdString(buildpaths::SourceDir() + "/theme/cali_main_dlg.xml"));
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    QString xml = QString::fromUtf8(full.readAll());
    // Drop the title, the capture count, the left camera view and the guide animation.
    for (const char* name : {calidlg::kLabCaliTitle, calidlg::kTxtMarkerPos,
                             calidlg::kMfcStaticLeftCamera, calidlg::kMfcStaticGuideGif}) {
        // Matches either a self-closing element or one up to the nearest closing tag, across line
        // breaks. An element with a widget nested inside would be cut off at the inner closing
        // tag, so this suits only controls without children.
        const QRegularExpression element(
            QStringLiteral("<widget class=\"[^\"]+\" name=\"%1\"(/>|>.*?</widget>)")
                .arg(QLatin1String(name)),
            QRegularExpression::DotMatchesEverythingOption);
        // Makes sure there is something to remove. If a control were renamed in the skin, the test
        // would otherwise run with it still present and prove nothing.
        ASSERT_TRUE(xml.contains(element)) << name;
        xml.remove(element);
    }
    // The folder deletes itself at the end of the test. The dialog is declared later and so is
    // destroyed first, while its skin file still exists.
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("theme")));
    QFile sparse(folder.filePath(QStringLiteral("theme/sparse.xml")));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    sparse.write(xml.toUtf8());
    // Closing writes out the buffered text; the dialog reads the file by name and needs all of it
    // on disk.
    sparse.close();
    // The resource path "theme" stays as set and now resolves inside the temporary folder. The
    // next test's `SetUp` points it back to the source folder.
    skin::SetCurrentPath(folder.path());

    SkinnedDialog dlg(QStringLiteral("sparse.xml"));
    open(dlg, 2);
    // Null shows that the sparse skin was really loaded and not the full one.
    EXPECT_EQ(control(dlg, calidlg::kLabCaliTitle), nullptr);
    EXPECT_EQ(control(dlg, calidlg::kTxtMarkerPos), nullptr);
    EXPECT_EQ(skin::GetText(control(dlg, calidlg::kLabRightSensorIdentify)),
              QStringLiteral("Right"));
    EXPECT_TRUE(guitest::waitUntil(
        [&] { return !skin::GetText(control(dlg, calidlg::kTxtCaliHelpTips)).isEmpty(); }));
    // The dialog reaches the first guide stage although two of the hosts it normally fills, the
    // left camera view and the animation, are missing.
    EXPECT_EQ(dlg.GetGuideStage(), 1);
}

}  // namespace
