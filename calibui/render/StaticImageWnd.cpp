/*
 * Keeps the latest image and its offset under a mutex and paints them when Qt asks for it.
 * SetImage stores the pair and queues at most one update() at a time; paintEvent then draws
 * whatever is newest, so images in between may never be shown. The size is mirrored in atomics,
 * which AreaSize reads without the lock.
 */
#include "StaticImageWnd.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QPainter>
#include <QResizeEvent>

CStaticImageWnd::CStaticImageWnd(Fit fit, QWidget* parent) : QWidget(parent), m_fit(fit) {
    // Qt no longer clears the background, so paintEvent has to cover the whole window; both of its
    // branches fill it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_nWidth = width();
    m_nHeight = height();
}

void CStaticImageWnd::SetImage(const QImage& image, QPoint offset) {
    {
        QMutexLocker lock(&m_mutex);
        m_image = image;
        m_offset = offset;
    }
    // Frames arrive faster than a slow screen may repaint; one queued request covers them all.
    if (!m_bRepaintPosted.exchange(true)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before update(), so an image set after this point queues a request of
                // its own.
                m_bRepaintPosted = false;
                update();
            },
            Qt::QueuedConnection);
    }
}

QImage CStaticImageWnd::GetImage() const {
    QMutexLocker lock(&m_mutex);
    return m_image;
}

QPoint CStaticImageWnd::GetImageOffset() const {
    QMutexLocker lock(&m_mutex);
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
    QImage image;
    QPoint offset;
    {
        QMutexLocker lock(&m_mutex);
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
