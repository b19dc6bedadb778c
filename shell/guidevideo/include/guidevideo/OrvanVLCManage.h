// The guide video player over libvlc. Subtitles are centred, in a CJK font, at a twentieth of
// the picture height.
#pragma once

#include <string>
#include <vector>

#include "guidevideo/IOrvanMedia.h"

struct libvlc_instance_t;
struct libvlc_media_t;
struct libvlc_media_player_t;

class COrvanVLCManage final : public IOrvanMedia {
  public:
    // Play states.
    static constexpr int kStateNone = 0;
    static constexpr int kStatePlaying = 1;
    static constexpr int kStatePaused = 2;
    static constexpr int kStateStopped = 3;

    // `extraArgs` follow the player's own instance arguments; tests pass libvlc's dummy outputs
    // ("--vout=dummy", "--aout=dummy"). Without libvlc (no instance) every Play returns -1.
    explicit COrvanVLCManage(const std::vector<std::string>& extraArgs = {});
    ~COrvanVLCManage();
    COrvanVLCManage(const COrvanVLCManage&) = delete;
    COrvanVLCManage& operator=(const COrvanVLCManage&) = delete;

    int SetVideoWindow(VideoWindowHandle window) override;
    int SetMediaPath(const wchar_t* path) override;
    int Play() override;
    int Pause() override;
    int Stop() override;
    int64_t GetTime() override;

    // Loads a subtitle file (UTF-8 path) into the running player and shows it; false without a
    // player or when libvlc refuses the file.
    bool SetSubtitleFile(const std::string& path);

    bool HasPlayer() const { return m_pPlayer != nullptr; }
    bool HasInstance() const { return m_pInstance != nullptr; }
    int GetPlayState() const { return m_nPlayState; }
    const std::string& GetMediaPath() const { return m_strMediaPath; }
    libvlc_media_player_t* GetPlayer() const { return m_pPlayer; }

    // The instance arguments, in the order libvlc gets them.
    static std::vector<std::string> InstanceArgs(const std::vector<std::string>& extraArgs);

  private:
    void releasePlayer();

    libvlc_instance_t* m_pInstance = nullptr;
    libvlc_media_t* m_pMedia = nullptr;
    libvlc_media_player_t* m_pPlayer = nullptr;
    int m_nPlayState = kStateNone;
};
