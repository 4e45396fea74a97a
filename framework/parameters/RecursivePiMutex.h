// A recursive mutex with priority inheritance: a low-priority thread that holds it is raised to
// the priority of a waiter, so a host's audio thread that takes it is not held up longer than
// the holder's own work. Usable with std::lock_guard, std::unique_lock and std::scoped_lock.
#pragma once

#include <pthread.h>

class RecursivePiMutex
{
public:
    RecursivePiMutex() noexcept
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init (&attributes);
        pthread_mutexattr_settype (&attributes, PTHREAD_MUTEX_RECURSIVE);
       #if defined (_POSIX_THREAD_PRIO_INHERIT) && _POSIX_THREAD_PRIO_INHERIT > 0
        pthread_mutexattr_setprotocol (&attributes, PTHREAD_PRIO_INHERIT);
       #endif
        pthread_mutex_init (&mutex, &attributes);
        pthread_mutexattr_destroy (&attributes);
    }

    ~RecursivePiMutex() { pthread_mutex_destroy (&mutex); }

    void lock() noexcept          { pthread_mutex_lock (&mutex); }
    void unlock() noexcept        { pthread_mutex_unlock (&mutex); }
    bool try_lock() noexcept      { return pthread_mutex_trylock (&mutex) == 0; }

    RecursivePiMutex (const RecursivePiMutex&) = delete;
    RecursivePiMutex& operator= (const RecursivePiMutex&) = delete;

private:
    pthread_mutex_t mutex;
};
