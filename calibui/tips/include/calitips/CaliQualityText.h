// The line the outcome page adds for the verdict on a calibration: its main figures after a pass,
// the figure that failed (and by how much) after a refusal.
#pragma once

#include <QString>

#include "ocuquality/quality_run.h"

// language 1 Chinese, 2 English. Texts 140 to 142 and the figure names 143 to 151.
QString QualityResultLine(const ocuquality::Assessment& assessment, int language);
