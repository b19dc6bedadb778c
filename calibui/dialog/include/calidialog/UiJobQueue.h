// Work handed to the thread an object lives on (a window's UI thread), run there in the order it
// was posted. The jobs travel through a standard mutex, so the thread sanitizer sees the
// hand-over; Qt's queue only carries the wake-up. Jobs still waiting when the queue goes are
// dropped.
#pragma once

#include <QObject>

#include <functional>
#include <mutex>
#include <vector>

class CUiJobQueue : public QObject {
    Q_OBJECT

  public:
    // Any thread.
    void Post(std::function<void()> job);

  private:
    Q_INVOKABLE void DeliverPosted();

    std::mutex m_postedMutex;  // guards the two below
    std::vector<std::function<void()>> m_posted;
    bool m_bDeliveryAsked = false;
};
