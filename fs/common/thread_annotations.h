// Lock annotations checked by clang's thread-safety analysis; empty for
// other compilers.
#pragma once

#if defined(__clang__)
#define TYRN_TSA(x) __attribute__((x))
#else
#define TYRN_TSA(x)
#endif

#define CAPABILITY(x) TYRN_TSA(capability(x))
#define SCOPED_CAPABILITY TYRN_TSA(scoped_lockable)
#define GUARDED_BY(x) TYRN_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) TYRN_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) TYRN_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) TYRN_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) TYRN_TSA(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TYRN_TSA(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) TYRN_TSA(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TYRN_TSA(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) TYRN_TSA(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TYRN_TSA(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TYRN_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) TYRN_TSA(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TYRN_TSA(assert_capability(x))
#define RETURN_CAPABILITY(x) TYRN_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS TYRN_TSA(no_thread_safety_analysis)
