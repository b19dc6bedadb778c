// The window the guide video is drawn into. It keeps clicks and mouse moves to itself, so they
// do not reach the page underneath.
#pragma once

#include <QWidget>

#include "guidevideo/IOrvanMedia.h"

class CGuideVideoWnd : public QWidget {
  public:
    explicit CGuideVideoWnd(QWidget* parent);

    // The X11 window libvlc draws into, made native on first use; 0 on a display that is not
    // X11 (offscreen, Wayland), where there is no window libvlc could draw into.
    VideoWindowHandle GetVideoWindow();

  protected:
    void mousePressEvent(QMouseEvent*) override {}
    void mouseMoveEvent(QMouseEvent*) override {}
};
