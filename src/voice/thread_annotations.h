#pragma once

// Clang's thread-safety analysis for the voice engine's locks: a mutex type and a
// scoped lock that the analysis understands, and the annotations that tie each shared
// field to its lock. With other compilers the annotations vanish and Mutex is a plain
// std::mutex. scripts/thread-safety runs the analysis.

#include <mutex>

#if defined(__clang__)
#define MV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define MV_THREAD_ANNOTATION(x)
#endif

#define MV_CAPABILITY(name) MV_THREAD_ANNOTATION(capability(name))
#define MV_SCOPED_CAPABILITY MV_THREAD_ANNOTATION(scoped_lockable)
#define MV_GUARDED_BY(lock) MV_THREAD_ANNOTATION(guarded_by(lock))
#define MV_REQUIRES(...) MV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define MV_EXCLUDES(...) MV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define MV_ACQUIRE(...) MV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define MV_RELEASE(...) MV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define MV_TRY_ACQUIRE(...) MV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define MV_NO_THREAD_SAFETY_ANALYSIS MV_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace mv::voice {

class MV_CAPABILITY("mutex") Mutex {
 public:
  void lock() MV_ACQUIRE() { mutex_.lock(); }
  void unlock() MV_RELEASE() { mutex_.unlock(); }
  // Takes the mutex only if nobody holds it; whether it did.
  bool try_lock() MV_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope.
class MV_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) MV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() MV_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace mv::voice
