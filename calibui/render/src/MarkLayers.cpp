#include "calirender/MarkLayers.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>

namespace calirender {

namespace {

// Far enough around a shape's outline to hold its pen.
QRect grown(const QRect& r, int margin) {
    return r.normalized().adjusted(-margin, -margin, margin + 1, margin + 1);
}

// A line longer than this is covered by several rectangles along it rather than one around it:
// the merge then visits little more than the stroke itself.
constexpr int kLinePiece = 48;

// One row of the merge in one pass: the colour masked into the board, the mask cleared. Four
// pixels at a time where the machine has the vectors (a plain loop is left scalar at -O2).
void orRow(uint32_t* pixels, uint32_t* mask, int n, uint32_t colour) {
    int x = 0;
#ifdef __SSE2__
    const __m128i c = _mm_set1_epi32(static_cast<int>(colour));
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= n; x += 4) {
        auto* p = reinterpret_cast<__m128i*>(pixels + x);
        auto* m = reinterpret_cast<__m128i*>(mask + x);
        const __m128i covered = _mm_and_si128(_mm_loadu_si128(m), c);
        _mm_storeu_si128(p, _mm_or_si128(_mm_loadu_si128(p), covered));
        _mm_storeu_si128(m, zero);
    }
#endif
    for (; x < n; ++x) {
        pixels[x] |= mask[x] & colour;
        mask[x] = 0;
    }
}

}  // namespace

void CMarkLayers::begin(QSize boardSize) {
    if (boardSize != m_size) {
        m_layers.clear();
        m_size = boardSize;
    }
}

QPainter& CMarkLayers::painter(const QColor& colour, const QRect& touched) {
    const QRgb rgb = colour.rgb();
    auto found = std::find_if(m_layers.begin(), m_layers.end(),
                              [rgb](const std::unique_ptr<Layer>& l) { return l->colour == rgb; });
    if (found == m_layers.end()) {
        auto layer = std::make_unique<Layer>();
        layer->colour = rgb;
        // 32 bits per pixel: the painter's fast path; an 8-bit mask would be painted slowly.
        layer->mask = QImage(m_size, QImage::Format_RGB32);
        layer->mask.fill(0);
        // The painter stays open: it draws straight into the mask, which the merge reads and
        // clears between frames.
        layer->painter = std::make_unique<QPainter>(&layer->mask);
        layer->painter->setRenderHint(QPainter::Antialiasing, false);
        m_layers.push_back(std::move(layer));
        found = m_layers.end() - 1;
    }
    (*found)->touched.push_back(touched);
    return *(*found)->painter;
}

void CMarkLayers::line(const Pen& pen, QPoint from, QPoint to) {
    const QPoint d = to - from;
    const int pieces = std::max(1, std::max(std::abs(d.x()), std::abs(d.y())) / kLinePiece);
    QPainter* dc = nullptr;
    for (int i = 0; i < pieces; ++i) {
        const QPoint a = from + d * i / pieces, b = from + d * (i + 1) / pieces;
        dc = &painter(pen.colour, grown(QRect(a, b), pen.width));
    }
    dc->setPen(QPen(Qt::white, pen.width, Qt::SolidLine, pen.cap, Qt::RoundJoin));
    dc->drawLine(from, to);
}

void CMarkLayers::fillRect(const QColor& colour, const QRect& rect) {
    painter(colour, grown(rect, 1)).fillRect(rect, Qt::white);
}

void CMarkLayers::ellipse(const QColor& outline, const QColor& fill, const QRect& bounds) {
    QPainter& inside = painter(fill, grown(bounds, 1));
    inside.setPen(Qt::NoPen);
    inside.setBrush(Qt::white);
    inside.drawEllipse(bounds);
    QPainter& edge = painter(outline, grown(bounds, 1));
    edge.setPen(QPen(Qt::white, 1));
    edge.setBrush(Qt::NoBrush);
    edge.drawEllipse(bounds);
}

std::vector<QRect> CMarkLayers::mergeInto(QImage& board) {
    const QRect whole = QRect(QPoint(0, 0), m_size) & board.rect();
    std::vector<QRect> changed;
    for (const std::unique_ptr<Layer>& layer : m_layers) {
        // A covered mask pixel is white (all bits set), an uncovered one 0: the colour is masked
        // in without a branch, and the mask cleared on the way. Rectangles that overlap do no
        // harm, OR being idempotent.
        const uint32_t colour = layer->colour & 0x00FFFFFFu;
        for (const QRect& touched : layer->touched) {
            const QRect area = touched & whole;
            if (area.isEmpty())
                continue;
            changed.push_back(area);
            for (int y = area.top(); y <= area.bottom(); ++y) {
                orRow(reinterpret_cast<uint32_t*>(board.scanLine(y)) + area.left(),
                      reinterpret_cast<uint32_t*>(layer->mask.scanLine(y)) + area.left(),
                      area.width(), colour);
            }
        }
        layer->touched.clear();
    }
    return changed;
}

}  // namespace calirender
