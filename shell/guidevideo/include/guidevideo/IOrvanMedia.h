// The guide video player as the main window sees it: a window to draw into, a media path and
// play, pause, stop. Paths are kept as UTF-8, the form libvlc takes.
#pragma once

#include <cstdint>
#include <string>

// An X11 window id; 0 is no window.
using VideoWindowHandle = uint32_t;

class IOrvanMedia {
  public:
    // Always 0.
    virtual int SetVideoWindow(VideoWindowHandle window) = 0;
    // 1 for a null path, else 0.
    virtual int SetMediaPath(const wchar_t* path) = 0;
    // -1: nothing started (no window, no path, or the player could not be made); 0: playback
    // started from the beginning; 1: the same media was already playing or has been resumed.
    virtual int Play() = 0;
    // Always 0; pauses only while playing.
    virtual int Pause() = 0;
    // Always 0; stops and frees the player while playing or paused.
    virtual int Stop() = 0;
    // The player's time in milliseconds; 0 without a player.
    virtual int64_t GetTime() = 0;

  protected:
    // Never deleted through the interface.
    ~IOrvanMedia() = default;

    VideoWindowHandle m_hVideoWnd = 0;
    std::string m_strMediaPath;       // UTF-8
    std::string m_strLastPlayedPath;  // UTF-8
};
