// Helpers for tests of windows: one application object for the test program, waiting on the
// event loop, and a recorder of window messages.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QList>
#include <QObject>
#include <QThread>

#include <functional>
#include <mutex>

#include "skin/WindowMessage.h"

namespace guitest {

// The program's application object, created on first use (offscreen platform in the tests).
QApplication& app();

// Base of fixtures that own windows: the application object exists before their members.
class GuiTest : public ::testing::Test {
  protected:
    GuiTest() { app(); }
};

// Runs the event loop until the condition holds or the time is up; returns the condition.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 3000);

// Lets the event loop run for that long.
void pump(int ms);

// Writes `layout` as theme/`fileName` in the test's scratch folder and points the skin's
// resource folder at it, so that windows load their layout from there.
void writeTheme(const QString& fileName, const char* layout);

struct Message {
    int message;
    skin::WPARAM wParam;
    skin::LPARAM lParam;
    bool onGuiThread;
};

// Stands in for a window: keeps every window message it receives.
class MessageRecorder : public QObject {
  public:
    QList<Message> messages() const;
    int count(int message) const;
    void clear();

  protected:
    bool event(QEvent* event) override;

  private:
    mutable std::mutex m_mutex;
    QList<Message> m_messages;  // guarded by m_mutex
};

}  // namespace guitest
