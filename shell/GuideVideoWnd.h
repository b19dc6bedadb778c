// The window the guide video is drawn into. It keeps clicks and mouse moves to itself, so they
// do not reach the page underneath.
#pragma once

#include <QWidget>

class CGuideVideoWnd : public QWidget {
  public:
    static constexpr int kControlId = 4000;

    explicit CGuideVideoWnd(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("guide_video_wnd"));
        setAutoFillBackground(true);
        QPalette black = palette();
        black.setColor(QPalette::Window, Qt::black);
        setPalette(black);
    }

  protected:
    void mousePressEvent(QMouseEvent*) override {}
    void mouseMoveEvent(QMouseEvent*) override {}
};
