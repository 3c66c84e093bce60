// The size-class allocator behind every str buffer. When the custom
// allocator is built in, the global allocation operators go to the system
// allocator's one arena, which is trimmed when much of it lies free. Class blocks
// are carved from runs mapped from the system: 64 KiB runs of many blocks for
// the small classes, one block per run above them. Blocks are taken from the
// fuller runs first, so that the blocks that outlive a burst gather in few
// runs and the others empty. A run that has been wholly free for a while
// goes back to the system, so that resident memory follows the live data
// after a burst; a run emptied a moment ago is kept, as a busy
// server frees and takes blocks of a class all the time. Blocks larger than
// the largest class come from and go back to the system one by one.
#include <malloc.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/string/str.h"
#include "core/string/str_internal.h"
#include "runtime/sync/mutex.h"

// A span of blocks of one size class, mapped from the system as one piece.
// The header lives apart from the run, so that an unmapped run leaves nothing
// behind that a block would need.
struct block_run {
    // Every run of the class, for the dump's walk.
    block_run* previous_run;
    block_run* next_run;
    // The list the run is on: its class's dense, sparse or empty runs; none
    // while every block is in use.
    block_run* previous;
    block_run* next;
    unsigned char* base;
    cstring* free_list;
    int32_t free_count;
    int32_t size_class;
    // When the run became wholly free (allocator clock), while it is.
    int64_t empty_since;
    uint8_t list;
};

