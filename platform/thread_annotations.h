// Clang's thread-safety annotations (https://clang.llvm.org/docs/ThreadSafetyAnalysis.html).
//
// With clang and -Wthread-safety (the build adds it whenever the compiler is clang, and warnings
// are errors) the compiler checks that a field marked GUARDED_BY(mu) is touched only with `mu`
// held, that a function marked REQUIRES(mu) is called only with it held, and that one marked
// EXCLUDES(mu) is not. Other compilers see nothing. The lock type is platform::Mutex
// (platform/mutex.h); std::mutex carries no capability attribute in libstdc++ and cannot be
// named here.
//
// The analysis is per function and does not follow pointers across calls, a lambda's body or a
// std::function: where it cannot see a lock that is held, the function says so with
// AssertHeld(), never with NO_THREAD_SAFETY_ANALYSIS alone. NO_THREAD_SAFETY_ANALYSIS is kept for
// the few places where the analysis cannot express the rule, each with a comment saying why.
#pragma once

#if defined(__clang__)
#define QUORELL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUORELL_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (platform::Mutex).
#define CAPABILITY(x) QUORELL_THREAD_ANNOTATION(capability(x))
// An RAII type that holds a lock for its life (platform::MutexLock).
#define SCOPED_CAPABILITY QUORELL_THREAD_ANNOTATION(scoped_lockable)
// A field that is read or written only with the lock held.
#define GUARDED_BY(x) QUORELL_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose pointee is read or written only with the lock held.
#define PT_GUARDED_BY(x) QUORELL_THREAD_ANNOTATION(pt_guarded_by(x))
// Lock order: this lock is taken before (after) the ones named.
#define ACQUIRED_BEFORE(...) QUORELL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QUORELL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// A function that the caller calls with the lock held (and that returns with it held).
#define REQUIRES(...) QUORELL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) QUORELL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// A function that takes (lets go of) the lock and returns with it held (not held).
#define ACQUIRE(...) QUORELL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUORELL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QUORELL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QUORELL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QUORELL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function that the caller must call without the lock (it takes it itself).
#define EXCLUDES(...) QUORELL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that checks, at run time, that the calling thread holds the lock.
#define ASSERT_CAPABILITY(x) QUORELL_THREAD_ANNOTATION(assert_capability(x))
// A function that returns a reference to the lock.
#define RETURN_CAPABILITY(x) QUORELL_THREAD_ANNOTATION(lock_returned(x))
// A function the analysis does not check; every use says why.
#define NO_THREAD_SAFETY_ANALYSIS QUORELL_THREAD_ANNOTATION(no_thread_safety_analysis)

// Hand-overs through GLib's main loop. A source added on one thread runs on the thread of the
// loop; GLib orders the two under its own lock, which ThreadSanitizer cannot see (GLib is not
// built with it), so what the adding thread wrote before looks unordered with what the callback
// reads. The adding thread announces the hand-over of `data` before it adds the source, and the
// callback its take-over first. Without ThreadSanitizer these are nothing.
#if defined(__SANITIZE_THREAD__)
#define QUORELL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORELL_TSAN 1
#endif
#endif

#if defined(QUORELL_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

inline void AnnounceHandOver([[maybe_unused]] const void* data) {
#if defined(QUORELL_TSAN)
  __tsan_release(const_cast<void*>(data));
#endif
}

inline void AnnounceTakeOver([[maybe_unused]] const void* data) {
#if defined(QUORELL_TSAN)
  __tsan_acquire(const_cast<void*>(data));
#endif
}

}  // namespace platform
