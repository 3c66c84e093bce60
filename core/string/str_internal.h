// The buffer block behind str values, shared by the string and allocator
// units only.
#pragma once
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

// Tag of the calling thread, compared with cstring::thread.
const void* current_thread_tag();

// False in sanitizer builds, where every block is a separate system allocation.
bool custom_allocator_active();
