/*
 * Shows the latest image in a widget while other threads may deliver frames. SetImage stores image
 * and offset together under the mutex and keeps at most one update request pending; paintEvent
 * copies both out under the same mutex and draws from its copy, so a slow paint does not hold up
 * SetImage.
 */
#include "calirender/StaticImageWnd.h"

#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>

CStaticImageWnd::CStaticImageWnd(Fit fit, QWidget* parent) : QWidget(parent), m_fit(fit) {
    // Qt then leaves the background unerased, so paintEvent has to fill the whole area itself,
    // even without an image.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_nWidth = width();
    m_nHeight = height();
}

void CStaticImageWnd::SetImage(const QImage& image, QPoint offset) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_image = image;
        m_offset = offset;
    }
    // Frames arrive faster than a slow screen may repaint; one request covers them all until the
    // window has painted. The request carries no data: the image goes through the mutex above.
    if (!m_bRepaintPosted.exchange(true))
        QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
}

QImage CStaticImageWnd::GetImage() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_image;
}

QPoint CStaticImageWnd::GetImageOffset() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_offset;
}

QSize CStaticImageWnd::AreaSize() const {
    return QSize(m_nWidth.load(), m_nHeight.load());
}

void CStaticImageWnd::resizeEvent(QResizeEvent* event) {
    m_nWidth = event->size().width();
    m_nHeight = event->size().height();
    QWidget::resizeEvent(event);
}

void CStaticImageWnd::paintEvent(QPaintEvent*) {
    // Cleared before the image is copied, so a frame stored after the copy posts a new request.
    // Cleared later, such a frame could find the flag still set and stay unpainted.
    m_bRepaintPosted = false;
    QImage image;
    QPoint offset;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        image = m_image;
        offset = m_offset;
    }
    QPainter painter(this);
    if (m_fit == Fit::Stretch) {
        painter.fillRect(rect(), Qt::black);
        if (!image.isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(rect(), image);
        }
    } else {
        painter.fillRect(rect(), Qt::white);
        if (!image.isNull())
            painter.drawImage(offset, image);
    }
}
