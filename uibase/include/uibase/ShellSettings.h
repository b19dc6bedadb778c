// The settings file "Ocuvane.ini" in the program folder: the interface language and whether the
// restart notice is still wanted, in section [BASIC_INFO]; how the calibration engine places the
// marker corners, in section [ENGINE] (key CornerRefinement, "edges", "subpix" or
// "none").
#pragma once

#include <QString>

#include "halvocalib/cornerrefinement.h"

struct ShellSettings {
    int language = 2;           // 1 Chinese, 2 English, 0 decide from the system
    int noNeedTipsRestart = 0;  // 1: do not show the restart notice after connecting
    CornerRefinement cornerRefinement = kDefaultCornerRefinement;  // missing or unknown: default
};

// "<programFolder>/Ocuvane.ini"; empty when there is no program folder.
QString SettingsPath(const QString& programFolder);

// Creates the file with the current values when it does not exist yet, then reads the keys
// (0 for a missing [BASIC_INFO] key). False, with the values untouched, when the file cannot be
// created.
bool LoadSettings(const QString& path, ShellSettings& settings);

// Writes the [BASIC_INFO] keys as decimal text and the engine's word; false when the file cannot
// be written.
bool WriteSettings(const QString& path, const ShellSettings& settings);

// A command-line language other than 0 wins; otherwise a stored 0 becomes the system language.
// Any other stored value stays as it is.
int ResolveLanguage(int storedLanguage, int commandLineLanguage, int systemLanguage);

// The language the texts are shown in: Chinese for 1, English for anything else, so a window is
// never left without texts.
int DisplayLanguage(int language);
