// The merge pen on a board image: every mark's colour is ORed into the pixels below it.
//
// Marks are painted into one coverage mask per colour (plain painting, the painter's fast path)
// and ORed into the board in one pass over the area they touched. OR is commutative and
// idempotent, so this gives the same pixels as ORing each mark as it is drawn, at a fraction of
// the cost of the painter's own raster operations.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QRect>

#include <memory>
#include <vector>

namespace calirender {

class CMarkLayers {
  public:
    // Pen of a given width and end style, in a mark colour.
    struct Pen {
        QColor colour;
        int width = 1;
        Qt::PenCapStyle cap = Qt::SquareCap;
    };

    // Starts the marks of a board of this size (masks of another size are dropped).
    void begin(QSize boardSize);

    void line(const Pen& pen, QPoint from, QPoint to);
    // The rectangle's left and top edges belong to it, its right and bottom ones do not.
    void fillRect(const QColor& colour, const QRect& rect);
    // An ellipse in `bounds`, outlined with `outline` and filled with `fill`.
    void ellipse(const QColor& outline, const QColor& fill, const QRect& bounds);

    // ORs every mark drawn since begin into `board` (32-bit RGB of that size) and forgets them.
    // Returns the rectangles of the board the marks may have changed.
    std::vector<QRect> mergeInto(QImage& board);

  private:
    struct Layer {
        QRgb colour = 0;
        QImage mask;                 // coverage of the board's size, 0 where nothing was drawn
        std::vector<QRect> touched;  // where the mask may be set since the last merge
        std::unique_ptr<QPainter> painter;  // on the mask for the layer's life (ends first)
    };
    // The painter of a colour's mask; `touched` is where the next shape may paint.
    QPainter& painter(const QColor& colour, const QRect& touched);

    QSize m_size;
    // Layers stay where they are while their painters paint on their masks.
    std::vector<std::unique_ptr<Layer>> m_layers;
};

}  // namespace calirender