namespace {

enum : uint8_t { on_no_list, on_dense_list, on_sparse_list, on_empty_list };

struct run_list {
    block_run* first;
    block_run* last;
};

struct size_class {
    int32_t capacity;
    int32_t per_run;
    // Runs with blocks both free and in use, at least half of them in use:
    // served first, so that live blocks gather in few runs.
    run_list dense;
    // Runs with more than half their blocks free: served only when no
    // dense run has a block, so that after a burst the blocks that live on
    // fill the runs that are fullest and the nearly empty ones drain and go
    // back to the system.
    run_list sparse;
    // Wholly free runs, the most recently emptied first: taken again only
    // when no partial run has a block, released from the other end.
    run_list empty;
    block_run* runs;
    int32_t carved;
};

constexpr int32_t class_footprint(int k) { return int32_t(1) << (k + 6); }
constexpr int32_t run_bytes_target = 65536;
constexpr int32_t class_per_run(int k) { return k < 7 ? run_bytes_target / class_footprint(k) : 1; }

constexpr size_class make_class(int k) { return {class_capacity(k), class_per_run(k), {}, {}, {}, nullptr, 0}; }

constinit size_class size_class_table[size_class_count] = {
    make_class(0),  make_class(1),  make_class(2),  make_class(3),  make_class(4),  make_class(5),
    make_class(6),  make_class(7),  make_class(8),  make_class(9),  make_class(10), make_class(11),
    make_class(12), make_class(13), make_class(14), make_class(15), make_class(16), make_class(17),
    make_class(18), make_class(19), make_class(20)};

constexpr int64_t large_block_step = 32768;
// Free bytes of the system allocator above which they are given back.
constexpr size_t system_trim_threshold = size_t(4) << 20;
// The capacity field is 32-bit signed: no block may hold more than this.
constexpr int64_t max_block_bytes = (int64_t(1) << 31) - large_block_step;

#ifdef VANTREL_CUSTOM_ALLOCATOR
constexpr bool custom_allocator = true;
#else
constexpr bool custom_allocator = false;
#endif

int64_t system_clock_ms()
{
    // The coarse clock is read without a system call; a tick of a few
    // milliseconds is ample for a delay of a second.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::atomic<int64_t (*)()> allocator_clock{system_clock_ms};

// Runs wholly free over all classes: the sweep is skipped while there are none.
int32_t empty_run_count = 0;

// Run headers come from pages of their own, kept for good: a header is a
// thousandth of the smallest run.
block_run* spare_headers = nullptr;

block_run* new_run_header() REQUIRES(str_mutex)
{
    if (!spare_headers) {
        constexpr size_t page_bytes = 65536;
        void* page = mmap(nullptr, page_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) return nullptr;
        auto* headers = static_cast<block_run*>(page);
        for (size_t i = 0; i < page_bytes / sizeof(block_run); i++) {
            headers[i].next_run = spare_headers;
            spare_headers = &headers[i];
        }
    }
    block_run* header = spare_headers;
    spare_headers = header->next_run;
    return header;
}

void push_front(run_list& list, block_run* run)
{
    run->previous = nullptr;
    run->next = list.first;
    if (list.first)
        list.first->previous = run;
    else
        list.last = run;
    list.first = run;
}

void remove_from(run_list& list, block_run* run)
{
    if (run->previous)
        run->previous->next = run->next;
    else
        list.first = run->next;
    if (run->next)
        run->next->previous = run->previous;
    else
        list.last = run->previous;
    run->previous = run->next = nullptr;
}

// Takes the run off whichever list it is on.
void unlist(size_class& sc, block_run* run) REQUIRES(str_mutex)
{
    if (run->list == on_dense_list) remove_from(sc.dense, run);
    if (run->list == on_sparse_list) remove_from(sc.sparse, run);
    if (run->list == on_empty_list) {
        remove_from(sc.empty, run);
        empty_run_count--;
    }
    run->list = on_no_list;
}

size_t run_bytes(const size_class& sc)
{
    return (size_t(sc.capacity) + sizeof(cstring)) * size_t(sc.per_run);
}

// Lays the run's blocks out on its free list, the lowest address first out,
// so that a run fills from its start.
void lay_out_blocks(size_class& sc, block_run* run)
{
    const size_t footprint = size_t(sc.capacity) + sizeof(cstring);
    run->free_list = nullptr;
    for (int i = sc.per_run - 1; i >= 0; i--) {
        auto* block = reinterpret_cast<cstring*>(run->base + footprint * size_t(i));
        block->run = run;
        block->capacity = sc.capacity;
        block->flags = 0;
        block->references = 0;
        block->used = 0;
        block->next_free = run->free_list;
        run->free_list = block;
    }
    run->free_count = sc.per_run;
}

// Maps a new run for the class, wholly free and on no list.
block_run* map_run(int k) REQUIRES(str_mutex)
{
    size_class& sc = size_class_table[k];
    block_run* run = new_run_header();
    if (!run) return nullptr;
    const size_t bytes = run_bytes(sc);
    void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        run->next_run = spare_headers;
        spare_headers = run;
        return nullptr;
    }
    run->base = static_cast<unsigned char*>(base);
    run->size_class = k;
    run->list = on_no_list;
    run->previous = run->next = nullptr;
    run->empty_since = 0;
    lay_out_blocks(sc, run);
    run->previous_run = nullptr;
    run->next_run = sc.runs;
    if (sc.runs) sc.runs->previous_run = run;
    sc.runs = run;
    sc.carved += sc.per_run;
    str::allocated_size += uint32_t(sc.capacity) * uint32_t(sc.per_run);
    str::system_allocated += bytes;
    return run;
}

// Gives a wholly free run back to the system.
void unmap_run(size_class& sc, block_run* run) REQUIRES(str_mutex)
{
    unlist(sc, run);
    if (run->previous_run)
        run->previous_run->next_run = run->next_run;
    else
        sc.runs = run->next_run;
    if (run->next_run) run->next_run->previous_run = run->previous_run;
    const size_t bytes = run_bytes(sc);
    munmap(run->base, bytes);
    sc.carved -= sc.per_run;
    str::allocated_size -= uint32_t(sc.capacity) * uint32_t(sc.per_run);
    str::system_freed += bytes;
    run->next_run = spare_headers;
    spare_headers = run;
}

// Releases the runs that have been wholly free for the delay.
void release_empty_runs(int64_t now) REQUIRES(str_mutex)
{
    for (int k = 0; k < size_class_count && empty_run_count > 0; k++) {
        size_class& sc = size_class_table[k];
        while (sc.empty.last && now - sc.empty.last->empty_since >= empty_run_delay_ms) unmap_run(sc, sc.empty.last);
    }
}

// More than half of the run's blocks are free.
bool is_sparse(const size_class& sc, const block_run* run)
{
    return run->free_count * 2 > sc.per_run;
}

// Puts a run with blocks both free and in use on the list its occupancy
// calls for, when it is not on it already.
void list_partial_run(size_class& sc, block_run* run) REQUIRES(str_mutex)
{
    const uint8_t wanted = is_sparse(sc, run) ? on_sparse_list : on_dense_list;
    if (run->list == wanted) return;
    unlist(sc, run);
    push_front(wanted == on_sparse_list ? sc.sparse : sc.dense, run);
    run->list = wanted;
}

// A free block of class k from its runs, the fullest first, mapping a run
// when none has one.
cstring* take_class_block(int k) REQUIRES(str_mutex)
{
    size_class& sc = size_class_table[k];
    block_run* run = sc.dense.first;
    if (!run) run = sc.sparse.first;
    if (!run) {
        run = sc.empty.first;
        if (run)
            unlist(sc, run);
        else if (!(run = map_run(k)))
            return nullptr;
    }
    cstring* block = run->free_list;
    run->free_list = block->next_free;
    run->free_count--;
    if (run->free_count == 0)
        unlist(sc, run);
    else
        list_partial_run(sc, run);
    return block;
}

// Puts a class block back on its run's free list; a run that is wholly free
// afterwards waits on the class's empty runs.
void return_class_block(cstring* block) REQUIRES(str_mutex)
{
    block_run* run = block->run;
    size_class& sc = size_class_table[run->size_class];
    block->next_free = run->free_list;
    run->free_list = block;
    run->free_count++;
    if (run->free_count == sc.per_run) {
        unlist(sc, run);
        const int64_t now = allocator_clock.load(std::memory_order_relaxed)();
        run->empty_since = now;
        push_front(sc.empty, run);
        run->list = on_empty_list;
        empty_run_count++;
        release_empty_runs(now);
    } else {
        list_partial_run(sc, run);
    }
}

void set_block(cstring* block, int32_t capacity, str* owner)
{
    // Blocks of a class keep their capacity; the full dump reads it.
    if (block->capacity != capacity) block->capacity = capacity;
    // Atomic like every later change of these fields: the full dump reads
    // them while blocks change hands.
    std::atomic_ref<int32_t>(block->references).store(owner ? 1 : 0, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(block->used).store(0, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(block->flags).store(0, std::memory_order_relaxed);
}

cstring* obtain_large_block(int64_t count, str* owner) REQUIRES(str_mutex)
{
    int64_t capacity = (count + large_block_step - 1) / large_block_step * large_block_step;
    size_t bytes = size_t(capacity) + sizeof(cstring);
    auto* block = static_cast<cstring*>(std::malloc(bytes));
    if (!block) return nullptr;
    str::other_count++;
    str::allocated_size += uint32_t(capacity);
    str::system_allocated += bytes;
    block->run = nullptr;
    set_block(block, int32_t(capacity), owner);
    return block;
}

} // namespace

uint32_t str::allocated_size = 0;
uint64_t str::system_allocated = 0;
uint64_t str::system_freed = 0;
uint32_t str::other_count = 0;

bool custom_allocator_active()
{
    return custom_allocator;
}

void set_allocator_clock(int64_t (*clock)())
{
    allocator_clock.store(clock ? clock : system_clock_ms, std::memory_order_relaxed);
}

void visit_class_blocks(int size_class, void (*visit)(cstring* block, void* context), void* context)
{
    if (size_class < 0 || size_class >= size_class_count) return;
    const struct size_class& sc = size_class_table[size_class];
    const size_t footprint = size_t(sc.capacity) + sizeof(cstring);
    for (block_run* run = sc.runs; run; run = run->next_run)
        for (int i = 0; i < sc.per_run; i++) visit(reinterpret_cast<cstring*>(run->base + footprint * size_t(i)), context);
}

void str::release_free_memory()
{
    {
        mutex_guard guard(str_mutex);
        if (empty_run_count > 0) release_empty_runs(allocator_clock.load(std::memory_order_relaxed)());
    }
    // The system allocator keeps what the containers freed until asked;
    // asked only when enough lies free, as the walk holds its lock.
    if (mallinfo2().fordblks >= system_trim_threshold) malloc_trim(0);
}

int str::find_bin(int64_t count)
{
    return class_of(count);
}

int str::get_bin_size(int size_class)
{
    if (size_class < 0) size_class = 0;
    if (size_class >= size_class_count) size_class = size_class_count - 1;
    return size_class_table[size_class].capacity;
}

cstring* str::get_cstring_static(int64_t count, str* owner)
{
    str_mutex.must_own();
    if (count < 0) count = 0;
    if (count > max_block_bytes) return nullptr;
    int k = find_bin(count);
    if (k == size_class_count) return obtain_large_block(count, owner);
    size_class& sc = size_class_table[k];
    cstring* block;
    if (custom_allocator) {
        block = take_class_block(k);
        if (!block) return nullptr;
    } else {
        // Without the custom allocator every block is its own system
        // allocation, so that sanitizers and valgrind see each one.
        block = static_cast<cstring*>(std::malloc(size_t(sc.capacity) + sizeof(cstring)));
        if (!block) return nullptr;
        block->run = nullptr;
        // Counted as a carved block would be, so the memory figures mean
        // the same with the allocator on or off.
        allocated_size += uint32_t(sc.capacity);
        system_allocated += size_t(sc.capacity) + sizeof(cstring);
    }
    set_block(block, sc.capacity, owner);
    return block;
}

void str::release_cstring(cstring* block)
{
    str_mutex.must_own();
    int k = find_bin(block->capacity);
    if (k == size_class_count) {
        system_freed += uint64_t(block->capacity) + sizeof(cstring);
        other_count--;
        std::free(block);
        return;
    }
    if (!custom_allocator) {
        system_freed += uint64_t(block->capacity) + sizeof(cstring);
        std::free(block);
        return;
    }
    return_class_block(block);
}

namespace {

// Blocks of the small classes, for str values and raw blocks alike, are
// kept per thread: a thread takes and gives back blocks without
// the process-wide mutex, and meets the other threads on it only to move a batch between its
// cache and the shared free list when the cache runs empty or over its limit.
constexpr int cached_classes = 7;  // classes 0 to 6: blocks up to 4 KiB
constexpr int32_t cache_limit = 64;
constexpr int32_t cache_batch = 32;

// Trivially destructible, so that it stays usable while the thread ends:
// objects destroyed after the flush still give their blocks back, through
// the shared list.
struct thread_cache {
    cstring* blocks[cached_classes];
    int32_t count[cached_classes];
    bool flushed;
};
thread_local thread_cache cache{};

void give_back(thread_cache& c, int k, int32_t keep)
{
    mutex_guard guard(str_mutex);
    while (c.count[k] > keep) {
        cstring* block = c.blocks[k];
        c.blocks[k] = block->next_free;
        c.count[k]--;
        return_class_block(block);
    }
}

// Empties the thread's cache into the shared lists when the thread ends.
struct cache_flusher {
    ~cache_flusher()
    {
        cache.flushed = true;
        for (int k = 0; k < cached_classes; k++)
            if (cache.count[k] > 0) give_back(cache, k, 0);
    }
};
thread_local cache_flusher flusher;

// Fills an empty cache of class k with up to a batch from the shared list,
// mapping a run when none has a free block. False when the system gives no memory.
bool refill(thread_cache& c, int k)
{
    // The first use on a thread registers the flush at its end.
    static_cast<void>(&flusher);
    {
        mutex_guard guard(str_mutex);
        while (c.count[k] < cache_batch) {
            cstring* block = take_class_block(k);
            if (!block) break;
            block->next_free = c.blocks[k];
            c.blocks[k] = block;
            c.count[k]++;
        }
    }
    return c.count[k] > 0;
}

cstring* take_cached(int k, str* owner)
{
    thread_cache& c = cache;
    if (c.flushed) return nullptr;
    if (!c.blocks[k] && !refill(c, k)) return nullptr;
    cstring* block = c.blocks[k];
    c.blocks[k] = block->next_free;
    c.count[k]--;
    set_block(block, size_class_table[k].capacity, owner);
    return block;
}

bool put_cached(cstring* block, int k)
{
    thread_cache& c = cache;
    if (c.flushed) return false;
    static_cast<void>(&flusher);
    block->next_free = c.blocks[k];
    c.blocks[k] = block;
    c.count[k]++;
    if (c.count[k] > cache_limit) give_back(c, k, cache_limit - cache_batch);
    return true;
}

}  // namespace

cstring* take_block(int64_t count, str* owner)
{
    if (custom_allocator && count >= 0 && count <= class_capacity(cached_classes - 1)) {
        cstring* block = take_cached(class_of(count), owner);
        if (block) return block;
    }
    mutex_guard guard(str_mutex);
    return str::get_cstring_static(count, owner);
}

void give_block(cstring* block)
{
    if (custom_allocator && block->capacity <= class_capacity(cached_classes - 1) &&
        put_cached(block, class_of(block->capacity)))
        return;
    mutex_guard guard(str_mutex);
    str::release_cstring(block);
}

void* str::malloc(int64_t count)
{
    cstring* block = take_block(count, nullptr);
    if (!block) return nullptr;
    std::atomic_ref<uint32_t>(block->flags).store(cstring_exposed | cstring_raw, std::memory_order_relaxed);
    return block->data();
}

void str::free(void* data)
{
    if (!data) return;
    give_block(reinterpret_cast<cstring*>(data) - 1);
}

int str::get_allocated_size()
{
    return int(allocated_size);
}

void str::get_buffer_count(int size_class, int& size, int& count)
{
    if (size_class < 0) size_class = 0;
    if (size_class >= size_class_count) size_class = size_class_count - 1;
    mutex_guard guard(str_mutex);
    size = size_class_table[size_class].capacity + 96;
    count = size_class_table[size_class].carved;
}

void str::get_other_count(int& count)
{
    mutex_guard guard(str_mutex);
    count = int(other_count);
}

#ifdef VANTREL_CUSTOM_ALLOCATOR
namespace {
// One arena for all threads: the containers' nodes, the large blocks and
// what the C library asks for share it, so that freed space in it serves
// every thread and can be trimmed in one place; its per-thread caches keep
// the small allocations off its lock.
const bool system_allocator_tuned = [] {
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TOP_PAD, 1 << 20);
    return true;
}();
}  // namespace

// The allocation operators serve the standard containers, whose nodes are
// small and live as long as their owners: from the system allocator they
// carry a 16-byte header in place of a block's 32 and need no power of two,
// and their freed space goes back to the system in pieces (malloc_trim),
// not only when a whole run empties. Sizes above the largest block are
// refused, as for str buffers.
void* operator new(size_t size)
{
    void* data = size > size_t(max_block_bytes) ? nullptr : std::malloc(size ? size : 1);
    if (!data) throw std::bad_alloc();
    return data;
}

void* operator new[](size_t size)
{
    return operator new(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return size > size_t(max_block_bytes) ? nullptr : std::malloc(size ? size : 1);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return size > size_t(max_block_bytes) ? nullptr : std::malloc(size ? size : 1);
}

void operator delete(void* data) noexcept { std::free(data); }
void operator delete[](void* data) noexcept { std::free(data); }
void operator delete(void* data, size_t) noexcept { std::free(data); }
void operator delete[](void* data, size_t) noexcept { std::free(data); }
void operator delete(void* data, const std::nothrow_t&) noexcept { std::free(data); }
void operator delete[](void* data, const std::nothrow_t&) noexcept { std::free(data); }
#endif
