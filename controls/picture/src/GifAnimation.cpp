/*
 * Composes GIF frames one over another on a single surface image, which painting reads as a copy.
 * For each frame the driving thread calls DrawCurrent, waits, then calls DisposeCurrent and
 * Advance, in that order, because disposal must still see the index of the frame that was drawn.
 * The surface, saved part and background are used under the mutex; the frame list is read without
 * it, so Reset and Clear must not run while that thread does.
 */
#include "picture/GifAnimation.h"

#include <QPainter>

int FrameDelayMs(uint32_t delay) {
    return delay > 4 ? static_cast<int>(delay) * 10 : 100;
}

void GifAnimation::Reset(const QSize& size, std::vector<GifFrame> frames,
                         const QColor& background) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_surface = QImage(size, QImage::Format_ARGB32_Premultiplied);
    m_surface.fill(Qt::white);
    m_saved = QImage();
    m_background = background;
    m_frames = std::move(frames);
    m_nCurrent = 0;
}

void GifAnimation::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_surface = QImage();
    m_saved = QImage();
    m_background = Qt::white;
    m_frames.clear();
    m_nCurrent = 0;
}

QColor GifAnimation::Background() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_background;
}

void GifAnimation::SetBackground(const QColor& color) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_background = color;
}

bool GifAnimation::DrawCurrent() {
    if (m_frames.empty())
        return false;
    const GifFrame& frame = m_frames[m_nCurrent];
    if (frame.picture.isNull())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_surface.isNull())
        return false;
    // Must come before painting: the copy has to hold the pixels the frame is about to cover.
    if (frame.disposal == 3)
        m_saved = m_surface.copy(frame.rect);
    QPainter painter(&m_surface);
    painter.drawImage(frame.rect, frame.picture);
    return true;
}

void GifAnimation::DisposeCurrent() {
    if (m_frames.empty())
        return;
    const GifFrame& frame = m_frames[m_nCurrent];
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_surface.isNull())
        return;
    if (frame.disposal == 2) {
        QPainter painter(&m_surface);
        // Source mode overwrites the pixels; the default mode would blend, and a translucent
        // background would let the old frame show through.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(frame.rect, m_background);
    } else if (frame.disposal == 3 && !m_saved.isNull()) {
        QPainter painter(&m_surface);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(frame.rect.topLeft(), m_saved);
        // Dropped after use so that a second disposal, such as the one animate makes before its
        // first draw, cannot paste it again.
        m_saved = QImage();
    }
}

void GifAnimation::Advance() {
    if (m_frames.empty())
        return;
    const int next = m_nCurrent + 1;
    if (next < static_cast<int>(m_frames.size())) {
        m_nCurrent = next;
        return;
    }
    m_nCurrent = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_surface.fill(m_background);
}

void GifAnimation::DrawStill(const QImage& picture) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_surface.isNull() || picture.isNull())
        return;
    QPainter painter(&m_surface);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(m_surface.rect(), picture);
}

void GifAnimation::Fill(const QColor& color) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_surface.isNull())
        m_surface.fill(color);
}

QImage GifAnimation::Snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A deep copy made under the lock, so drawing that follows cannot change what the caller
    // paints; a null surface yields a null image.
    return m_surface.copy();
}
