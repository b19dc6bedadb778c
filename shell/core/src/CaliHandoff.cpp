#include "CaliHandoff.h"

#include "calidialog/CaliMainDlg.h"

std::unique_ptr<QWidget> CreateCalibrationDialog(const CaliDialogSetup& setup) {
    auto dialog = std::make_unique<CCaliMainDlg>();
    dialog->m_nCaliState = CCaliMainDlg::kStateStartPending;
    dialog->m_fScaleX = setup.scaleX;
    dialog->m_fScaleY = setup.scaleY;
    dialog->m_nLanguage = setup.language;
    dialog->m_eCornerRefinement = setup.cornerRefinement;
    dialog->Create(setup.parent, QStringLiteral("CCaliMainDlg"));
    dialog->m_pClientWin = setup.client;
    dialog->m_hMainWnd = setup.mainWnd;
    dialog->m_nCamMask = setup.camMask;
    dialog->m_nCamId = setup.camId;
    dialog->showMaximized();
    return dialog;
}
