// Names of the main window's controls in theme/mainwndframe.xml, for the window, for what drives
// it from the command line and for their tests; tests/shell/test_control_names.cpp checks that
// the skin file has every one.
#pragma once

#include <QString>

// X(constant, name)
#define OCU_MAIN_WINDOW_CONTROLS(X)                                    \
    X(kTabWndSwitch, "tab_wnd_switch")                                 \
    X(kTabFuncSwitch, "tab_func_switch")                               \
    X(kBtnWndTips, "btn_wnd_tips")                                     \
    X(kLabCurLinkTips, "lab_cur_link_tips")                            \
    X(kLabVisionCaliTips, "lab_vision_cali_tips")                      \
    X(kBtnVisionCaliDis, "btn_visioncalidis")                          \
    X(kBtnGuideVideo, "btn_guidevideo")                                \
    X(kLabVisionSelfInspectionTips, "lab_vision_self_inspection_tips") \
    X(kLabDetectSuitEnvMsg, "lab_detect_suit_env_msg")                 \
    X(kComboSelLang, "combo_sel_lang")

namespace mainwnd {

#define OCU_CONTROL_NAME(constant, name) inline constexpr char constant[] = name;
OCU_MAIN_WINDOW_CONTROLS(OCU_CONTROL_NAME)
#undef OCU_CONTROL_NAME

// Each sensor has a button, a label and a status mark named after its word ("front", "rear",
// "bottom", "right", "left", "top"): "btn_camera_front", "lab_camera_front",
// "lab_camera_front_status_mark".
inline constexpr char kBtnCameraPrefix[] = "btn_camera_";
inline constexpr char kLabCameraPrefix[] = "lab_camera_";
inline constexpr char kStatusMarkSuffix[] = "_status_mark";

inline QString CameraButton(const QString& word) {
    return QString::fromLatin1(kBtnCameraPrefix) + word;
}
inline QString CameraLabel(const QString& word) {
    return QString::fromLatin1(kLabCameraPrefix) + word;
}
inline QString CameraStatusMark(const QString& word) {
    return QString::fromLatin1(kLabCameraPrefix) + word + QLatin1String(kStatusMarkSuffix);
}

}  // namespace mainwnd
