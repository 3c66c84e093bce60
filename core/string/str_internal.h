// The buffer block behind str values, shared by the string and allocator
// units only.
#pragma once
#include <atomic>
#include <bit>
#include <cstdint>

#include "core/string/str.h"

struct block_run;

struct cstring {
    // The run the block was carved in; null for a block of its own (a large
    // block, or any block when the custom allocator is off).
    block_run* run;
    cstring* next_free;       // while free: next block on the free list
    // Values that share the block; the last one to leave gives it back. 0
    // while the block is free and for raw blocks. Changed only atomically.
    int32_t references;
    // The end of the bytes written so far, for the full dump's file names.
    int32_t used;
    int32_t capacity;         // data bytes
    uint32_t flags;

    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};
static_assert(sizeof(cstring) == 32, "a block with its header must fill its power of two");
static_assert(sizeof(cstring) == str_block_header_bytes, "str's inline readers find the bytes after the header");

// A raw pointer into the data was handed out: a copy of a narrow part keeps
// sharing the block instead of taking the bytes into a block of its own, so
// that the pointer stays valid as long as any value shares the block.
constexpr uint32_t cstring_exposed = 1;
// Handed out to the allocation operators, never shared by str values.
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

inline int32_t block_references(const cstring* block)
{
    return std::atomic_ref<int32_t>(const_cast<cstring*>(block)->references).load(std::memory_order_acquire);
}

// What the string's friend units (and its tests) read of a value: which
// block it uses, where in it, and how many values share the block (0 for
// none).
struct str_internal {
    static const cstring* block(const str& value) { return value.buffer; }
    static int begin(const str& value) { return value.begin; }
    static int32_t references(const str& value) { return value.buffer ? block_references(value.buffer) : 0; }
};

// False in sanitizer builds, where every block is a separate system allocation.
bool custom_allocator_active();

// A block for a str value (one reference) or, with owner null, a raw block;
// small classes come from the calling thread's cache without str_mutex. Null
// when the system gives no memory.
cstring* take_block(int64_t count, str* owner);
// Gives a block back: to the thread's cache when it has room, else to the
// shared lists under str_mutex.
void give_block(cstring* block);

// Calls visit for every block carved for the size class, free or in use, in
// the runs the class holds now.
void visit_class_blocks(int size_class, void (*visit)(cstring* block, void* context), void* context)
    REQUIRES(str_mutex);

// The clock that times how long a run has been wholly free, in milliseconds
// (monotonic); tests put their own in its place. Null restores the system's.
void set_allocator_clock(int64_t (*clock)());
// How long a run stays wholly free before its memory goes back to the system.
constexpr int64_t empty_run_delay_ms = 1000;
