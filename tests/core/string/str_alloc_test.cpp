// Size classes, runs of class blocks and their return to the system, large
// blocks and the counters of the string allocator.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/string/str.h"
#include "core/string/str_internal.h"
#include "runtime/sync/mutex.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(str_alloc, size_classes)
{
    struct {
        int64_t bytes;
        int size_class;
    } cases[] = {{0, 0}, {32, 0}, {33, 1}, {96, 1}, {1000, 5}, {67108832, 20}, {67108833, 21}};
    for (auto& c : cases) EXPECT_EQ(str::find_bin(c.bytes), c.size_class) << c.bytes;
    EXPECT_EQ(str::get_bin_size(0), 32);
    EXPECT_EQ(str::get_bin_size(5), 2016);
    EXPECT_EQ(str::get_bin_size(20), 67108832);
    int size = 0, count = 0;
    str::get_buffer_count(-3, size, count);
    EXPECT_EQ(size, 128);
    str::get_buffer_count(25, size, count);
    EXPECT_EQ(size, 67108928);
}

TEST(str_alloc, large_block_round_trip)
{
    int before = 0;
    str::get_other_count(before);
    uint64_t freed = str::system_freed;
    void* data = str::malloc(67108833);
    ASSERT_NE(data, nullptr);
    const cstring* block = static_cast<const cstring*>(data) - 1;
    EXPECT_EQ(block->capacity, 67108864);
    EXPECT_EQ(block->flags, cstring_exposed | cstring_raw);
    int during = 0;
    str::get_other_count(during);
    EXPECT_EQ(during, before + 1);
    str::free(data);
    int after = 0;
    str::get_other_count(after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(str::system_freed - freed, 67108864u + sizeof(cstring));
}

TEST(str_alloc, requests_beyond_a_block_are_refused)
{
    EXPECT_EQ(str::malloc(int64_t(1) << 31), nullptr);
    EXPECT_EQ(str::malloc(int64_t(1) << 40), nullptr);
    if (!custom_allocator_active()) return;
    // The allocation operators refuse too instead of returning a smaller block.
    volatile size_t huge = (size_t(1) << 32) + 16;
    EXPECT_THROW(::operator delete(::operator new(huge)), std::bad_alloc);
    EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
}

TEST(str_alloc, runs_are_carved_per_class)
{
    if (!custom_allocator_active()) GTEST_SKIP() << "every block is its own allocation in sanitizer builds";
    // Class 7 holds one block per run. Blocks freed earlier in this process
    // may wait on its free list: take them until a request has to carve.
    void* held[256];
    int taken = 0, size = 0, carved_before = 0, carved_after = 0;
    str::get_buffer_count(7, size, carved_before);
    uint32_t allocated = 0;
    uint64_t system = 0;
    do {
        ASSERT_LT(taken, 256);
        allocated = str::allocated_size;
        system = str::system_allocated;
        held[taken++] = str::malloc(8000);
        str::get_buffer_count(7, size, carved_after);
    } while (carved_after == carved_before);
    EXPECT_EQ(carved_after - carved_before, 1);
    EXPECT_EQ(str::allocated_size - allocated, 8160u);
    EXPECT_EQ(str::system_allocated - system, 8192u);
    // A freed class block waits on its free list and is handed out again,
    // without carving and without returning memory to the system.
    void* last = held[--taken];
    str::free(last);
    uint64_t freed = str::system_freed;
    void* again = str::malloc(8100);
    EXPECT_EQ(again, last);
    EXPECT_EQ(str::system_freed, freed);
    str::get_buffer_count(7, size, carved_before);
    EXPECT_EQ(carved_before, carved_after);
    str::free(again);
    while (taken > 0) str::free(held[--taken]);
}

// After a burst, the blocks that live on fill the runs that are fullest: a run
// left with one block in use is not served while a fuller run has room, so
// it can drain and go back to the system.
TEST(str_alloc, nearly_empty_runs_are_served_last)
{
    if (!custom_allocator_active()) GTEST_SKIP() << "every block is its own allocation in sanitizer builds";
    // Class 5 (up to 2016 bytes), 32 blocks a run, taken past the threads'
    // caches so that every block leaves and returns to its run at once.
    constexpr int per_run = 32;
    constexpr int taken = 4 * per_run;
    cstring* blocks[taken];
    mutex_guard guard(str_mutex);
    for (cstring*& block : blocks) {
        block = str::get_cstring_static(2000, nullptr);
        ASSERT_NE(block, nullptr);
    }
    // Two runs whose every block this test holds.
    std::vector<block_run*> whole;
    for (cstring* block : blocks) {
        int held = 0;
        for (cstring* other : blocks) held += other->run == block->run;
        if (held == per_run && std::find(whole.begin(), whole.end(), block->run) == whole.end())
            whole.push_back(block->run);
    }
    ASSERT_GE(whole.size(), 2u);
    block_run* fuller = whole[0];
    block_run* emptier = whole[1];
    // The fuller run gets two blocks back first, the emptier all but one
    // after it: the run that had room most recently is the emptier one.
    auto give_back = [&](block_run* run, int count) {
        for (cstring*& block : blocks)
            if (count > 0 && block && block->run == run) {
                str::release_cstring(block);
                block = nullptr;
                count--;
            }
    };
    give_back(fuller, 2);
    give_back(emptier, per_run - 1);
    cstring* again[2];
    for (cstring*& block : again) {
        block = str::get_cstring_static(2000, nullptr);
        ASSERT_NE(block, nullptr);
        EXPECT_NE(block->run, emptier);
    }
    for (cstring* block : again) str::release_cstring(block);
    for (cstring* block : blocks)
        if (block) str::release_cstring(block);
}

// Small blocks pass through a cache per thread. A block freed on another
// thread serves that thread next; a thread that ends gives its cache back,
// so threads that come and go do not make the process carve ever more.
TEST(str_alloc, small_blocks_are_cached_per_thread_and_given_back_when_it_ends)
{
    if (!custom_allocator_active()) GTEST_SKIP() << "every block is its own allocation in sanitizer builds";
    const bool was_single = single_threaded;
    single_threaded = false;

    void* made_here = str::malloc(40);
    void* reused = nullptr;
    std::thread other([&] {
        str::free(made_here);
        reused = str::malloc(40);
        str::free(reused);
    });
    other.join();
    EXPECT_EQ(reused, made_here);

    // Class 1 (48 to 96 bytes): each thread takes a batch into its cache.
    int size = 0, carved_before = 0, carved_after = 0;
    auto churn = [] {
        void* held[40];
        for (int round = 0; round < 20; round++) {
            for (void*& p : held) p = str::malloc(80);
            for (void* p : held) str::free(p);
        }
    };
    std::thread warm(churn);
    warm.join();
    str::get_buffer_count(1, size, carved_before);
    for (int i = 0; i < 40; i++) {
        std::thread worker(churn);
        worker.join();
    }
    str::get_buffer_count(1, size, carved_after);
    // Kept caches would need 40 threads times a batch and more.
    EXPECT_LT(carved_after - carved_before, 256) << carved_before << " -> " << carved_after;
    single_threaded = was_single;
}

std::atomic<int64_t> test_now{1000000};
int64_t test_clock()
{
    return test_now.load();
}

long resident_pages()
{
    long size = 0, resident = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm) return -1;
    if (fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = -1;
    fclose(statm);
    return resident;
}

int carved_blocks(int size_class)
{
    int size = 0, count = 0;
    str::get_buffer_count(size_class, size, count);
    return count;
}

// A burst of small blocks, all freed: their runs stay while they have been
// free for less than the delay (a busy server takes them again at once),
// and go back to the system after it, so resident memory falls with them.
TEST(str_alloc, wholly_free_runs_go_back_to_the_system_after_the_delay)
{
    if (!custom_allocator_active()) GTEST_SKIP() << "every block is its own allocation in sanitizer builds";
    set_allocator_clock(test_clock);
    // Class 2 (up to 224 bytes), 256 blocks a run: 64 MiB in blocks, on a
    // thread of its own, whose cache goes back to the runs when it ends.
    constexpr int blocks = 256 * 1024;
    const int carved_before = carved_blocks(2);
    const long resident_before = resident_pages();
    std::thread burst([] {
        std::vector<void*> held;
        held.reserve(blocks);
        for (int i = 0; i < blocks; i++) {
            void* p = str::malloc(200);
            ASSERT_NE(p, nullptr);
            memset(p, 0x5a, 200);
            held.push_back(p);
        }
        for (void* p : held) str::free(p);
    });
    burst.join();
    const long page_kb = sysconf(_SC_PAGESIZE) / 1024;
    const int carved_after_burst = carved_blocks(2);
    const long resident_after_burst = resident_pages();
    // Free blocks that earlier tests left in partial runs serve its start.
    EXPECT_GE(carved_after_burst - carved_before, blocks - 4096);
    EXPECT_GT((resident_after_burst - resident_before) * page_kb, 60 * 1024);

    // Just short of the delay: nothing goes.
    test_now += empty_run_delay_ms - 1;
    const uint64_t freed_before = str::system_freed;
    str::release_free_memory();
    EXPECT_EQ(carved_blocks(2), carved_after_burst);
    EXPECT_EQ(str::system_freed, freed_before);

    test_now += 1;
    const uint32_t allocated_before_release = str::allocated_size;
    int carved_before_release[21];
    for (int k = 0; k < 21; k++) carved_before_release[k] = carved_blocks(k);
    str::release_free_memory();
    const int carved_released = carved_blocks(2);
    const long resident_released = resident_pages();
    // Runs the burst filled alone are gone; a run that other blocks of this
    // process share may stay, at either end of the burst.
    EXPECT_LE(carved_released - carved_before, 512) << carved_before << " " << carved_released;
    EXPECT_GE(str::system_freed - freed_before, uint64_t(blocks - 512) * 256);
    EXPECT_GT((resident_after_burst - resident_released) * page_kb, 60 * 1024);
    // The report's figures follow the runs the allocator holds (the list of
    // pointers went back with its run of a larger class).
    uint64_t class_bytes_released = 0;
    for (int k = 0; k < 21; k++)
        class_bytes_released += uint64_t(carved_before_release[k] - carved_blocks(k)) * uint64_t(str::get_bin_size(k));
    EXPECT_EQ(uint64_t(allocated_before_release - str::allocated_size), class_bytes_released);

    // Memory taken again after the release comes from new runs.
    void* again = str::malloc(200);
    ASSERT_NE(again, nullptr);
    memset(again, 1, 200);
    str::free(again);
    set_allocator_clock(nullptr);
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
