// How smeared a view's markers are: a pair shaken while the shutter was open, or a lens out of
// focus, spreads each marker's black-to-white edge over many pixels, and corners found on such
// edges are biased by pixels, differently for each corner. Measured across the outer edges of the
// markers the view check kept: the width of the grey's rise from the marker's black border to the
// white margin, as the spread of its slope (a step blurred by a box of L px measures L, by a
// Gaussian of sigma 3.5 sigma). The window along each edge's normal stays inside the border bit
// and the margin, so no other edge enters it; an edge smeared beyond the window measures the
// window's width, which is still far above a sharp one's.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

// The width above which a view counts as smeared and is not kept. Measured on the rendered
// targets (median over a view's markers of each marker's widest edge): 1.9 to 2.4 px in focus
// (blur 0.6 to 0.8), up to 4.1 px with blur 1.2 and noise 6, which must pass; 5.6 px and more for
// a motion blur of 7 px, 7.5 and more for 9 px. 5 px lies between: it refuses a shake that moves
// corners by pixels and keeps every soft but steady view.
constexpr double kMaxEdgeWidth_px = 5.0;

struct Sharpness {
    int markers = 0;         // markers measured (too small ones are not)
    double edgeWidthPx = 0;  // median over them of each marker's widest edge
};

// `corners`: each marker's four corners as the detector gives them, on the 8-bit grey `view`;
// `gapToSide`, `bitToSide`: the board's gap and one bit of a marker over its side.
Sharpness measureSharpness(const cv::Mat& view,
                           const std::vector<std::vector<cv::Point2f>>& corners, double gapToSide,
                           double bitToSide);
