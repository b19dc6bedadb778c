/*
 * Holds the interface texts in one constant table and serves them from a map built out of it. The
 * first GetInstance call creates the object, whose constructor converts each row from UTF-8 into a
 * pair of QStrings under the text's id; lookups then pick one half of the pair by language. A
 * mutex guards the creation and release of the instance, while the map is read without a lock
 * because no method changes it after construction. ReleaseInstance must therefore come after the
 * last use of a pointer that GetInstance gave out.
 */
#include "uibase/InternationalTextSupport.h"

#include <memory>
#include <mutex>

#include "desktopinfo/desktopinfo.h"

namespace {

// One text in both languages. The pointers refer to string literals, which last as long as the
// program, so rows need no ownership or cleanup. Where a text has numbered places such as %1, both
// languages must keep the same set: the failed verdict has %1 to %4 in each, with the unit %3 used
// twice, after the value and after the limit.
struct TextRow {
    TextId id;
    const char* chinese;
    const char* english;
};

// The whole table. Texts 39 to 46 are two numbered sentences on two lines ("\r\n").
constexpr TextRow kTexts[] = {
    {kTextConnectAircraft, "请将飞行器连接到电脑", "Connect the aircraft to the computer"},
    {kTextCurrentConnection, "当前连接", "Current connection"},
    {kTextVisualCalibration, "视觉标定", "Visual calibration"},
    {kTextLanguageName, "简体中文", "English"},
    {kTextVisualSelfCheck, "视觉自检", "Visual self-check"},
    {kTextFrontSensor, "前视传感器", "Front-view sensor"},
    {kTextRearSensor, "后视传感器", "Rear-view sensor"},
    {kTextUpwardSensor, "上视传感器", "Upward-view sensor"},
    {kTextDownwardSensor, "下视传感器", "Downward-view sensor"},
    {kTextLeftSensor, "左视传感器", "Left-view sensor"},
    {kTextRightSensor, "右视传感器", "Right-view sensor"},
    {kTextSensorsNormal, "传感器正常，无需重新标定",
     "The sensors are normal, no need to be recalibrated."},
    {kTextSensorsAbnormal, "传感器异常，请重新标定",
     "The sensors are abnormal, please recalibrate."},
    {kTextInstructionalVideos, "教学视频", "Instructional videos"},
    {kTextLeft, "左", "Left"},
    {kTextRight, "右", "Right"},
    {kTextFrontTitle, "前视传感器标定", "Front view sensor calibration"},
    {kTextRearTitle, "后视传感器标定", "Rear view sensor calibration"},
    {kTextUpwardTitle, "上视传感器标定", "Upward view sensor calibration"},
    {kTextDownwardTitle, "下视传感器标定", "Downward view sensor calibration"},
    {kTextLeftTitle, "左视传感器标定", "Left view sensor calibration"},
    {kTextRightTitle, "右视传感器标定", "Right view sensor calibration"},
    {kTextSensorStatus, "传感器状态", "Sensor status"},
    {kTextFrontInitHelp,
     "1. 将飞行器的前视传感器对准屏幕中心。\r\n2. "
     "调整飞行器与屏幕之间的距离，使红框与绿框重合；移动红色圆圈，使其与绿色圆圈重合。",
     "1. Point the front-view sensor of the aircraft to the center of the screen. \r\n2. Adjust "
     "the distance between the aircraft and the screen so that the red frame coincides with the "
     "green frame. Move the red circle to coincide with the green circle."},
    {kTextRearInitHelp,
     "1. 将飞行器的后视传感器对准屏幕中心。\r\n2. "
     "调整飞行器与屏幕之间的距离，使红框与绿框重合；移动红色圆圈，使其与绿色圆圈重合。",
     "1. Point the rear-view sensor of the aircraft to the center of the screen. \r\n2. Adjust "
     "the distance between the aircraft and the screen so that the red frame coincides with the "
     "green frame. Move the red circle to coincide with the green circle."},
    {kTextUpwardInitHelp,
     "1. 将飞行器的上视传感器对准屏幕中心。\r\n2. "
     "调整飞行器与屏幕之间的距离，使红框与绿框重合；移动红色圆圈，使其与绿色圆圈重合。",
     "1. Point the upward-view sensor of the aircraft to the center of the screen. \r\n2. Adjust "
     "the distance between the aircraft and the screen so that the red frame coincides with the "
     "green frame. Move the red circle to coincide with the green circle."},
    {kTextDownwardInitHelp,
     "1. 将飞行器的下视传感器对准屏幕中心。\r\n2. "
     "调整飞行器与屏幕之间的距离，使红框与绿框重合；移动红色圆圈，使其与绿色圆圈重合。",
     "1. Point the downward-view sensor of the aircraft to the center of the screen. \r\n2. "
     "Adjust the distance between the aircraft and the screen so that the red frame coincides "
     "with the green frame. Move the red circle to coincide with the green circle."},
    {kTextLeftInitHelp,
     "1. 将飞行器的左视传感器对准屏幕中心。\r\n2. "
     "调整飞行器与屏幕之间的距离，使红框与绿框重合；移动红色圆圈，使其与绿色圆圈重合。",
     "1. Point the left-view sensor of the aircraft to the center of the screen. \r\n2. Adjust "
     "the distance between the aircraft and the screen so that the red frame coincides with the "
     "green frame. Move the red circle to coincide with the green circle."},
    {kTextRightInitHelp,
     "1. 将飞行器的右视传感器对准屏幕中心。\r\n2. "
     "调整飞行器与屏幕之间的距离，使红框与绿框重合；移动红色圆圈，使其与绿色圆圈重合。",
     "1. Point the right-view sensor of the aircraft to the center of the screen. \r\n2. Adjust "
     "the distance between the aircraft and the screen so that the red frame coincides with the "
     "green frame. Move the red circle to coincide with the green circle."},
    {kTextRotateHelp,
     "1. 请保持飞行器当前位置，减少平移，确保红色方块不超出绿色方块。\r\n2. "
     "缓慢转动飞行器，使红色圆圈跟随绿色圆圈移动。",
     "1. Please keep the current position of the aircraft, reduce panning, and ensure the red "
     "square does not exceed the green square. \r\n2. Slowly rotate the aircraft to make red "
     "circle move with the green circle."},
    {kTextSecondHelp,
     "1. 将飞行器缓慢远离电脑屏幕。\r\n2. 调整飞行器与屏幕之间的距离，使红框与绿框重合。",
     "1. Slowly move the aircraft away from the computer screen. \r\n2. Adjust the distance "
     "between the aircraft and the screen so that the red box coincides with the green box."},
    {kTextFrontLensHint, "请将前视镜头对准电脑屏幕。",
     "Point the front-view lens to the computer screen."},
    {kTextRearLensHint, "请将后视镜头对准电脑屏幕。",
     "Point the rear-view lens to the computer screen."},
    {kTextUpwardLensHint, "请将上视镜头对准电脑屏幕。",
     "Point the upward-view lens to the computer screen."},
    {kTextDownwardLensHint, "请将下视镜头对准电脑屏幕。",
     "Point the downward-view lens to the computer screen."},
    {kTextLeftLensHint, "请将左视镜头对准电脑屏幕。",
     "Point the left-view lens to the computer screen."},
    {kTextRightLensHint, "请将右视镜头对准电脑屏幕。",
     "Point the right-view lens to the computer screen."},
    {kTextMoveForward, "向前移动", "Move forward"},
    {kTextMoveBackward, "向后移动", "Move backward"},
    {kTextMoveUp, "向上移动", "Move up"},
    {kTextMoveDown, "向下移动", "Move down"},
    {kTextMoveLeft, "向左移动", "Move left"},
    {kTextMoveRight, "向右移动", "Move right"},
    {kTextRotateClockwise, "将飞行器顺时针旋转90°",
     "Rotate the aircraft 90° in clockwise direction"},
    {kTextRotateCounterclockwise, "将飞行器逆时针旋转90°",
     "Rotate the aircraft 90° in counterclockwise direction"},
    {kTextFrontCalibrating, "前视传感器正在标定，请稍候 ...",
     "Front view sensor is being calibrated, please wait ..."},
    {kTextRearCalibrating, "后视传感器正在标定，请稍候 ...",
     "Rear view sensor is being calibrated, please wait ..."},
    {kTextUpwardCalibrating, "上视传感器正在标定，请稍候 ...",
     "Upward view sensor is being calibrated, please wait ..."},
    {kTextDownwardCalibrating, "下视传感器正在标定，请稍候 ...",
     "Downward view sensor is being calibrated, please wait ..."},
    {kTextLeftCalibrating, "左视传感器正在标定，请稍候 ...",
     "Left view sensor is being calibrated, please wait ..."},
    {kTextRightCalibrating, "右视传感器正在标定，请稍候 ...",
     "Right view sensor is being calibrated, please wait ..."},
    {kTextFrontSucceeded, "前视传感器标定成功。", "Front view sensor calibrates successfully."},
    {kTextRearSucceeded, "后视传感器标定成功。", "Rear view sensor calibrates successfully."},
    {kTextUpwardSucceeded, "上视传感器标定成功。", "Upward view sensor calibrates successfully."},
    {kTextDownwardSucceeded, "下视传感器标定成功。",
     "Downward view sensor calibrates successfully."},
    {kTextLeftSucceeded, "左视传感器标定成功。", "Left view sensor calibrates successfully."},
    {kTextRightSucceeded, "右视传感器标定成功。", "Right view sensor calibrates successfully."},
    {kTextFrontFailed, "前视传感器标定失败，请重新标定。",
     "Front view sensor fails to calibrate, please recalibrate."},
    {kTextRearFailed, "后视传感器标定失败，请重新标定。",
     "Rear view sensor fails to calibrate, please recalibrate."},
    {kTextUpwardFailed, "上视传感器标定失败，请重新标定。",
     "Upward view sensor fails to calibrate, please recalibrate."},
    {kTextDownwardFailed, "下视传感器标定失败，请重新标定。",
     "Downward view sensor fails to calibrate, please recalibrate."},
    {kTextLeftFailed, "左视传感器标定失败，请重新标定。",
     "Left view sensor fails to calibrate, please recalibrate."},
    {kTextRightFailed, "右视传感器标定失败，请重新标定。",
     "Right view sensor fails to calibrate, please recalibrate."},
    {kTextOk, "确定", "OK"},
    {kTextSlowComputer,
     "当前电脑无法流畅地完成避障视觉传感器标定，建议使用处理器性能更强的电脑进行标定。",
     "The current computer cannot perform OA visual sensor calibration smoothly. We recommend "
     "using a computer with a more powerful CPU for calibration."},
    {kTextUnsuitableResolution, "当前屏幕分辨率不适合进行视觉标定！",
     "The current screen resolution is not suitable for visual calibration!"},
    {kTextCheckingResources, "正在检测运算资源 . . .", "Checking computing resources . . ."},
    {kTextDisconnected, "飞行器已断开连接！", "The aircraft is disconnected!"},
    {kTextFlipScreen, "请将电脑屏幕切换为横屏。", "Pls flip your computer screen."},
    {kTextChargeBattery, "请将电池电量充至10%以上再进行标定。",
     "Pls charge the battery over 10% before calibration."},
    {kTextPowerOn, "请先为电脑接通电源，再进行标定。",
     "Please power on the computer before calibration."},
    {kTextRestartAircraft, "飞行器正在标定，无法与APP连接。标定完成后，请重启飞行器。",
     "The aircraft is being calibrated, and cannot connect with the APP. Please restart the "
     "aircraft after calibration."},
    {kTextOldFirmware, "当前飞行器固件版本过低，请先升级固件再进行标定。",
     "The current aircraft firmware version is too low. Please upgrade the firmware before "
     "calibrating."},
    {kTextDoNotShowAgain, "不再提示", "Do not show again"},
    // The verdict on a calibration: %1 figure, %2 value, %3 unit, %4 limit.
    {kTextVerdictFailed, "未上传：%1为 %2 %3，超过上限 %4 %3。",
     "Not uploaded: the %1 is %2 %3, over its limit of %4 %3."},
    {kTextVerdictPassed, "重投影误差 %1 px，极线误差 %2 px，旋转变化 %3°",
     "Reprojection error %1 px, epipolar error %2 px, rotation change %3°"},
    {kTextVerdictUnmeasured, "未上传：无法评估标定质量。",
     "Not uploaded: the quality of the calibration could not be measured."},
    // Names of the verdict's figures, in the order of its table.
    {kTextFigureReprojectionRms, "重投影误差", "reprojection error"},
    {kTextFigureWorstViewRms, "最差单幅重投影误差", "worst view's reprojection error"},
    {kTextFigureEpipolarMean, "平均极线误差", "mean epipolar error"},
    {kTextFigureEpipolarP95, "极线误差（95%分位）", "95th percentile of the epipolar error"},
    {kTextFigureRotationChange, "旋转变化", "rotation change"},
    {kTextFigureBaselineChange, "基线长度变化", "baseline length change"},
    {kTextFigureBaselineDirectionChange, "基线方向变化", "baseline direction change"},
    {kTextFigureRotationSigma, "旋转不确定度", "rotation uncertainty"},
    {kTextFigureBaselineSigma, "基线不确定度", "baseline uncertainty"},
    {kTextFigureCornersRemoved, "剔除角点比例", "share of corners removed"},
    {kTextFigureDepthError, "5米处深度误差", "depth error at 5 m"},
    {kTextFigureCrossCheckRatio, "奇偶分组交叉检验比", "odd/even cross-check ratio"},
    {kTextFigureIntrinsicsTest, "存储内参检验", "test of the stored intrinsics"},
};

// Guards the pointer below, not the texts behind it: GetInstance and ReleaseInstance hold it while
// they test, set or clear the pointer, and GetLanguageText and GetTextIds do not take it.
std::mutex g_instanceMutex;
std::unique_ptr<CInternationalTextSupport> g_instance;  // guarded by g_instanceMutex

}  // namespace

