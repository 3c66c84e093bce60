// Lock rules written on declarations, so that clang's -Wthread-safety checks
// them at every call: which mutex guards a variable, which one a function
// needs held or free, and what a lock operation does. Under other compilers
// the macros expand to nothing.
#pragma once

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks ("mutex" names the kind in warnings).
#define CAPABILITY(x) THREAD_ANNOTATION(capability(x))
// On a class: an object holds a lock from its construction to its end.
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)

// On data: reading and writing it need the lock held.
#define GUARDED_BY(x) THREAD_ANNOTATION(guarded_by(x))
// On a pointer: the pointed-to data needs the lock.
#define PT_GUARDED_BY(x) THREAD_ANNOTATION(pt_guarded_by(x))

// On a function: the caller holds these locks, and still holds them after.
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: the caller does not hold these locks (the function takes
// them itself, or must not run under them).
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On a function: it takes or gives back these locks (the object itself on a
// member function without arguments).
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// On a function: it returns only if the lock is held (it stops otherwise).
#define ASSERT_CAPABILITY(x) THREAD_ANNOTATION(assert_capability(x))
// On a function: it returns a reference to this lock.
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION(lock_returned(x))

// Lock order, checked only with -Wthread-safety-beta.
#define ACQUIRED_BEFORE(...) THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// On a function whose locking the analysis cannot follow (a lock taken in
// one function and given back in another, a lock chosen at run time); say
// why beside it.
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)
