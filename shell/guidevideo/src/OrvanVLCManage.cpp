/*
 * Plays one media file at a time through libvlc. SetVideoWindow and SetMediaPath only store
 * values; Play compares the path with the last one played and then builds a player, resumes the
 * existing one or leaves it running. Media and player are made and released together, while the
 * instance lives as long as the object. Subtitles can be added only once Play has made a player.
 */
#include "guidevideo/OrvanVLCManage.h"

#include <QString>
#include <QUrl>

#include <vlc/vlc.h>

namespace {

// Subtitles decoded as UTF-8 whatever the file says, centred, in a font with the Chinese
// glyphs, a twentieth of the picture height.
const char* const kInstanceArgs[] = {
    "--subsdec-autodetect-utf8",
    "--subsdec-align=0",
    "--freetype-font=Noto Sans CJK SC",
    "--freetype-rel-fontsize=20",
};

// Small caches: the guide video is a local file.
const char* const kMediaOptions[] = {
    ":file-caching=300",
    ":live-caching=300",
    ":disc-caching=300",
    ":network-caching=300",
};

// Opening, buffering, ended and error all become kStateNone.
int playStateOf(libvlc_state_t state) {
    switch (state) {
        case libvlc_Playing:
            return COrvanVLCManage::kStatePlaying;
        case libvlc_Paused:
            return COrvanVLCManage::kStatePaused;
        case libvlc_Stopped:
            return COrvanVLCManage::kStateStopped;
        default:
            return COrvanVLCManage::kStateNone;
    }
}

}  // namespace

std::vector<std::string> COrvanVLCManage::InstanceArgs(const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args(std::begin(kInstanceArgs), std::end(kInstanceArgs));
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return args;
}

COrvanVLCManage::COrvanVLCManage(const std::vector<std::string>& extraArgs) {
    const std::vector<std::string> args = InstanceArgs(extraArgs);
    // These pointers lead into args, which must stay unchanged until libvlc_new returns.
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    m_pInstance = libvlc_new(static_cast<int>(argv.size()), argv.data());
}

COrvanVLCManage::~COrvanVLCManage() {
    // Player and media belong to the instance, so they go first.
    releasePlayer();
    if (m_pInstance != nullptr)
        libvlc_release(m_pInstance);
}

int COrvanVLCManage::SetVideoWindow(VideoWindowHandle window) {
    m_hVideoWnd = window;
    return 0;
}

int COrvanVLCManage::SetMediaPath(const wchar_t* path) {
    // A null path keeps the earlier one.
    if (path == nullptr)
        return 1;
    m_strMediaPath = QString::fromWCharArray(path).toStdString();
    return 0;
}

// Also clears up a media without a player. The play state is left to the caller.
void COrvanVLCManage::releasePlayer() {
    if (m_pPlayer != nullptr) {
        libvlc_media_player_stop(m_pPlayer);
        libvlc_media_player_release(m_pPlayer);
        m_pPlayer = nullptr;
    }
    if (m_pMedia != nullptr) {
        libvlc_media_release(m_pMedia);
        m_pMedia = nullptr;
    }
}

// A new path gives 0, a second call while it plays gives 1, and a call after Stop builds a new
// player and gives 0 again.
int COrvanVLCManage::Play() {
    if (m_hVideoWnd == 0 || m_strMediaPath.empty())
        return -1;

    if (m_strMediaPath != m_strLastPlayedPath) {
        releasePlayer();
        m_strLastPlayedPath = m_strMediaPath;
    } else {
        // libvlc changes state by itself, for example at the end of the video, so the media is
        // asked before the stored state is trusted.
        if (m_pMedia != nullptr)
            m_nPlayState = playStateOf(libvlc_media_get_state(m_pMedia));
        if (m_nPlayState == kStatePlaying)
            return 1;
        if (m_pPlayer != nullptr) {
            m_nPlayState = kStatePlaying;
            libvlc_media_player_play(m_pPlayer);
            return 1;
        }
    }

    if (m_pMedia == nullptr || m_pPlayer == nullptr) {
        releasePlayer();
        if (m_pInstance != nullptr)
            m_pMedia = libvlc_media_new_path(m_pInstance, m_strMediaPath.c_str());
        if (m_pMedia != nullptr) {
            for (const char* option : kMediaOptions)
                libvlc_media_add_option(m_pMedia, option);
            m_pPlayer = libvlc_media_player_new_from_media(m_pMedia);
        }
        if (m_pPlayer == nullptr) {
            // Without libvlc nothing can play; saying so beats a player that never starts.
            releasePlayer();
            m_nPlayState = kStateNone;
            return -1;
        }
        // Must be set before playback starts, or libvlc opens a window of its own.
        libvlc_media_player_set_xwindow(m_pPlayer, m_hVideoWnd);
    }
    if (libvlc_media_player_play(m_pPlayer) != 0) {
        releasePlayer();
        m_nPlayState = kStateNone;
        return -1;
    }
    m_nPlayState = kStatePlaying;
    return 0;
}

int COrvanVLCManage::Pause() {
    if (m_pPlayer != nullptr && m_nPlayState == kStatePlaying) {
        m_nPlayState = kStatePaused;
        libvlc_media_player_set_pause(m_pPlayer, 1);
    }
    return 0;
}

int COrvanVLCManage::Stop() {
    if (m_pPlayer != nullptr && (m_nPlayState == kStatePlaying || m_nPlayState == kStatePaused)) {
        releasePlayer();
        m_nPlayState = kStateStopped;
    }
    return 0;
}

int64_t COrvanVLCManage::GetTime() {
    if (m_pPlayer == nullptr)
        return 0;
    const libvlc_time_t time = libvlc_media_player_get_time(m_pPlayer);
    // libvlc reports -1 when it has no time to give.
    return time < 0 ? 0 : time;
}

bool COrvanVLCManage::SetSubtitleFile(const std::string& path) {
    if (m_pPlayer == nullptr || path.empty())
        return false;
    const QByteArray uri = QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded();
    return libvlc_media_player_add_slave(m_pPlayer, libvlc_media_slave_type_subtitle,
                                         uri.constData(), true) == 0;
}
