/*
 * Builds the calibration dialog for one sensor and hands its ownership to the caller. The scale,
 * language, main window and run setup are filled in before Create, so they are in place when the
 * window is built.
 */
#include "CaliHandoff.h"

#include "calidialog/CaliMainDlg.h"

std::unique_ptr<QWidget> CreateCalibrationDialog(const CaliDialogSetup& setup) {
    auto dialog = std::make_unique<CCaliMainDlg>();
    dialog->m_fScaleX = setup.scaleX;
    dialog->m_fScaleY = setup.scaleY;
    dialog->m_nLanguage = setup.language;
    dialog->m_hMainWnd = setup.mainWnd;
    CaliRunSetup run;
    run.client = setup.client;
    run.camMask = setup.camMask;
    run.camId = setup.camId;
    run.cornerRefinement = setup.cornerRefinement;
    run.archive = setup.archive;
    dialog->SetRunSetup(run);
    dialog->Create(setup.parent, QStringLiteral("CCaliMainDlg"));
    dialog->showMaximized();
    return dialog;
}
