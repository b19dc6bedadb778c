// Names of the calibration dialog's controls in theme/cali_main_dlg.xml, for the dialog, for what
// drives it and for their tests; tests/shell/test_control_names.cpp checks that the skin file has
// every one.
#pragma once

// X(constant, name)
#define OCU_CALI_DIALOG_CONTROLS(X)                         \
    X(kMfcStaticLeftCamera, "MfcStatic_LeftCamera")         \
    X(kMfcStaticRightCamera, "MfcStatic_RightCamera")       \
    X(kMfcStaticMarkerboard, "MfcStatic_Markerboard")       \
    X(kMfcStaticGuideGif, "MfcStatic_GuideGif")             \
    X(kBtnClose, "btn_close")                               \
    X(kLabCaliTitle, "lab_cali_title")                      \
    X(kTxtCaliHelpTips, "txt_cali_help_tips")               \
    X(kTxtMarkerPos, "txt_marker_pos")                      \
    X(kLabCaliWarningMsg, "lab_cali_warning_msg")           \
    X(kLabCaliSensorStatus, "lab_cali_sensor_status")       \
    X(kLabLeftSensorIdentify, "lab_left_sensor_identify")   \
    X(kLabRightSensorIdentify, "lab_right_sensor_identify") \
    X(kConGuideGif, "con_guide_gif")                        \
    X(kConPlayLeftVisionWnd, "con_play_left_vision_wnd")    \
    X(kConPlayRightVisionWnd, "con_play_right_vision_wnd")  \
    X(kVertlayLeftstatus, "vertlay_leftstatus")             \
    X(kVertLeftbottomStatus, "vert_leftbottom_status")      \
    X(kConPad3, "con_pad_3")                                \
    X(kConPad5, "con_pad_5")                                \
    X(kConPad8, "con_pad_8")                                \
    X(kConPad9, "con_pad_9")                                \
    X(kConPad10, "con_pad_10")                              \
    X(kConPad11, "con_pad_11")                              \
    X(kConPad12, "con_pad_12")                              \
    X(kConPad13, "con_pad_13")                              \
    X(kConPad14, "con_pad_14")                              \
    X(kConPad15, "con_pad_15")                              \
    X(kConPad16, "con_pad_16")                              \
    X(kConPad17, "con_pad_17")

namespace calidlg {

// Turns one row of the list into a constant: X(kBtnClose, "btn_close") becomes inline constexpr
// char kBtnClose[] = "btn_close";. The arrays have static storage, which CCaliMainDlg::PostText
// relies on: it queues the bare pointer and reads the name only when the job runs on the UI
// thread. Being inline, each is one object shared by the source files that include this header.
#define OCU_CONTROL_NAME(constant, name) inline constexpr char constant[] = name;
// The rows have no separators, so the semicolon comes from the generator and none follows here. A
// constant listed twice stops the build as a redefinition, but two constants with the same name
// string compile. The list macro stays defined after this, so other code can expand it with its
// own X.
OCU_CALI_DIALOG_CONTROLS(OCU_CONTROL_NAME)
#undef OCU_CONTROL_NAME

}  // namespace calidlg
