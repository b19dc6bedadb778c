#include "picture/PictureEx.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <cmath>
#include <cstdint>

#include "gifblocks/gifblocks.h"

namespace {

// Whether a picture that is not a GIF declares, in its header, no more pixels than a GIF may
// decode to; read before anything is decoded.
bool withinDecodeBound(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    const QSize declared = QImageReader(&buffer).size();
    return declared.isValid() &&
           int64_t{declared.width()} * declared.height() <= gif::kMaxDecodedPixels;
}

}  // namespace

CPictureEx::CPictureEx(QWidget* parent) : QWidget(parent) {}

CPictureEx::~CPictureEx() {
    UnLoad();
}

void CPictureEx::SetScreenDpi(double dpiX, double dpiY) {
    m_dpiX = dpiX;
    m_dpiY = dpiY;
}

bool CPictureEx::Load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    return LoadFromData(data);
}

bool CPictureEx::LoadFromData(const QByteArray& data) {
    UnLoad();
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    const size_t size = static_cast<size_t>(data.size());

    gif::Screen screen;
    if (gif::ReadScreen(bytes, size, screen)) {
        m_bIsGif = true;
        m_size = QSize(screen.width, screen.height);
        const std::vector<gif::Frame> parsed = gif::ReadFrames(bytes, size);
        if (parsed.empty() || !gif::WithinDecodeBound(screen, parsed.size()))
            return false;
        if (parsed.size() == 1) {
            if (!m_single.loadFromData(data))
                return false;
            return prepareSurface({});
        }
        std::vector<GifFrame> frames;
        for (const gif::Frame& f : parsed) {
            const std::vector<uint8_t> file = gif::FrameFile(bytes, size, screen, f);
            GifFrame frame;
            // A frame reaching past the logical screen is cut to it, as the decoder cuts it: its
            // copy below must not grow to what the frame's header claims.
            frame.rect = QRect(f.left, f.top, f.width, f.height).intersected(QRect({}, m_size));
            frame.delay = f.delay;
            frame.disposal = f.disposal;
            QImage decoded;
            if (!decoded.loadFromData(file.data(), static_cast<int>(file.size()), "GIF"))
                continue;
            // The decoder returns the whole logical screen; the frame is its own rectangle.
            frame.picture =
                decoded.size() == frame.rect.size() ? decoded : decoded.copy(frame.rect);
            frames.push_back(std::move(frame));
        }
        if (frames.empty())
            return false;
        return prepareSurface(std::move(frames));
    }

    if (!withinDecodeBound(data) || !m_single.loadFromData(data))
        return false;
    // The decoder's extent assumes 96 pixels per inch; the screen's density sizes the picture.
    const double dpiX = m_dpiX > 0 ? m_dpiX : logicalDpiX();
    const double dpiY = m_dpiY > 0 ? m_dpiY : logicalDpiY();
    m_size = QSize(static_cast<int>(std::lround(m_single.width() * dpiX / 96.0)),
                   static_cast<int>(std::lround(m_single.height() * dpiY / 96.0)));
    return prepareSurface({});
}

bool CPictureEx::prepareSurface(std::vector<GifFrame> frames) {
    if (m_size.isEmpty() || int64_t{m_size.width()} * m_size.height() > gif::kMaxDecodedPixels)
        return false;
    resize(m_size);
    m_animation.Reset(m_size, std::move(frames), palette().color(QPalette::Button));
    m_bInitialised = true;
    return true;
}

void CPictureEx::UnLoad() {
    Stop();
    m_single = QImage();
    m_animation.Clear();
    m_paintRect = QRect();
    m_size = QSize();
    m_bIsGif = false;
    m_bInitialised = false;
}

bool CPictureEx::Draw() {
    if (!m_bInitialised)
        return false;
    if (m_animation.Frames().size() >= 2) {
        m_thread.Start([this] { animate(); });
        return true;
    }
    if (m_single.isNull())
        return false;
    m_animation.DrawStill(m_single);
    update();
    return true;
}

void CPictureEx::Stop() {
    m_bPlaying = false;
    // The thread only sleeps between frames, and stopping cuts the sleep short, so it ends
    // promptly.
    m_thread.Stop();
}

void CPictureEx::animate() {
    m_bPlaying = true;
    m_animation.DisposeCurrent();
    while (!m_thread.StopRequested()) {
        const int delayMs = FrameDelayMs(m_animation.Frames()[m_animation.CurrentFrame()].delay);
        if (m_animation.DrawCurrent()) {
            // The request carries no data (the frame is in the animation's locked surface), so
            // nothing of this thread's is read on the GUI thread outside that lock.
            QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
            if (m_thread.Sleep(delayMs))
                break;
            m_animation.DisposeCurrent();
        }
        m_animation.Advance();
    }
    m_bPlaying = false;
}

void CPictureEx::SetPaintRect(const QRect& rect) {
    m_paintRect = rect;
    update();
}

void CPictureEx::ClearPicture() {
    if (!m_bInitialised)
        return;
    m_animation.SetBackground(Qt::white);
    m_animation.Fill(Qt::white);
    update();
}

void CPictureEx::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const QImage surface = m_animation.Snapshot();
    if (surface.isNull())
        return;
    if (m_paintRect.width() > 0) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, m_paintRect.width(), m_paintRect.height()), surface);
    } else {
        painter.drawImage(0, 0, surface);
    }
}
