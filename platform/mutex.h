// Mutexes whose locking rules the compiler checks. Built with clang's thread-safety analysis
// (-Wthread-safety), a member marked VANDU_GUARDED_BY(mu) may only be used while `mu` is held, a
// function marked VANDU_REQUIRES(mu) only be called with it held and one marked
// VANDU_EXCLUDES(mu) only without it; every other compiler sees empty marks and the standard
// mutexes underneath.
//
//   class Counter {
//    public:
//     void add() VANDU_EXCLUDES(mu_) {
//       platform::MutexLock lock(mu_);
//       ++count_;
//     }
//    private:
//     platform::Mutex mu_;
//     int count_ VANDU_GUARDED_BY(mu_) = 0;
//   };
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define VANDU_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VANDU_THREAD_ANNOTATION(x)
#endif

#define VANDU_CAPABILITY(x) VANDU_THREAD_ANNOTATION(capability(x))
#define VANDU_SCOPED_CAPABILITY VANDU_THREAD_ANNOTATION(scoped_lockable)
#define VANDU_GUARDED_BY(x) VANDU_THREAD_ANNOTATION(guarded_by(x))
#define VANDU_PT_GUARDED_BY(x) VANDU_THREAD_ANNOTATION(pt_guarded_by(x))
#define VANDU_ACQUIRED_BEFORE(...) VANDU_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define VANDU_ACQUIRED_AFTER(...) VANDU_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define VANDU_REQUIRES(...) VANDU_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VANDU_REQUIRES_SHARED(...) VANDU_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define VANDU_ACQUIRE(...) VANDU_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VANDU_ACQUIRE_SHARED(...) VANDU_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define VANDU_RELEASE(...) VANDU_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VANDU_RELEASE_SHARED(...) VANDU_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define VANDU_RELEASE_GENERIC(...) VANDU_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define VANDU_TRY_ACQUIRE(...) VANDU_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VANDU_EXCLUDES(...) VANDU_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VANDU_RETURN_CAPABILITY(x) VANDU_THREAD_ANNOTATION(lock_returned(x))
#define VANDU_NO_THREAD_SAFETY_ANALYSIS VANDU_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace vandu::platform {

class CondVar;

// An exclusive lock, std::mutex underneath.
class VANDU_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() VANDU_ACQUIRE() { mu_.lock(); }
  void unlock() VANDU_RELEASE() { mu_.unlock(); }
  bool try_lock() VANDU_TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds a Mutex for its life.
class VANDU_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) VANDU_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() VANDU_RELEASE() { mu_.unlock(); }

 private:
  Mutex& mu_;
};

// A reader-writer lock, std::shared_mutex underneath.
class VANDU_CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() VANDU_ACQUIRE() { mu_.lock(); }
  void unlock() VANDU_RELEASE() { mu_.unlock(); }
  void lock_shared() VANDU_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() VANDU_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a SharedMutex for writing for its life.
class VANDU_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) VANDU_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  ~WriterLock() VANDU_RELEASE() { mu_.unlock(); }

 private:
  SharedMutex& mu_;
};

// Holds a SharedMutex for reading for its life.
class VANDU_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) VANDU_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;
  ~ReaderLock() VANDU_RELEASE() { mu_.unlock_shared(); }

 private:
  SharedMutex& mu_;
};

// A condition variable for a Mutex. The waits are called with the mutex held, which they give
// up while they wait and hold again when they return; the caller tests its condition in a loop
// around them, so that the analysis sees every read of guarded data under the lock.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void wait(Mutex& mu) VANDU_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // False when the time ran out.
  template <typename Rep, typename Period>
  bool wait_for(Mutex& mu, std::chrono::duration<Rep, Period> timeout) VANDU_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    const bool woken = cv_.wait_for(lock, timeout) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  void notify_one() { cv_.notify_one(); }
  void notify_all() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace vandu::platform
