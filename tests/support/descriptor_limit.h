// Raises the test process's open-descriptor limit for tests that hold many
// sockets at once (or need descriptors above 1024).
#pragma once
#include <sys/resource.h>

// True when at least `wanted` descriptors may be open. Root may raise the
// hard ceiling too; anyone else gets at most the hard limit.
inline bool raise_descriptor_limit(rlim_t wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= wanted) return true;
    if (limit.rlim_max < wanted) limit.rlim_max = wanted;
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}
