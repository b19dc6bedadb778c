// The dialog's camera and board windows: each paints the last image handed to it. Images may be
// handed over from any thread; the window repaints on the GUI thread, so the vision thread never
// touches a widget.
#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QWidget>

#include <atomic>
#include <mutex>

class CStaticImageWnd : public QWidget {
  public:
    enum class Fit {
        Stretch,  // the image smoothly stretched over the whole window (camera views)
        Place,    // the image unscaled at its offset, white around it (the board area)
    };

    explicit CStaticImageWnd(Fit fit, QWidget* parent = nullptr);

    // Any thread. A null image clears the window. The window must outlive the call.
    void SetImage(const QImage& image, QPoint offset = QPoint());
    QImage GetImage() const;
    QPoint GetImageOffset() const;

    // The window's size as the GUI thread last laid it out; readable from any thread.
    QSize AreaSize() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    const Fit m_fit;
    // A standard mutex, not Qt's: the thread sanitizer must see this hand-over.
    mutable std::mutex m_mutex;  // guards m_image and m_offset
    QImage m_image;
    QPoint m_offset;
    std::atomic<int> m_nWidth{0};  // written on the GUI thread at every resize
    std::atomic<int> m_nHeight{0};
    std::atomic<bool> m_bRepaintPosted{false};  // a repaint asked for and not yet painted
};
