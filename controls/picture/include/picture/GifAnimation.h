// The drawing side of an animated picture: the frames, the surface they are drawn into, the
// current frame and the disposal of each frame. The animation thread drives it step by step;
// painting takes snapshots of the surface. No widget is touched here.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

struct GifFrame {
    QImage picture;         // null when the frame could not be decoded
    QRect rect;             // in the logical screen
    uint32_t delay = 0;     // hundredths of a second
    uint32_t disposal = 0;  // 2: restore to background, 3: restore to previous
};

// How long a frame stays: delay x 10 ms, but 100 ms for delays of 0 to 4 (such short delays
// mean "as fast as possible" to most decoders, which browsers slow down in the same way).
int FrameDelayMs(uint32_t delay);

class GifAnimation {
  public:
    // A surface of the picture size, filled white; frames drawn later.
    void Reset(const QSize& size, std::vector<GifFrame> frames, const QColor& background);
    void Clear();

    const std::vector<GifFrame>& Frames() const { return m_frames; }
    int CurrentFrame() const { return m_nCurrent; }
    QColor Background() const;
    void SetBackground(const QColor& color);

    // Draws the current frame (saving what it covers first for disposal method 3).
    // False when the frame has no picture.
    bool DrawCurrent();
    void DisposeCurrent();
    // Moves to the next frame; after the last one the surface is cleared to the background
    // before frame 0 comes again.
    void Advance();

    // Draws a whole still picture at (0, 0) with the surface's size.
    void DrawStill(const QImage& picture);
    void Fill(const QColor& color);

    QImage Snapshot() const;

  private:
    mutable std::mutex m_mutex;  // guards the surface, the saved part and the background
    QImage m_surface;
    QImage m_saved;  // what the current frame covers, for disposal method 3
    QColor m_background = Qt::white;
    std::vector<GifFrame> m_frames;  // changed only while no animation thread runs
    std::atomic<int> m_nCurrent{0};
};
