// System-call helpers of the file writers of this folder (file_helpers,
// batched_writes): both retry what a signal interrupted and write in bounded
// pieces. Not for use outside core/string.
#pragma once
#include <sys/types.h>

#include <cstdint>

// open(2) with O_CLOEXEC, retried on EINTR; -1 on failure.
int open_retrying(const char* path, int flags, mode_t mode);
// Writes all n bytes in pieces of at most 256 kB; false on the first write
// that makes no progress.
bool write_all(int fd, const unsigned char* bytes, int64_t n);
