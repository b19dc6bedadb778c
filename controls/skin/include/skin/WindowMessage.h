// Window messages between windows and from worker threads to windows.
//
// A message carries a message number and two parameters. It waits in the window messages' own
// list, under a mutex, until the target's (the GUI) thread takes it out and hands it to the
// target's event() as a WindowMessageEvent, in the place in that thread's event queue where the
// posting put it, so the handler always runs on the target's thread. Posting is the only way a
// worker thread may reach a window.
#pragma once

#include <QEvent>
#include <QObject>

#include <cstdint>
#include <functional>

namespace skin {

using WPARAM = intptr_t;
using LPARAM = intptr_t;

// System message numbers the windows understand.
constexpr int WM_CLOSE = 0x0010;
constexpr int WM_TIMER = 0x0113;
constexpr int WM_USER = 0x0400;

class WindowMessageEvent : public QEvent {
  public:
    WindowMessageEvent(int message, WPARAM wParam, LPARAM lParam);
    static QEvent::Type eventType();

    int message() const { return m_nMessage; }
    WPARAM wParam() const { return m_wParam; }
    LPARAM lParam() const { return m_lParam; }

  private:
    int m_nMessage;
    WPARAM m_wParam;
    LPARAM m_lParam;
};

// Thread-safe. False when there is no target. The target must outlive the call; a target
// destroyed before the message is handled drops it.
bool PostWindowMessage(QObject* target, int message, WPARAM wParam = 0, LPARAM lParam = 0);

// Asks the message loop to end with the given exit code, after the events already queued.
void PostQuitMessage(int exitCode);

// Replaces what the quit message does (default: QCoreApplication::exit). For tests, which must
// not end the event loops of their own process. An empty handler restores the default.
void SetQuitHandler(std::function<void(int)> handler);

}  // namespace skin
