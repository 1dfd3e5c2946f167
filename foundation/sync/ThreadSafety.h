// Annotations that let clang's -Wthread-safety check the locking at compile time: a
// member says which lock guards it, a helper says which lock it expects its caller to
// hold. Other compilers see nothing.
//
//   CCriticalSection m_cs;
//   CPtrList m_entries KLV_GUARDED_BY(m_cs);        // read and written only under m_cs
//   CEntry *FindLocked(const char *key) KLV_REQUIRES(m_cs);  // caller holds m_cs
//
// "Caller holds the lock" is always said with KLV_REQUIRES (and KLV_REQUIRES_SHARED for
// the read side of a read-mostly lock), and such helpers end their name in "Locked".
#pragma once

#if defined(__clang__)
#define KLV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KLV_THREAD_ANNOTATION(x)
#endif

#define KLV_CAPABILITY(name) KLV_THREAD_ANNOTATION(capability(name))
#define KLV_SCOPED_CAPABILITY KLV_THREAD_ANNOTATION(scoped_lockable)
#define KLV_GUARDED_BY(lock) KLV_THREAD_ANNOTATION(guarded_by(lock))
#define KLV_PT_GUARDED_BY(lock) KLV_THREAD_ANNOTATION(pt_guarded_by(lock))
#define KLV_ACQUIRED_BEFORE(...) KLV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define KLV_ACQUIRED_AFTER(...) KLV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define KLV_REQUIRES(...) KLV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KLV_REQUIRES_SHARED(...) KLV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define KLV_ACQUIRE(...) KLV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KLV_ACQUIRE_SHARED(...) KLV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define KLV_RELEASE(...) KLV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KLV_TRY_ACQUIRE(...) KLV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define KLV_RELEASE_SHARED(...) KLV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define KLV_RELEASE_GENERIC(...) KLV_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define KLV_EXCLUDES(...) KLV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KLV_RETURN_CAPABILITY(x) KLV_THREAD_ANNOTATION(lock_returned(x))
#define KLV_NO_THREAD_SAFETY_ANALYSIS KLV_THREAD_ANNOTATION(no_thread_safety_analysis)
