// Shared by the server tests: a fresh working folder per test (the settings
// file and the table folders are named relative to it), file helpers, and a
// monotonic clock the test moves by hand with the control timers it drives.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/timer/timeout.h"
#include "tests/support/str_test_util.h"
#include "tests/support/working_folder.h"

inline std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline int file_mode(const std::filesystem::path& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return -1;
    return int(info.st_mode & 07777);
}

// The monotonic clock a test installs as rtimestamp_source: fake_now_ns
// nanoseconds past the zero point, moved on by the test.
inline int64_t fake_now_ns = 0;
inline rtimestamp fake_clock()
{
    rtimestamp now;
    now += fake_now_ns;
    return now;
}

// Runs every entry of the control timer queue that is due by the clock.
inline void run_due_timers()
{
    for (;;) {
        int id = 0;
        rtimestamp now;
        if (http_thread_queue.delay(now, id, false) != 0) return;
        http_thread_queue.next();
    }
}
