// Starting the guide video from the main window's video button: the video of the resource
// folder in the window, with the subtitles of the interface language.
#pragma once

#include <QString>

#include "guidevideo/OrvanVLCManage.h"

namespace guidevideo {

// Resource folder file names.
inline constexpr const char* kVideoFile = "vision_cali.mp4";
inline constexpr const char* kSubtitleChinese = "subtitle_guidevideo_cn.srt";
inline constexpr const char* kSubtitleEnglish = "subtitle_guidevideo_en.srt";

// programFolder + "/theme/vision_cali.mp4".
QString VideoPath(const QString& programFolder);
// The Chinese subtitles for language 1, the English ones for any other value.
QString SubtitlePath(const QString& programFolder, int language);

// Window, media path, Play, then the subtitles when a player exists. Returns Play's result.
// Neither file is checked: a missing video leaves the window empty, missing subtitles leave
// the picture without text.
int StartGuideVideo(COrvanVLCManage& player, VideoWindowHandle window, const QString& programFolder,
                    int language);

}  // namespace guidevideo
