// The hand-off from a sensor click to the calibration dialog of that sensor.
#pragma once

#include <QWidget>

#include <memory>

#include "halvocalib/cornerrefinement.h"
#include "ocuarchive/ArchiveSettings.h"

class HalvoClientWin;

struct CaliDialogSetup {
    QWidget* parent = nullptr;
    QObject* mainWnd = nullptr;        // gets WM_CALI_RESULT and WM_CALI_CLOSED
    HalvoClientWin* client = nullptr;  // borrowed, never freed by the dialog
    int camMask = 1;
    int camId = 0;
    int language = 2;
    float scaleX = 1.0f;                                           // screen width / 1920
    float scaleY = 1.0f;                                           // screen height / 1080
    CornerRefinement cornerRefinement = kDefaultCornerRefinement;  // for the run's engine
    ocuarchive::ArchiveSettings archive;  // where the run's upload is archived
};

// Creates and shows the calibration dialog, maximised.
std::unique_ptr<QWidget> CreateCalibrationDialog(const CaliDialogSetup& setup);
