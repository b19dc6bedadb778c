/*
 * Builds the paths of the video and its subtitles under the theme folder and hands them to the
 * player in the order it needs.
 */
#include "guidevideo/GuideVideoStart.h"

#include <string>

namespace guidevideo {

namespace {

QString themeFile(const QString& programFolder, const char* name) {
    return programFolder + QStringLiteral("/theme/") + QString::fromLatin1(name);
}

}  // namespace

QString VideoPath(const QString& programFolder) {
    return themeFile(programFolder, kVideoFile);
}

QString SubtitlePath(const QString& programFolder, int language) {
    return themeFile(programFolder, language == 1 ? kSubtitleChinese : kSubtitleEnglish);
}

int StartGuideVideo(COrvanVLCManage& player, VideoWindowHandle window, const QString& programFolder,
                    int language) {
    player.SetVideoWindow(window);
    const std::wstring video = VideoPath(programFolder).toStdWString();
    player.SetMediaPath(video.c_str());
    const std::string subtitles = SubtitlePath(programFolder, language).toStdString();
    const int played = player.Play();
    // Subtitles can only be added to an existing player, hence after Play. The result is no test
    // for that, as Play can return -1 and keep an earlier player.
    if (player.HasPlayer())
        player.SetSubtitleFile(subtitles);
    return played;
}

}  // namespace guidevideo
