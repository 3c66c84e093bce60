// The allocator describing itself: the one-line memory report, and the two
// dumps an administrator can ask for (the report alone, or the report plus
// every buffer in use), written under "dump" in the working directory.
// Dumps hold whatever the buffers hold (passwords, keys, call data): the
// folder is made 0700 and every file in it 0600, and nothing writes a dump
// unless asked to.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/string/file_helpers.h"
#include "core/string/str.h"
#include "core/string/str_internal.h"
#include "runtime/sync/mutex.h"

namespace {

const char dump_folder[] = "dump";

void make_dump_folder()
{
    // An existing folder is left as it is; the files inside are 0600 anyway.
    mkdir(dump_folder, 0700);
}

// An existing file keeps its mode when write_whole_file replaces it, so the
// target is made (or narrowed to) 0600 first: the new content is never
// readable by others, not even in the temporary file.
bool write_private_file(const str& content, const char* path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600);
        close(fd);
    }
    return write_whole_file(content, str(path));
}

bool write_all(int fd, const unsigned char* bytes, int64_t n)
{
    while (n > 0) {
        ssize_t written = write(fd, bytes, size_t(n));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        n -= written;
    }
    return true;
}

// One file for a block that str values share.
void dump_block(cstring* block, void*)
{
    // Values on other threads may come and go meanwhile: the names show the
    // moment the walk passed the block.
    const int members = block_references(block);
    if (members == 0 || (std::atomic_ref<uint32_t>(block->flags).load(std::memory_order_relaxed) & cstring_raw))
        return;
    const int lowest = 0;
    const int highest = std::atomic_ref<int32_t>(block->used).load(std::memory_order_relaxed);
    char path[128];
    snprintf(path, sizeof path, "%s/s%p-%02d-%03d-%03d.bin", dump_folder, static_cast<void*>(block), members, lowest,
             highest);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    fchmod(fd, 0600);
    write_all(fd, block->data(), block->capacity);
    close(fd);
}

} // namespace

uint32_t str::quick_dump_number = 1;

str str::get_meminfo()
{
    str_mutex.must_own();
    int capacity[size_class_count];
    int carved[size_class_count];
    // 64-bit: the largest class alone passes 4 GB after 64 blocks.
    uint64_t total = 0;
    for (int k = 0; k < size_class_count; k++) {
        int size;
        get_buffer_count(k, size, carved[k]);
        capacity[k] = get_bin_size(k);
        total += uint64_t(capacity[k]) * uint64_t(carved[k]);
    }
    char text[1024];
    int n = snprintf(text, sizeof text, "%llu:", static_cast<unsigned long long>(total));
    for (int k = 0; k < size_class_count; k++) {
        n += snprintf(text + n, sizeof text - size_t(n), " %d/%d", capacity[k], carved[k]);
    }
    n += snprintf(text + n, sizeof text - size_t(n), " %u", other_count);
    return str(text, n);
}

void str::dump_everything()
{
    str_mutex.must_not_own();
    make_dump_folder();
    str report;
    {
        mutex_guard guard(str_mutex);
        report = get_meminfo();
        // Nothing below allocates: the walk must see the runs as they stand.
        for (int k = 0; k < size_class_count; k++) visit_class_blocks(k, dump_block, nullptr);
    }
    // Written after the lock is given back, so that its fsync stalls no
    // other thread's allocations.
    write_private_file(report, "dump/info.txt");
}

void str::quick_dump()
{
    str_mutex.must_not_own();
    str report;
    uint32_t number = 0;
    {
        mutex_guard guard(str_mutex);
        report = get_meminfo();
        number = quick_dump_number++;
    }
    make_dump_folder();
    char path[64];
    snprintf(path, sizeof path, "%s/quickinfo_%u.txt", dump_folder, number);
    write_private_file(report, path);
}
