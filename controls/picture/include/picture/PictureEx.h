// A window that shows a picture file and, for a GIF with several frames, animates it on a thread
// of its own. The control cuts a GIF into its frames and wraps each into a small GIF of its own
// for Qt's image decoder; other formats go to the decoder whole. The animation thread draws into
// the control's surface image and asks the GUI thread to repaint; it never touches the widget.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QWidget>

#include <atomic>

#include "picture/GifAnimation.h"
#include "worker/StoppableThread.h"

class CPictureEx : public QWidget {
  public:
    explicit CPictureEx(QWidget* parent = nullptr);
    ~CPictureEx() override;

    // False when the file cannot be read or holds no picture the decoder accepts.
    bool Load(const QString& path);
    bool LoadFromData(const QByteArray& data);
    void UnLoad();
    // Starts the animation, or draws the still picture; false before a successful Load.
    bool Draw();
    // Ends the animation and waits for its thread.
    void Stop();
    // Target of painting; an empty rectangle paints the picture unscaled.
    void SetPaintRect(const QRect& rect);
    void ClearPicture();

    // Pixels per inch used to size still pictures; the screen's by default.
    void SetScreenDpi(double dpiX, double dpiY);

    QSize GetPictureSize() const { return m_size; }
    bool IsGif() const { return m_bIsGif; }
    bool IsPlaying() const { return m_bPlaying; }
    bool IsInitialised() const { return m_bInitialised; }
    const GifAnimation& Animation() const { return m_animation; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool prepareSurface(std::vector<GifFrame> frames);
    void animate();

    GifAnimation m_animation;
    QImage m_single;  // a non-GIF or a one-frame GIF
    QSize m_size;
    QRect m_paintRect;
    bool m_bIsGif = false;
    bool m_bInitialised = false;
    double m_dpiX = 0;  // 0: the screen's
    double m_dpiY = 0;

    worker::StoppableThread m_thread;  // started by Draw, stopped by Stop (GUI thread only)
    std::atomic<bool> m_bPlaying{false};
};
