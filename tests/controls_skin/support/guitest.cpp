/*
 * Gives window tests one application object, a polling wait that keeps the event loop turning, a
 * theme folder on disk and a lock-protected message log. The waits run on the thread that calls
 * them, which has to be the GUI thread for window events to be handled.
 */
#include "guitest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include "skin/SkinControls.h"

namespace guitest {

QApplication& app() {
    // QApplication keeps references to argc and argv, so they must live as long as it does. The
    // object itself is never deleted.
    static int argc = 1;
    static char name[] = "guitest";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// The condition is tested before the clock, so one that already holds returns true without
// handling an event.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    app();
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Keeps the wait from spinning and leaves time to other threads.
        QThread::msleep(2);
    }
    return true;
}

void pump(int ms) {
    waitUntil([] { return false; }, ms);
}

void writeTheme(const QString& fileName, const char* layout) {
    QDir().mkpath(QStringLiteral("theme"));
    QFile file(QStringLiteral("theme/") + fileName);
    // A failed ASSERT returns from this helper only; the caller goes on unless it checks
    // HasFatalFailure().
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << fileName.toStdString();
    ASSERT_EQ(file.write(layout), static_cast<qint64>(qstrlen(layout)));
    file.close();
    skin::SetCurrentPath(QDir::currentPath());
    skin::SetResourcePath(QStringLiteral("theme"));
}

QList<Message> MessageRecorder::messages() const {
    // Returns a copy, since the recorder may live on another thread and go on receiving.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

int MessageRecorder::count(int message) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const Message& m : m_messages)
        n += m.message == message ? 1 : 0;
    return n;
}

void MessageRecorder::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
}

bool MessageRecorder::event(QEvent* event) {
    if (event->type() == skin::WindowMessageEvent::eventType()) {
        const auto* m = static_cast<skin::WindowMessageEvent*>(event);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.append({m->message(), m->wParam(), m->lParam(),
                           QThread::currentThread() == QCoreApplication::instance()->thread()});
        return true;
    }
    return QObject::event(event);
}

}  // namespace guitest
