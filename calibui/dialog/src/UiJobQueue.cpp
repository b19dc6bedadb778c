/*
 * Collects jobs under a mutex and runs them in posting order from one queued call.
 */
#include "calidialog/UiJobQueue.h"

void CUiJobQueue::Post(std::function<void()> job) {
    bool ask = false;
    {
        std::lock_guard<std::mutex> lock(m_postedMutex);
        m_posted.push_back(std::move(job));
        ask = !m_bDeliveryAsked;
        m_bDeliveryAsked = true;
    }
    if (ask)
        QMetaObject::invokeMethod(this, "DeliverPosted", Qt::QueuedConnection);
}

void CUiJobQueue::DeliverPosted() {
    std::vector<std::function<void()>> jobs;
    {
        std::lock_guard<std::mutex> lock(m_postedMutex);
        jobs.swap(m_posted);
        // Reset under the same lock as the swap, so a job posted from now on asks for another
        // delivery.
        m_bDeliveryAsked = false;
    }
    for (const std::function<void()>& job : jobs)
        job();
}
