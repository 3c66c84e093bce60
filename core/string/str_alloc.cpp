// The size-class allocator behind every str buffer and, when the custom
// allocator is built in, behind the global allocation operators. Class blocks
// are carved from slabs and never returned to the system; only blocks larger
// than the largest class come from and go back to the system one by one.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/string/str.h"
#include "core/string/str_internal.h"
#include "runtime/sync/mutex.h"

namespace {

struct size_class {
    int32_t capacity;
    int32_t per_slab;
    cstring* free_list;
    cstring* chain;
    int32_t carved;
};

constexpr int32_t class_footprint(int k) { return int32_t(1) << (k + 6); }
constexpr int32_t class_per_slab(int k) { return k < 7 ? 8192 / class_footprint(k) : 1; }

constexpr size_class make_class(int k) { return {class_capacity(k), class_per_slab(k), nullptr, nullptr, 0}; }

constinit size_class size_class_table[size_class_count] = {
    make_class(0),  make_class(1),  make_class(2),  make_class(3),  make_class(4),  make_class(5),
    make_class(6),  make_class(7),  make_class(8),  make_class(9),  make_class(10), make_class(11),
    make_class(12), make_class(13), make_class(14), make_class(15), make_class(16), make_class(17),
    make_class(18), make_class(19), make_class(20)};

constexpr int64_t large_block_step = 32768;
// The capacity field is 32-bit signed: no block may hold more than this.
constexpr int64_t max_block_bytes = (int64_t(1) << 31) - large_block_step;

#ifdef VANTREL_CUSTOM_ALLOCATOR
constexpr bool custom_allocator = true;
#else
constexpr bool custom_allocator = false;
#endif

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
    block->chain = nullptr;
    set_block(block, int32_t(capacity), owner);
    return block;
}

bool carve_slab(size_class& sc) REQUIRES(str_mutex)
{
    size_t footprint = size_t(sc.capacity) + sizeof(cstring);
    size_t bytes = footprint * size_t(sc.per_slab);
    auto* slab = static_cast<unsigned char*>(std::malloc(bytes));
    if (!slab) return false;
    sc.carved += sc.per_slab;
    str::allocated_size += uint32_t(sc.capacity) * uint32_t(sc.per_slab);
    str::system_allocated += bytes;
    // Pushed in address order, so the block at the highest address goes out first.
    for (int i = 0; i < sc.per_slab; i++) {
        auto* block = reinterpret_cast<cstring*>(slab + footprint * size_t(i));
        block->capacity = sc.capacity;
        block->flags = 0;
        block->references = 0;
        block->used = 0;
        block->chain = sc.chain;
        sc.chain = block;
        block->next_free = sc.free_list;
        sc.free_list = block;
    }
    return true;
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

cstring* size_class_chain(int size_class)
{
    if (size_class < 0 || size_class >= size_class_count) return nullptr;
    return size_class_table[size_class].chain;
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
        if (!sc.free_list && !carve_slab(sc)) return nullptr;
        block = sc.free_list;
        sc.free_list = block->next_free;
    } else {
        // Without the custom allocator every block is its own system
        // allocation, so that sanitizers and valgrind see each one.
        block = static_cast<cstring*>(std::malloc(size_t(sc.capacity) + sizeof(cstring)));
        if (!block) return nullptr;
        block->chain = nullptr;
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
    size_class& sc = size_class_table[k];
    block->next_free = sc.free_list;
    sc.free_list = block;
}

namespace {

// Blocks of the small classes, for str values and the allocation operators
// alike, are kept per thread: a thread takes and gives back blocks without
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
    size_class& sc = size_class_table[k];
    mutex_guard guard(str_mutex);
    while (c.count[k] > keep) {
        cstring* block = c.blocks[k];
        c.blocks[k] = block->next_free;
        c.count[k]--;
        block->next_free = sc.free_list;
        sc.free_list = block;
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
// carving a slab when it is empty. False when the system gives no memory.
bool refill(thread_cache& c, int k)
{
    size_class& sc = size_class_table[k];
    // The first use on a thread registers the flush at its end.
    static_cast<void>(&flusher);
    {
        mutex_guard guard(str_mutex);
        while (c.count[k] < cache_batch) {
            if (!sc.free_list && !carve_slab(sc)) break;
            cstring* block = sc.free_list;
            sc.free_list = block->next_free;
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
// Every slab and large block is asked of the system allocator under
// str_mutex, so one arena serves all threads without contention. Growing it
// a megabyte at a time spares a system call for nearly every slab while
// memory grows, as it does when a burst of transactions arrives.
const bool system_allocator_tuned = [] {
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TOP_PAD, 1 << 20);
    return true;
}();
}  // namespace

// A size that does not fit a block is refused outright: handing out a
// smaller block than asked for would let the caller write past it.
void* operator new(size_t size)
{
    void* data = size > size_t(max_block_bytes) ? nullptr : str::malloc(int64_t(size));
    if (!data) throw std::bad_alloc();
    return data;
}

void* operator new[](size_t size)
{
    return operator new(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return size > size_t(max_block_bytes) ? nullptr : str::malloc(int64_t(size));
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return size > size_t(max_block_bytes) ? nullptr : str::malloc(int64_t(size));
}

void operator delete(void* data) noexcept { str::free(data); }
void operator delete[](void* data) noexcept { str::free(data); }
void operator delete(void* data, size_t) noexcept { str::free(data); }
void operator delete[](void* data, size_t) noexcept { str::free(data); }
void operator delete(void* data, const std::nothrow_t&) noexcept { str::free(data); }
void operator delete[](void* data, const std::nothrow_t&) noexcept { str::free(data); }
#endif
