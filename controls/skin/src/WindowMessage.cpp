#include "skin/WindowMessage.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <deque>
#include <map>
#include <mutex>

namespace skin {

namespace {

std::mutex g_quitMutex;
std::function<void(int)> g_quitHandler;  // guarded by g_quitMutex

// A message's number and parameters wait in a courier's list, under a standard mutex the thread
// sanitizer sees, until the target's thread takes them out; Qt's queue carries only a wake-up, one
// per message and posted under the same mutex, so each wake-up's place in Qt's queue is its
// message's place and a message is handled where its own posted event would have been.
struct PendingMessage {
    QPointer<QObject> target;  // a target destroyed before its turn drops its message
    int message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// One per thread that targets live on, living on that thread. It goes with the application
// object (the GUI thread's) or when its thread finishes, and with it its wake-ups still queued,
// so its messages go too, as Qt drops the events still queued then.
class MessageCourier : public QObject {
    Q_OBJECT

  public:
    explicit MessageCourier(QThread* thread) : m_pThread(thread) {}
    ~MessageCourier() override;

    Q_INVOKABLE void DeliverNext();
    Q_INVOKABLE void Discard() { delete this; }

    std::deque<PendingMessage> pending;  // guarded by g_messageMutex

  private:
    QThread* m_pThread;
};

std::mutex g_messageMutex;
std::map<QThread*, MessageCourier*> g_couriers;  // guarded by g_messageMutex

// Null when there is no application object. Called with g_messageMutex held. The connections
// are made by name, so that Qt, not this code, makes what the other thread later reads.
MessageCourier* CourierFor(QThread* thread) {
    const auto known = g_couriers.find(thread);
    if (known != g_couriers.end())
        return known->second;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || thread == nullptr)
        return nullptr;
    auto* courier = new MessageCourier(thread);
    courier->moveToThread(thread);
    if (thread == app->thread()) {
        QObject::connect(app, SIGNAL(destroyed()), courier, SLOT(Discard()), Qt::DirectConnection);
    } else {
        QObject::connect(thread, SIGNAL(finished()), courier, SLOT(deleteLater()));
    }
    g_couriers.emplace(thread, courier);
    return courier;
}

MessageCourier::~MessageCourier() {
    std::lock_guard<std::mutex> lock(g_messageMutex);
    const auto entry = g_couriers.find(m_pThread);
    if (entry != g_couriers.end() && entry->second == this)
        g_couriers.erase(entry);
}

void MessageCourier::DeliverNext() {
    PendingMessage next;
    {
        std::lock_guard<std::mutex> lock(g_messageMutex);
        if (pending.empty())
            return;
        next = std::move(pending.front());
        pending.pop_front();
    }
    // Taken out before it is handled: a handler that runs a nested loop sees the next ones.
    QObject* target = next.target.data();
    if (target == nullptr)
        return;
    if (target->thread() != thread()) {
        // Moved to another thread after the posting: handled on the thread it lives on now.
        PostWindowMessage(target, next.message, next.wParam, next.lParam);
        return;
    }
    WindowMessageEvent event(next.message, next.wParam, next.lParam);
    QCoreApplication::sendEvent(target, &event);
}

// The GUI thread's courier is made there when the application object is, so that a worker's
// first message does not make a Qt object on the worker's thread.
void CreateGuiCourier() {
    std::lock_guard<std::mutex> lock(g_messageMutex);
    CourierFor(QCoreApplication::instance()->thread());
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(CreateGuiCourier)

WindowMessageEvent::WindowMessageEvent(int message, WPARAM wParam, LPARAM lParam)
    : QEvent(eventType()), m_nMessage(message), m_wParam(wParam), m_lParam(lParam) {}

QEvent::Type WindowMessageEvent::eventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool PostWindowMessage(QObject* target, int message, WPARAM wParam, LPARAM lParam) {
    if (target == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> lock(g_messageMutex);
        if (MessageCourier* courier = CourierFor(target->thread())) {
            courier->pending.push_back({QPointer<QObject>(target), message, wParam, lParam});
            QMetaObject::invokeMethod(courier, "DeliverNext", Qt::QueuedConnection);
            return true;
        }
    }
    // No application object yet: the message travels in its own event, which Qt delivers on the
    // target's thread once that thread runs its loop.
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

#include "WindowMessage.moc"