// Fills the map once, from the constant table. The conversion to QString happens here and not at
// each lookup, so a lookup only finds an entry and returns one of its strings.
CInternationalTextSupport::CInternationalTextSupport() {
    // Rows may stand in any order in the table, since the map sorts them by id. A new text needs
    // only its id and a row with both languages.
    for (const TextRow& row : kTexts) {
        // emplace keeps the entry that is already there, so if two rows had the same id, the
        // earlier one would win and the later one would be dropped silently. The literals must be
        // UTF-8, as fromUtf8 reads them that way whatever the system's locale is; each is read up
        // to its terminating zero.
        m_texts.emplace(
            row.id, std::make_pair(QString::fromUtf8(row.chinese), QString::fromUtf8(row.english)));
    }
}

// Creates the instance on the first call and returns the same one until ReleaseInstance. The lock
// covers both the test and the creation, so two threads that call at the same time cannot build
// two instances. The pointer stays owned by g_instance: callers must not delete it.
CInternationalTextSupport* CInternationalTextSupport::GetInstance() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // The constructor is private, so std::make_unique could not reach it; this member function
    // can, and hands the new object straight to the unique_ptr.
    if (!g_instance)
        g_instance.reset(new CInternationalTextSupport);
    // The lock ends with this return and does not protect the caller's later use of the pointer.
    return g_instance.get();
}

