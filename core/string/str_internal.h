// The buffer block behind str values, shared by the string and allocator
// units only.
#pragma once
#include <bit>
#include <cstdint>

class str;

struct cstring {
    cstring* chain;           // next block carved for the same size class
    union {
        cstring* next_free;   // while free: next block on the free list
        const void* thread;   // while in use: tag of the thread that obtained it
    };
    str* owner;               // one member of the ring using the block
    int32_t capacity;         // data bytes
    uint32_t flags;

    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};
static_assert(sizeof(cstring) == 32, "a block with its header must fill its power of two");

// A raw pointer into the data was handed out: the block must not move.
constexpr uint32_t cstring_exposed = 1;
// A thread other than the one that obtained the block joined or left its ring:
// the block is never compacted, since other threads may be reading it.
constexpr uint32_t cstring_cross_thread = 2;
// Handed out to the allocation operators, never part of a ring.
constexpr uint32_t cstring_raw = 4;

constexpr int size_class_count = 21;

// Data bytes of a block of class k: the block with its header fills 2^(k+6).
constexpr int32_t class_capacity(int k)
{
    return (int32_t(1) << (k + 6)) - int32_t(sizeof(cstring));
}

// The first class whose blocks hold count bytes; size_class_count for a large block.
inline int class_of(int64_t count)
{
    if (count <= class_capacity(0)) return 0;
    if (count > class_capacity(size_class_count - 1)) return size_class_count;
    return int(std::bit_width(uint64_t(count) + sizeof(cstring) - 1)) - 6;
}

// Tag of the calling thread, compared with cstring::thread.
inline const void* current_thread_tag()
{
    static thread_local char tag;
    return &tag;
}

// False in sanitizer builds, where every block is a separate system allocation.
bool custom_allocator_active();

// The most recently carved block of a size class; every block ever carved for
// it follows through cstring::chain. The caller holds str_mutex.
cstring* size_class_chain(int size_class);
