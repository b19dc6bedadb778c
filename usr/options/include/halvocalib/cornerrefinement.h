// How the engine places the marker corners of the views it keeps for the stereo solve: as the
// detector's contour polygon gives them ("none", the original behaviour), refined to the saddle
// of the grey levels in a window around each corner ("subpix"), or at the intersections of lines
// fitted to each marker's four edges in undistorted coordinates ("edges", the default: an edge
// carries many times the pixels a window around a corner sees). The words are those of the
// setting [ENGINE] CornerRefinement and of TestOff's OCU_CORNER_REFINEMENT.
#pragma once

#include <string_view>

enum class CornerRefinement { None, Subpix, Edges };

constexpr CornerRefinement kDefaultCornerRefinement = CornerRefinement::Edges;

constexpr std::string_view cornerRefinementWord(CornerRefinement refinement) {
    switch (refinement) {
        case CornerRefinement::None:
            return "none";
        case CornerRefinement::Subpix:
            return "subpix";
        case CornerRefinement::Edges:
            break;
    }
    return "edges";
}

// False, with `refinement` untouched, for any other word than the three above (exact, lower case).
constexpr bool parseCornerRefinement(std::string_view word, CornerRefinement& refinement) {
    for (const CornerRefinement r :
         {CornerRefinement::None, CornerRefinement::Subpix, CornerRefinement::Edges}) {
        if (word == cornerRefinementWord(r)) {
            refinement = r;
            return true;
        }
    }
    return false;
}