// Every pointer from an earlier GetInstance dangles after this, so no thread may still be reading
// texts. QStrings already returned stay valid, because they were returned by value and share their
// data by reference count. Calling it with no instance, or twice, does nothing.
void CInternationalTextSupport::ReleaseInstance() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    g_instance.reset();
}

// Finds the pair by id, then chooses the half by language. With kTextOk, language 1 gives "确定",
// language 2 gives "OK" and language 0 gives an empty string. An empty result does not tell the
// caller whether the id or the language was the unknown one.
QString CInternationalTextSupport::GetLanguageText(int32_t textId, int language) const {
    // find leaves the map as it is when the id is missing. operator[] would insert an empty pair,
    // which a const method cannot do and which would break the reading without a lock.
    const auto it = m_texts.find(textId);
    if (it == m_texts.end())
        return QString();
    if (language == platform::kLanguageChinese)
        return it->second.first;
    if (language == platform::kLanguageEnglish)
        return it->second.second;
    // No language is assumed here. The stored setting 0, decide from the system, also ends up
    // here, so callers must settle the language first; DisplayLanguage turns any value into one
    // that has texts.
    return QString();
}

// Lists the ids in ascending order, since the map is walked by key, and each id once. The order of
// the rows in the table does not show in the result. The vector is the caller's own copy, so
// changing it does not affect the texts.
std::vector<int32_t> CInternationalTextSupport::GetTextIds() const {
    std::vector<int32_t> ids;
    // The final size is known, so one allocation is enough for the loop.
    ids.reserve(m_texts.size());
    for (const auto& entry : m_texts)
        ids.push_back(entry.first);
    return ids;
}

// Takes the mutex briefly in GetInstance at each call and does the lookup after it is released.
// The first call also builds the whole map, and a call after ReleaseInstance would build it again.
// The empty results of GetLanguageText are passed on unchanged.
QString LanguageText(int32_t textId, int language) {
    return CInternationalTextSupport::GetInstance()->GetLanguageText(textId, language);
}
