/*
 * Paints marks as white shapes into one mask per colour, then ORs each mask, cut down to its
 * colour, into the board. A frame runs from begin through the shape calls to mergeInto. The shape
 * calls get their painter from painter(), which also records the rectangle the shape may cover;
 * mergeInto visits and clears just those rectangles, so the masks can serve the next frame.
 */
#include "MarkLayers.h"

#include <cstring>

namespace calirender {

namespace {

// Far enough around a shape's outline to hold its pen.
QRect grown(const QRect& r, int margin) {
    // A line may run in either direction, hence the normalizing. With width 30, a line from (2, 5)
    // to (10, 5) gives x -28 to 41 and y -25 to 36; mergeInto clips what lies off the board.
    return r.normalized().adjusted(-margin, -margin, margin + 1, margin + 1);
}

}  // namespace

void CMarkLayers::begin(QSize boardSize) {
    finishPainting();
    if (boardSize != m_size) {
        m_layers.clear();
        m_size = boardSize;
    }
}

void CMarkLayers::finishPainting() {
    if (m_painter) {
        m_painter->end();
        m_painter.reset();
    }
    m_nPainting = -1;
}

QPainter& CMarkLayers::painter(const QColor& colour, const QRect& touched) {
    const QRgb rgb = colour.rgb();
    int index = -1;
    for (size_t i = 0; i < m_layers.size(); ++i) {
        if (m_layers[i].colour == rgb)
            index = static_cast<int>(i);
    }
    if (index < 0) {
        // 32 bits per pixel: the painter's fast path; an 8-bit mask would be painted slowly.
        QImage mask(m_size, QImage::Format_RGB32);
        mask.fill(0);
        m_layers.push_back({rgb, mask, {}});
        index = static_cast<int>(m_layers.size()) - 1;
    }
    Layer& layer = m_layers[static_cast<size_t>(index)];
    layer.touched.push_back(touched);
    if (m_nPainting != index) {
        finishPainting();
        m_painter = std::make_unique<QPainter>(&layer.mask);
        // Smoothed edges would leave grey mask pixels, which would let through only some bits of
        // the colour.
        m_painter->setRenderHint(QPainter::Antialiasing, false);
        m_nPainting = index;
    }
    return *m_painter;
}

void CMarkLayers::line(const Pen& pen, QPoint from, QPoint to) {
    QPainter& dc = painter(pen.colour, grown(QRect(from, to), pen.width));
    dc.setPen(QPen(Qt::white, pen.width, Qt::SolidLine, pen.cap, Qt::RoundJoin));
    dc.drawLine(from, to);
}

void CMarkLayers::fillRect(const QColor& colour, const QRect& rect) {
    painter(colour, grown(rect, 1)).fillRect(rect, Qt::white);
}

void CMarkLayers::ellipse(const QColor& outline, const QColor& fill, const QRect& bounds) {
    QPainter& inside = painter(fill, grown(bounds, 1));
    inside.setPen(Qt::NoPen);
    inside.setBrush(Qt::white);
    inside.drawEllipse(bounds);
    // When the two colours differ, this call ends the painter behind `inside`, so the filling must
    // be finished before it.
    QPainter& edge = painter(outline, grown(bounds, 1));
    edge.setPen(QPen(Qt::white, 1));
    edge.setBrush(Qt::NoBrush);
    edge.drawEllipse(bounds);
}

void CMarkLayers::mergeInto(QImage& board) {
    finishPainting();
    const QRect whole = QRect(QPoint(0, 0), m_size) & board.rect();
    for (Layer& layer : m_layers) {
        // A covered mask pixel is white (all bits set), an uncovered one 0: the colour is masked
        // in without a branch. Rectangles that overlap do no harm, OR being idempotent.
        const uint32_t colour = layer.colour & 0x00FFFFFFu;
        for (const QRect& touched : layer.touched) {
            const QRect area = touched & whole;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                auto* pixels = reinterpret_cast<uint32_t*>(board.scanLine(y)) + area.left();
                auto* mask = reinterpret_cast<uint32_t*>(layer.mask.scanLine(y)) + area.left();
                // With colour 0x600000, a black pixel 0xFF000000 becomes 0xFF600000 and a white
                // one stays white.
                for (int x = 0; x < area.width(); ++x)
                    pixels[x] |= mask[x] & colour;
                std::memset(mask, 0, static_cast<size_t>(area.width()) * 4);
            }
        }
        layer.touched.clear();
    }
}

}  // namespace calirender
