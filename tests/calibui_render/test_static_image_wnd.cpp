/*
 * Checks what the image window paints by grabbing it and reading single pixels. The fit given to
 * the constructor decides the expectation: Stretch fills the window, Place puts the picture at an
 * offset on white. One test also hands over images from a second thread and pumps the event loop
 * before looking.
 */
#include <gtest/gtest.h>

#include <thread>

#include "calirender/StaticImageWnd.h"
#include "guitest.h"

namespace {

class StaticImageWndTest : public guitest::GuiTest {};

QImage solid(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

TEST_F(StaticImageWndTest, ImagesFromAnotherThreadRepaintOnTheGuiThread) {
    CStaticImageWnd wnd(CStaticImageWnd::Fit::Stretch);
    wnd.resize(200, 100);
    wnd.show();
    EXPECT_EQ(wnd.AreaSize(), QSize(200, 100));
    std::thread vision([&] {
        for (int i = 0; i < 50; ++i)
            wnd.SetImage(solid(QSize(64, 40), i < 49 ? Qt::blue : Qt::red));
    });
    // Joining first guarantees that the fiftieth image, the red one at i = 49, has been handed
    // over before any check reads the window.
    vision.join();
    guitest::pump(20);
    EXPECT_EQ(wnd.GetImage().pixel(0, 0), qRgb(255, 0, 0));
    // Stretched over the whole window.
    const QImage shown = wnd.grab().toImage();
    EXPECT_EQ(shown.pixel(1, 1), qRgb(255, 0, 0));
    EXPECT_EQ(shown.pixel(198, 98), qRgb(255, 0, 0));
}

TEST_F(StaticImageWndTest, StretchingIsSmooth) {
    CStaticImageWnd wnd(CStaticImageWnd::Fit::Stretch);
    wnd.resize(400, 40);
    QImage stripes(4, 1, QImage::Format_RGB32);
    for (int x = 0; x < 4; ++x)
        stripes.setPixel(x, 0, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    wnd.SetImage(stripes);
    const QImage shown = wnd.grab().toImage();
    // Between a black and a white source pixel the stretch blends instead of stepping.
    bool blended = false;
    for (int x = 0; x < 400; ++x) {
        const int v = qRed(shown.pixel(x, 20));
        // Four source pixels over 400 columns give about 100 columns apiece. Copying the nearest
        // pixel would yield just 0 or 255, both outside 41 to 214, so a single value in that band
        // proves blending.
        blended = blended || (v > 40 && v < 215);
    }
    EXPECT_TRUE(blended);
}

TEST_F(StaticImageWndTest, PlacedImagesSitUnscaledOnWhite) {
    CStaticImageWnd wnd(CStaticImageWnd::Fit::Place);
    wnd.resize(300, 200);
    wnd.SetImage(solid(QSize(50, 40), Qt::black), QPoint(100, 60));
    EXPECT_EQ(wnd.GetImageOffset(), QPoint(100, 60));
    const QImage shown = wnd.grab().toImage();
    EXPECT_EQ(shown.pixel(100, 60), qRgb(0, 0, 0));
    // A 50 by 40 image at (100, 60) covers columns 100 to 149 and rows 60 to 99, so this is its
    // last black pixel and column 150 is already background.
    EXPECT_EQ(shown.pixel(149, 99), qRgb(0, 0, 0));
    EXPECT_EQ(shown.pixel(150, 99), qRgb(255, 255, 255));
    EXPECT_EQ(shown.pixel(99, 60), qRgb(255, 255, 255));
    wnd.SetImage(QImage());
    // This point lay inside the black image, so white here shows that a null image removes the old
    // picture.
    EXPECT_EQ(wnd.grab().toImage().pixel(120, 70), qRgb(255, 255, 255));
}

}  // namespace
