// How the engine places the marker corners of the views it keeps for the stereo solve: as the
// detector's contour polygon gives them ("none", the original behaviour), or refined to
// sub-pixel positions on the view's grey levels ("subpix", the default). The words are those of
// the setting [ENGINE] CornerRefinement and of TestOff's OCU_CORNER_REFINEMENT.
#pragma once

#include <string_view>

enum class CornerRefinement { None, Subpix };

constexpr CornerRefinement kDefaultCornerRefinement = CornerRefinement::Subpix;

constexpr std::string_view cornerRefinementWord(CornerRefinement refinement) {
    return refinement == CornerRefinement::None ? "none" : "subpix";
}

// False, with `refinement` untouched, for any other word than the two above (exact, lower case).
constexpr bool parseCornerRefinement(std::string_view word, CornerRefinement& refinement) {
    for (const CornerRefinement r : {CornerRefinement::None, CornerRefinement::Subpix}) {
        if (word == cornerRefinementWord(r)) {
            refinement = r;
            return true;
        }
    }
    return false;
}
