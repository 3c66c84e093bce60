// Shared by the table tests: a fresh working folder per test (tables name
// their folders relative to it), settings and failover reset, a fixed IV
// source, captured log lines, and file and byte helpers.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/string/str.h"
#include "core/text/encoding.h"
#include "core/text/random.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/settings/failover_state.h"
#include "runtime/sync/mutex.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_printing.h"
#include "tests/support/str_test_util.h"

inline str bytes_of(const std::string& text)
{
    return str(text.data(), int(text.size()));
}

inline str unhex_str(const char* text)
{
    return hex_decode(str(text));
}

inline std::string hex_of(const str& value)
{
    return text_of(hex_encode(value, false));
}

// Every IV drawn is a0 a1 ... af, so enciphered values are reproducible.
inline void fixed_iv_source(void* buffer, int n)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    for (int i = 0; i < n; i++) out[i] = static_cast<unsigned char>(0xa0 + i % 16);
}

// Setting random holding the bytes 00 01 ... 0f.
constexpr const char* test_random_setting = "AAECAwQFBgcICQoLDA0ODw==";

class table_folder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Memory-backed when the system has it: every row write syncs.
        std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/vantrel-db-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        previous_folder = here;
        ASSERT_EQ(chdir(folder.c_str()), 0);
        set_failover_state(false, false);
        set_registry_value(setting::random, str());
        set_registry_value(setting::column_key, str());
        table::forget_key();
        random_source = system_random;
        logging_active = true;
        set_log_level(log_category::GENERAL, str("9"));
        set_log_length(-1);
        clear_log();
    }

    void TearDown() override
    {
        logging_active = false;
        random_source = system_random;
        table::forget_key();
        set_registry_value(setting::random, str());
        set_registry_value(setting::column_key, str());
        set_failover_state(false, false);
        ASSERT_EQ(chdir(previous_folder.c_str()), 0);
        std::filesystem::remove_all(folder);
    }

    static std::string file(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static bool present(const std::string& path)
    {
        return std::filesystem::exists(path);
    }

    static void put(const std::string& path, const std::string& content)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary);
        out << content;
    }

    // Names of the entries of a table's folder, sorted.
    static std::set<std::string> entries(const std::string& path)
    {
        std::set<std::string> names;
        if (!std::filesystem::exists(path)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            names.insert(entry.path().filename().string());
        return names;
    }

    // The texts of the system log lines since the test began.
    static std::vector<std::string> log_lines()
    {
        std::vector<std::string> lines;
        log_mutex.lock();
        for (const auto& entry : get_system_log().entries) lines.push_back(text_of(entry.text));
        log_mutex.unlock();
        return lines;
    }

    std::string folder;
    std::string previous_folder;
};
