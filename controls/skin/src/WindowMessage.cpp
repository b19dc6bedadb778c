#include "skin/WindowMessage.h"

#include <QCoreApplication>

#include <mutex>

namespace skin {

namespace {

std::mutex g_quitMutex;
std::function<void(int)> g_quitHandler;  // guarded by g_quitMutex

}  // namespace

WindowMessageEvent::WindowMessageEvent(int message, WPARAM wParam, LPARAM lParam)
    : QEvent(eventType()), m_nMessage(message), m_wParam(wParam), m_lParam(lParam) {}

QEvent::Type WindowMessageEvent::eventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool PostWindowMessage(QObject* target, int message, WPARAM wParam, LPARAM lParam) {
    if (target == nullptr)
        return false;
    QCoreApplication::postEvent(target, new WindowMessageEvent(message, wParam, lParam));
    return true;
}

void PostQuitMessage(int exitCode) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    QMetaObject::invokeMethod(
        app,
        [exitCode] {
            std::function<void(int)> handler;
            {
                std::lock_guard<std::mutex> lock(g_quitMutex);
                handler = g_quitHandler;
            }
            if (handler) {
                handler(exitCode);
            } else {
                QCoreApplication::exit(exitCode);
            }
        },
        Qt::QueuedConnection);
}

void SetQuitHandler(std::function<void(int)> handler) {
    std::lock_guard<std::mutex> lock(g_quitMutex);
    g_quitHandler = std::move(handler);
}

}  // namespace skin
