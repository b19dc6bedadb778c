// Names the calling thread (at most 15 characters show) and tells its kernel thread id, so a
// look at the process tells which of the dialog's threads are alive. Threads a named thread
// starts (a library's pool) inherit the name; the id is what identifies the thread itself.
#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

namespace caliguide {

inline pid_t NameThisThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
    return gettid();
}

}  // namespace caliguide
