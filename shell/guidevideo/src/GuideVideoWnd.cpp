/*
 * Paints the video area black and makes the widget native only when its window id is asked for.
 */
#include "guidevideo/GuideVideoWnd.h"

#include <QGuiApplication>
#include <QPalette>

CGuideVideoWnd::CGuideVideoWnd(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("guide_video_wnd"));
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
}

VideoWindowHandle CGuideVideoWnd::GetVideoWindow() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return 0;
    // Only this window needs a native window; its siblings stay plain widgets.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    // Set after the attribute above, because a native widget otherwise makes its ancestors native
    // too.
    setAttribute(Qt::WA_NativeWindow);
    return static_cast<VideoWindowHandle>(winId());
}
