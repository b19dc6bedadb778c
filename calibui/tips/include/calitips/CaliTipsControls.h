// Names of the tips popup's controls in theme/calitips_wnd_frame.xml, for the popup, for what
// drives it and for their tests; tests/shell/test_control_names.cpp checks that the skin file has
// every one. Its OK button is the window base's closing button, WindowImplBase::kCloseButton.
#pragma once

// X(constant, name)
#define OCU_CALI_TIPS_CONTROLS(X)                  \
    X(kTabWndSwitch, "tab_wnd_switch")             \
    X(kTxtCaliResMsg, "txt_cali_res_msg")          \
    X(kProPosPercent, "pro_pos_percent")           \
    X(kLabPosPercent, "lab_pos_percent")           \
    X(kOpNextNoNeedTips, "op_next_no_need_tips")   \
    X(kTxtNextNoNeedTips, "txt_next_no_need_tips") \
    X(kConCaliResMark, "con_cali_res_mark")        \
    X(kConCaliEnvResMark, "con_cali_env_res_mark")

namespace calitips {

#define OCU_CONTROL_NAME(constant, name) inline constexpr char constant[] = name;
OCU_CALI_TIPS_CONTROLS(OCU_CONTROL_NAME)
#undef OCU_CONTROL_NAME

}  // namespace calitips
