#include "calitips/CaliQualityText.h"

#include "uibase/InternationalTextSupport.h"

namespace {

// The figure table names each figure's text by number; each must be the row named for it.
#define CALI_FIGURE_TEXT_AGREES(name, json, key, unit, limit, textId, lowest, highest, words, \
                                meaning)                                                      \
    static_assert(textId == kTextFigure##name);
OCU_QUALITY_FIGURES(CALI_FIGURE_TEXT_AGREES)
#undef CALI_FIGURE_TEXT_AGREES

QString value(double v) {
    return QString::fromStdString(ocuquality::formatValue(v));
}

}  // namespace

QString QualityResultLine(const ocuquality::Assessment& a, int language) {
    using ocuquality::Figure;
    if (!a.measured)
        return LanguageText(kTextVerdictUnmeasured, language);
    if (a.verdict.passed) {
        return LanguageText(kTextVerdictPassed, language)
            .arg(value(a.figures[Figure::ReprojectionRms]), value(a.figures[Figure::EpipolarMean]),
                 value(a.figures[Figure::RotationChange]));
    }
    // The first failure in table order; the report names the others.
    const ocuquality::FigureInfo& info = ocuquality::infoOf(a.verdict.failed.front());
    return LanguageText(kTextVerdictFailed, language)
        .arg(LanguageText(info.textId, language), value(a.figures[info.figure]),
             QString::fromUtf8(info.unit), value(a.limits[info.figure]));
}
