// Holds the system log's lines in memory for a test to read: the categories
// given are raised to level 9 while it lives and put back to 0 afterwards.
// Test files wrap it with the categories they watch.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/sync/mutex.h"
#include "tests/support/str_test_util.h"

class system_log_capture {
public:
    explicit system_log_capture(std::vector<int> categories = {log_category::GENERAL},
                                int marker_category = log_category::GENERAL)
        : raised(std::move(categories))
    {
        static int marker = 0;
        logging_active = true;
        set_log_to_stderr(false);
        set_log_length(-1);
        for (int category : raised) set_log_level(category, str("9"));
        // A line of its own first, so no repeat summary of an earlier test
        // lands in this one.
        log_add_message(marker_category, 0, 0, str(("log capture " + std::to_string(++marker)).c_str()), str());
        clear_log();
    }
    ~system_log_capture()
    {
        for (int category : raised) set_log_level(category, str("0"));
        clear_log();
    }
    system_log_capture(const system_log_capture&) = delete;
    system_log_capture& operator=(const system_log_capture&) = delete;

    std::vector<log_domain::log_entry> entries() const
    {
        log_mutex.lock();
        std::vector<log_domain::log_entry> copy(get_system_log().entries.begin(), get_system_log().entries.end());
        log_mutex.unlock();
        return copy;
    }
    bool has(const std::string& text) const { return level_of(text) >= 0; }
    // The level of the last line with this text (or, with prefix set,
    // starting with it); -1 when there is none.
    int level_of(const std::string& text, bool prefix = false) const
    {
        int level = -1;
        for (const auto& entry : entries()) {
            const std::string line = text_of(entry.text);
            if (prefix ? line.rfind(text, 0) == 0 : line == text) level = entry.level;
        }
        return level;
    }
    // The same among the lines of one category only.
    int level_in(int category, const std::string& text) const
    {
        int level = -1;
        for (const auto& entry : entries()) {
            if (entry.category == category && text_of(entry.text) == text) level = entry.level;
        }
        return level;
    }
    int count_containing(const std::string& part) const
    {
        int count = 0;
        for (const auto& entry : entries()) {
            if (text_of(entry.text).find(part) != std::string::npos) count++;
        }
        return count;
    }
    void clear() { clear_log(); }

private:
    std::vector<int> raised;
};
