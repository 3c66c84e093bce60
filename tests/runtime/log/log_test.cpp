// The log with its writer thread running: exact lines in dated files at local
// time, the repeat collapse, expiry of old files, the categories and levels,
// the memory of the system and domain logs, the stderr echo and the syslog seam.
#include "runtime/log/log.h"
#include "runtime/log/log_masking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/string/file_helpers.h"
#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log_domain.h"
#include "runtime/log/syslog.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// 2016-02-26 10:11:53 UTC; the tests run in a zone one hour east of UTC, so
// lines show 11:11:53 local time.
constexpr unsigned int feb26_101153_utc = 1456481513;
constexpr unsigned int feb26_0900_utc = 1456477200;

unsigned int clock_seconds = feb26_101153_utc;

atimestamp test_clock()
{
    return atimestamp(clock_seconds);
}

// Everything the syslog seam was handed, as "level|text|tag|local time".
std::mutex sent_lock;
std::vector<std::string> sent_lines;
bool syslog_is_running = false;

bool test_syslog_running()
{
    return syslog_is_running;
}

void record_syslog_line(int level, const str& text, const str& tag, const tm& local)
{
    char when[80];
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string line = std::to_string(level) + "|" + text_of(text) + "|" + text_of(tag) + "|" + when;
    std::lock_guard<std::mutex> guard(sent_lock);
    sent_lines.push_back(line);
}

std::vector<std::string> sent_so_far()
{
    std::lock_guard<std::mutex> guard(sent_lock);
    return sent_lines;
}

constexpr auto wait_limit = std::chrono::seconds(5);

// The writer runs on its own thread: poll, but never longer than wait_limit.
template <typename done_test>
bool wait_until(done_test done)
{
    auto deadline = std::chrono::steady_clock::now() + wait_limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string file_content(const std::string& path)
{
    return text_of(read_whole_file(str(path.c_str()), true));
}

// The content once it equals expected, or whatever it holds at the limit.
std::string wait_for_file(const std::string& path, const std::string& expected)
{
    wait_until([&] { return file_content(path) == expected; });
    return file_content(path);
}

std::vector<std::string> kept_texts(int domain)
{
    std::vector<std::string> texts;
    log_mutex.lock();
    log_domain& log = domain < 1 ? get_system_log() : get_domain_log(domain);
    for (const log_domain::log_entry& entry : log.entries) texts.push_back(text_of(entry.text));
    log_mutex.unlock();
    return texts;
}

void add(int category, int level, int domain, const char* text, const char* tag = "")
{
    log_add_message(category, level, domain, str(text), str(tag));
}

void write_bytes(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

class log_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A fixed zone without daylight saving, one hour east of UTC, so that
        // local time and UTC give different lines and dates.
        setenv("TZ", "CET-1", 1);
        tzset();
        log_clock = &test_clock;
        logging_active = true;
        single_threaded = false;
        std::thread(run_logging_loop).detach();
    }
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new log_environment);

class log_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        set_log_file(str());
        set_log_to_stderr(false);
        syslog_running = nullptr;
        syslog_sender = nullptr;
        syslog_is_running = false;
        {
            std::lock_guard<std::mutex> guard(sent_lock);
            sent_lines.clear();
        }
        for (int c = 0; c < log_category::count; c++) set_log_level(c, str("0"));
        ctrl_write_setting(setting::log_keep, str());
        clock_seconds = feb26_101153_utc;
        // Ends any repeat the previous test left, so its summary cannot show
        // up here, and starts from an empty memory.
        set_log_length(-1);
        static int test_number = 0;
        std::string marker = "test start " + std::to_string(++test_number);
        add(log_category::GENERAL, 0, 0, marker.c_str());
        clear_log();

        char pattern[] = "/tmp/vantrel_log_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        set_log_folder(str(dir.c_str()));
    }

    void TearDown() override
    {
        set_log_file(str());
        set_log_folder(str("log/"));
        std::filesystem::remove_all(dir);
        syslog_running = syslog_client_running;
        syslog_sender = syslog_client_send;
    }

    std::string dir;
};

TEST_F(log_test, dated_file_gets_exact_lines_in_local_time)
{
    // Lines kept in memory are independent of the file: none kept here.
    set_log_length(0);
    set_log_file(str((dir + "/log$.txt").c_str()));
    add(log_category::GENERAL, 5, 0, "Starting threads");
    add(log_category::SIP, 9, 0, "Received 412 bytes", "INVITE sip:41@example.org SIP/2.0\r\nCSeq: 1 INVITE");
    clock_seconds += 2;
    add(log_category::BILL, 0, -1, "Record written");

    std::string expected =
        "[5] 20160226111153: Starting threads\n"
        "[9] 20160226111153: Received 412 bytes\n"
        "  | INVITE sip:41@example.org SIP/2.0\n  | CSeq: 1 INVITE\n"
        "[0] 20160226111155: Record written\n";
    EXPECT_EQ(wait_for_file(dir + "/log2016-02-26.txt", expected), expected);
    EXPECT_TRUE(kept_texts(0).empty());
}

TEST_F(log_test, file_without_date_keeps_growing)
{
    std::string path = dir + "/pbx.log";
    write_bytes(path, "earlier\n");
    set_log_file(str(path.c_str()));
    add(log_category::GENERAL, 2, 0, "first");
    clock_seconds += 3 * 86400;
    add(log_category::GENERAL, 2, 0, "days later");
    EXPECT_EQ(wait_for_file(path, "earlier\n[2] 20160226111153: first\n[2] 20160229111153: days later\n"),
              "earlier\n[2] 20160226111153: first\n[2] 20160229111153: days later\n");
}

TEST_F(log_test, file_names_stay_inside_the_log_folder)
{
    // The folder is made on first use.
    const std::string folder = dir + "/logs";
    set_log_folder(str(folder.c_str()));
    std::filesystem::create_directory(dir + "/webpages");
    std::filesystem::create_directory(dir + "/logs");
    std::filesystem::create_directory(dir + "/logs/html");
    // The settings file beside the folder, a link to it planted in the log
    // folder, and a link to the working folder standing for a folder.
    write_bytes(dir + "/pbx.xml", "settings\n");
    std::filesystem::create_symlink(dir + "/pbx.xml", folder + "/planted.log");
    std::filesystem::create_directory_symlink(dir, folder + "/a9dir");
    struct named {
        const char* name;
        const char* lands;  // relative to the log folder; empty: nowhere
    };
    const named cases[] = {
        {"pbx.log", "pbx.log"},
        // A name with folders keeps its file name in the log folder, as an
        // installation's "/var/log/pbx.log" does.
        {"/var/log/installed.log", "installed.log"},
        {"html/reg_index.htm", "reg_index.htm"},
        {"/webpages/99.xml", "99.xml"},
        {"html/../../up.xml", "up.xml"},
        {"a\\..\\back.log", "back.log"},
        {"a9dir/linked.log", "linked.log"},
        {"a9dir/pbx.xml", "pbx.xml"},
        {"planted.log", ""},
        {"html/..", ""},
        {"html/", ""},
    };
    int line = 0;
    for (const named& c : cases) {
        const std::string text = "line " + std::to_string(++line);
        set_log_file(str(c.name));
        add(log_category::GENERAL, 0, 0, text.c_str());
        ASSERT_TRUE(flush_log(10000));
        if (c.lands[0] != '\0') {
            const std::string expected = "[0] 20160226111153: " + text + "\n";
            EXPECT_EQ(wait_for_file(folder + "/" + c.lands, expected), expected) << c.name;
        }
    }
    // Nothing went through a folder of a name, nor through a link.
    EXPECT_EQ(file_content(dir + "/pbx.xml"), "settings\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/linked.log"));
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/webpages"));
    EXPECT_TRUE(std::filesystem::is_empty(folder + "/html"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/webpages"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/var"));
    EXPECT_EQ(log_folder(), str((folder + "/").c_str()));
}

TEST_F(log_test, repeats_collapse_into_one_summary_line)
{
    set_log_file(str((dir + "/log$.txt").c_str()));
    for (int i = 0; i < 5; i++) add(log_category::SIP, 4, 0, "Trunk unreachable");
    add(log_category::GENERAL, 6, 0, "Trunk registered");
    std::string expected =
        "[4] 20160226111153: Trunk unreachable\n"
        "[4] 20160226111153: Last message repeated 5 times\n"
        "[6] 20160226111153: Trunk registered\n";
    EXPECT_EQ(wait_for_file(dir + "/log2016-02-26.txt", expected), expected);
    EXPECT_EQ(kept_texts(0), (std::vector<std::string>{"Trunk unreachable", "Last message repeated 5 times",
                                                       "Trunk registered"}));
}

TEST_F(log_test, switches_after_local_midnight_and_deletes_expired_files)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_setting(setting::log_keep, str("7"));
    for (const char* day : {"19", "20", "21"}) {
        write_bytes(dir + "/log2016-02-" + day + ".txt", "old\n");
    }
    set_log_file(str((dir + "/log$.txt").c_str()));

    // 10:00 local on the 26th: opening the file of the 26th removes the one
    // of seven days before, the 19th.
    clock_seconds = feb26_0900_utc;
    add(log_category::GENERAL, 5, 0, "morning");
    std::string day26 = "[5] 20160226100000: morning\n";
    ASSERT_EQ(wait_for_file(dir + "/log2016-02-26.txt", day26), day26);
    EXPECT_FALSE(std::filesystem::exists(dir + "/log2016-02-19.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/log2016-02-20.txt"));

    // 23:59:59 local is still the 26th, although it is 22:59:59 UTC.
    clock_seconds = feb26_0900_utc + 13 * 3600 + 3599;
    add(log_category::GENERAL, 5, 0, "late");
    // 00:00:05 local on the 27th, 23:00:05 UTC on the 26th: a new file, and
    // the one of the 20th goes.
    clock_seconds = feb26_0900_utc + 14 * 3600 + 5;
    add(log_category::GENERAL, 5, 0, "after midnight");

    std::string day27 = "[5] 20160227000005: after midnight\n";
    ASSERT_EQ(wait_for_file(dir + "/log2016-02-27.txt", day27), day27);
    EXPECT_EQ(file_content(dir + "/log2016-02-26.txt"), day26 + "[5] 20160226235959: late\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/log2016-02-20.txt"));
    EXPECT_EQ(file_content(dir + "/log2016-02-21.txt"), "old\n");
}

TEST_F(log_test, without_log_keep_nothing_is_deleted)
{
    write_bytes(dir + "/log2016-02-19.txt", "old\n");
    set_log_file(str((dir + "/log$.txt").c_str()));
    clock_seconds = feb26_0900_utc;
    add(log_category::GENERAL, 5, 0, "morning");
    std::string day26 = "[5] 20160226100000: morning\n";
    ASSERT_EQ(wait_for_file(dir + "/log2016-02-26.txt", day26), day26);
    EXPECT_EQ(file_content(dir + "/log2016-02-19.txt"), "old\n");
}

TEST_F(log_test, file_that_cannot_be_opened_is_reported_once_and_retried)
{
    set_log_level(log_category::GENERAL, str("1"));
    // A regular file where the folder should be: no line can be written.
    write_bytes(dir + "/folder", "not a folder");
    set_log_folder(str((dir + "/folder").c_str()));
    std::string path = dir + "/folder/pbx.log";
    syslog_sender = &record_syslog_line;
    set_log_file(str("pbx.log"));
    add(log_category::GENERAL, 3, 0, "one");
    add(log_category::GENERAL, 3, 0, "two");
    add(log_category::GENERAL, 3, 0, "three");

    // The report is itself a line the writer takes: four in all.
    ASSERT_TRUE(wait_until([] { return sent_so_far().size() == 4; }));
    std::string report = "Could not open " + path + " for writing";
    std::vector<std::string> kept = kept_texts(0);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), report), 1);

    // Each later line tries again.
    std::filesystem::remove(dir + "/folder");
    std::filesystem::create_directory(dir + "/folder");
    add(log_category::GENERAL, 3, 0, "four");
    EXPECT_EQ(wait_for_file(path, "[3] 20160226111153: four\n"), "[3] 20160226111153: four\n");
}

TEST_F(log_test, file_helpers_report_through_the_log)
{
    std::string missing = dir + "/missing.txt";
    remove_file(str(missing.c_str()));
    EXPECT_TRUE(kept_texts(0).empty()) << "GENERAL is at level 0";
    set_log_level(log_category::GENERAL, str("1"));
    remove_file(str(missing.c_str()));
    EXPECT_EQ(kept_texts(0), (std::vector<std::string>{"Cannot remove file " + missing}));
}

TEST_F(log_test, domain_lines_stay_in_their_domain_log)
{
    set_log_file(str((dir + "/log$.txt").c_str()));
    set_log_to_stderr(true);
    syslog_is_running = true;
    syslog_running = &test_syslog_running;
    syslog_sender = &record_syslog_line;
    set_domain_log_length(3, -1);

    ::testing::internal::CaptureStderr();
    add(log_category::SIP, 5, 3, "tenant line");
    add(log_category::SIP, 5, 0, "system line");
    std::string echoed = ::testing::internal::GetCapturedStderr();

    std::string expected = "[5] 20160226111153: system line\n";
    EXPECT_EQ(echoed, expected);
    EXPECT_EQ(wait_for_file(dir + "/log2016-02-26.txt", expected), expected);
    ASSERT_TRUE(wait_until([] { return !sent_so_far().empty(); }));
    EXPECT_EQ(sent_so_far(), (std::vector<std::string>{"5|system line||2016-02-26 11:11:53"}));
    EXPECT_EQ(kept_texts(3), (std::vector<std::string>{"tenant line"}));
    EXPECT_EQ(kept_texts(0), (std::vector<std::string>{"system line"}));
}

// A line written inside the scope of a domain's work is marked with that
// domain though its writer named none; a line that names its own domain
// keeps it; the innermost scope counts, and the mark ends with the scope,
// on this thread alone.
TEST_F(log_test, a_line_in_a_domains_scope_is_marked_with_that_domain)
{
    set_log_level(log_category::GENERAL, str("5"));
    set_domain_log_length(71, -1);
    set_domain_log_level(71, log_category::GENERAL, str("5"));
    {
        const log_domain_scope call(71);
        add(log_category::GENERAL, 5, 0, "resolver line");
        log_add_with_domain(log_category::GENERAL, 5, 72, str("named line"));
        {
            const log_domain_scope page(73);
            log_add_about_domain(log_category::GENERAL, 5, 0, str("inner line"), str());
        }
        std::thread other([] { log_add_message(log_category::GENERAL, 5, 0, str("other thread"), str()); });
        other.join();
        log_add_message(log_category::GENERAL, 5, 0, str("back in 71"), str());
    }
    add(log_category::GENERAL, 5, 0, "after");
    EXPECT_EQ(log_scope_domain(), 0);

    std::vector<std::pair<std::string, int>> lines;
    {
        mutex_guard guard(log_mutex);
        for (const log_domain::log_entry& entry : get_system_log().entries)
            lines.emplace_back(text_of(entry.text), entry.domain);
    }
    EXPECT_EQ(lines, (std::vector<std::pair<std::string, int>>{{"resolver line", 71},
                                                               {"named line", 72},
                                                               {"inner line", 73},
                                                               {"other thread", 0},
                                                               {"back in 71", 71},
                                                               {"after", 0}}));
    // The domain's own log is not given lines its writer did not address.
    {
        mutex_guard guard(log_mutex);
        EXPECT_TRUE(get_domain_log(71).entries.empty());
    }
}

TEST_F(log_test, a_line_about_a_domain_is_marked_with_it_in_the_system_log)
{
    set_log_level(log_category::GENERAL, str("5"));
    set_domain_log_level(61, log_category::GENERAL, str("5"));
    set_domain_log_length(61, -1);
    set_domain_log_length(62, -1);
    set_domain_log_level(62, log_category::GENERAL, str("5"));
    log_add_with_domain(log_category::GENERAL, 5, 61, str("about 61"), str("block"));
    // The other tenant's own log does not carry a line told about it.
    log_add_about_domain(log_category::GENERAL, 5, 62, str("about 62"), str());
    log_add_with_domain(log_category::GENERAL, 5, 0, str("about none"));
    add(log_category::GENERAL, 5, 0, "plain");
    // A repeat is the same line about the same domain; its summary is
    // marked as the line it sums up.
    log_add_with_domain(log_category::GENERAL, 5, 61, str("same"));
    log_add_with_domain(log_category::GENERAL, 5, 61, str("same"));
    log_add_about_domain(log_category::GENERAL, 5, 62, str("same"), str());

    struct kept {
        std::string text;
        std::string tag;
        int domain;
        bool operator==(const kept&) const = default;
    };
    const auto kept_of = [](int domain) {
        std::vector<kept> lines;
        mutex_guard guard(log_mutex);
        for (const log_domain::log_entry& entry : (domain < 1 ? get_system_log() : get_domain_log(domain)).entries)
            lines.push_back({text_of(entry.text), text_of(entry.tag), entry.domain});
        return lines;
    };
    EXPECT_EQ(kept_of(0), (std::vector<kept>{{"about 61", "block", 61},
                                             {"about 62", "", 62},
                                             {"about none", "", 0},
                                             {"plain", "", 0},
                                             {"same", "", 61},
                                             {"Last message repeated 2 times", "", 61},
                                             {"same", "", 62}}));
    EXPECT_EQ(kept_of(61), (std::vector<kept>{{"about 61", "block", 61}, {"same", "", 61}}));
    EXPECT_TRUE(kept_of(62).empty());
    clear_log(61);
}

TEST_F(log_test, lines_reach_the_writer_without_a_file_only_while_syslog_runs)
{
    syslog_running = &test_syslog_running;
    syslog_sender = &record_syslog_line;
    add(log_category::APP, 2, 0, "not queued");
    syslog_is_running = true;
    add(log_category::APP, 7, 0, "queued", "tag block");
    ASSERT_TRUE(wait_until([] { return !sent_so_far().empty(); }));
    // The queue is in order: had the first line been queued, it came first.
    EXPECT_EQ(sent_so_far(), (std::vector<std::string>{"7|queued|tag block|2016-02-26 11:11:53"}));
    EXPECT_EQ(kept_texts(0), (std::vector<std::string>{"not queued", "queued"}));
}

TEST_F(log_test, repeat_needs_every_field_equal)
{
    struct message {
        int category, level, domain;
        const char* tag;
    };
    const message base{log_category::GENERAL, 5, 0, ""};
    const message differing[] = {
        {log_category::GENERAL, 6, 0, ""},
        {log_category::SIP, 5, 0, ""},
        {log_category::GENERAL, 5, -1, ""},  // also the system log
        {log_category::GENERAL, 5, 0, "tag"},
    };
    for (const message& other : differing) {
        SCOPED_TRACE(std::to_string(other.category) + "/" + std::to_string(other.level) + "/" +
                     std::to_string(other.domain) + "/" + other.tag);
        add(log_category::GENERAL, 0, 0, "separator");
        clear_log();
        add(base.category, base.level, base.domain, "same", base.tag);
        add(other.category, other.level, other.domain, "same", other.tag);
        EXPECT_EQ(kept_texts(0), (std::vector<std::string>{"same", "same"}));
    }

    // A repeat is summed up with the remembered level and category, and only
    // when another message reaches the same log.
    add(log_category::GENERAL, 0, 0, "separator");
    clear_log();
    add(log_category::TLS, 7, 0, "handshake failed");
    add(log_category::TLS, 7, 0, "handshake failed");
    set_domain_log_length(8, -1);
    add(log_category::TLS, 7, 8, "domain message");
    EXPECT_EQ(kept_texts(0), (std::vector<std::string>{"handshake failed"}));
    add(log_category::GENERAL, 1, 0, "other");
    mutex_guard logs(log_mutex);
    const auto& entries = get_system_log().entries;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(text_of(entries[1].text), "Last message repeated 2 times");
    EXPECT_EQ(entries[1].category, log_category::TLS);
    EXPECT_EQ(entries[1].level, 7);
    EXPECT_TRUE(entries[1].tag.empty());
    EXPECT_EQ(entries[1].time, atimestamp(feb26_101153_utc));
    logs.unlock();
}

TEST_F(log_test, log_length_bounds_the_kept_lines)
{
    struct row {
        int length;
        std::vector<std::string> kept;
    };
    const row rows[] = {
        {0, {}},
        {-1, {"a", "b", "c", "d"}},
        {2, {"c", "d"}},
        {4, {"a", "b", "c", "d"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.length);
        set_log_length(r.length);
        clear_log();
        for (const char* text : {"a", "b", "c", "d"}) add(log_category::MEDIA, 5, 0, text);
        EXPECT_EQ(kept_texts(0), r.kept);
        log_mutex.lock();
        EXPECT_EQ(log_entries_size(), int(r.kept.size()));
        log_mutex.unlock();
    }
}

TEST_F(log_test, domain_logs_have_their_own_length_levels_and_repeats)
{
    // Never given a length: keeps nothing.
    add(log_category::SIP, 5, 41, "dropped");
    EXPECT_TRUE(kept_texts(41).empty());

    set_domain_log_length(42, 2);
    for (const char* text : {"a", "b", "c"}) add(log_category::SIP, 5, 42, text);
    EXPECT_EQ(kept_texts(42), (std::vector<std::string>{"b", "c"}));
    EXPECT_TRUE(kept_texts(0).empty());

    // Each log remembers its own last message.
    add(log_category::SIP, 5, 0, "c");
    EXPECT_EQ(kept_texts(0), (std::vector<std::string>{"c"}));
    add(log_category::SIP, 5, 42, "c");
    EXPECT_EQ(kept_texts(42), (std::vector<std::string>{"b", "c"}));

    // Clearing empties the lines only: the repeat state stays.
    clear_log(42);
    add(log_category::SIP, 5, 42, "c");
    EXPECT_TRUE(kept_texts(42).empty());
    add(log_category::SIP, 5, 42, "d");
    EXPECT_EQ(kept_texts(42), (std::vector<std::string>{"Last message repeated 3 times", "d"}));

    // Levels: a domain never set answers as all 0.
    EXPECT_TRUE(log_enabled_for_domain(log_category::SIP, 0, 4711));
    EXPECT_FALSE(log_enabled_for_domain(log_category::SIP, 1, 4711));
    set_domain_log_level(43, log_category::DNS, str("6"));
    EXPECT_TRUE(log_enabled_for_domain(log_category::DNS, 6, 43));
    EXPECT_FALSE(log_enabled_for_domain(log_category::DNS, 7, 43));
    EXPECT_FALSE(log_enabled_for_domain(log_category::SIP, 1, 43));
    EXPECT_FALSE(log_enabled(log_category::DNS, 6)) << "the system log keeps its own levels";
    set_domain_log_level(43, 20, str("9"));
    EXPECT_FALSE(log_enabled_for_domain(20, 0, 43));
}

TEST_F(log_test, categories_have_their_names_settings_and_levels)
{
    struct row {
        int category;
        const char* name;
        std::optional<setting> which;
    };
    const row rows[] = {
        {0, "GENERAL", setting::log_event_general},
        {1, "SIP", setting::log_event_sip},
        {2, "MEDIA", setting::log_event_media},
        {3, "APP", setting::log_event_app},
        {4, "EMAIL", setting::log_event_email},
        {5, "WEBSERVER", setting::log_event_webserver},
        {6, "REGISTER", setting::log_event_register},
        {7, "SNMP", setting::log_event_snmp},
        {8, "TRUNK", setting::log_event_trunk},
        {9, "SOAP", setting::log_event_soap},
        {10, "PROV", setting::log_event_tftp},
        {11, "WEBCLIENT", setting::log_event_webclient},
        {12, "PSTN", setting::log_event_pstn},
        {13, "TLS", setting::log_event_tls},
        {14, "LDAP", setting::log_event_ldap},
        {15, "PACKETS", std::nullopt},
        {16, "CONFIG", setting::log_event_config},
        {17, "LYNC", setting::log_event_lync},
        {18, "DNS", setting::log_event_dns},
        {19, "BILL", setting::log_event_billing},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(text_of(get_log_category_name(r.category)), r.name);
        EXPECT_EQ(log_level_setting(r.category), r.which);
        // Only this category is raised: no other may answer.
        for (int c = 0; c < log_category::count; c++) set_log_level(c, str("0"));
        set_log_level(r.category, str("3"));
        EXPECT_EQ(get_log_level(r.category), 3);
        EXPECT_TRUE(log_enabled(r.category, 3));
        EXPECT_FALSE(log_enabled(r.category, 4));
        for (int c = 0; c < log_category::count; c++) {
            if (c != r.category) {
                EXPECT_FALSE(log_enabled(c, 1)) << c;
            }
        }
    }
    EXPECT_EQ(log_category::PACKETS, 15);
    EXPECT_EQ(log_category::BILL, 19);

    for (int outside : {-1, 20, 1000}) {
        SCOPED_TRACE(outside);
        EXPECT_EQ(text_of(get_log_category_name(outside)), "GENERAL");
        EXPECT_EQ(log_level_setting(outside), std::nullopt);
        set_log_level(outside, str("9"));
        EXPECT_EQ(get_log_level(outside), 0);
        EXPECT_FALSE(log_enabled(outside, 0));
    }

    // Nothing is enabled until main switches logging on.
    set_log_level(log_category::GENERAL, str("9"));
    logging_active = false;
    EXPECT_FALSE(log_enabled(log_category::GENERAL, 0));
    EXPECT_FALSE(log_enabled_for_domain(log_category::GENERAL, 0, 43));
    logging_active = true;
    EXPECT_TRUE(log_enabled(log_category::GENERAL, 0));
}

TEST_F(log_test, level_texts)
{
    struct row {
        const char* text;
        int level;
    };
    const row rows[] = {
        {"7", 7},    {" 7 ", 7}, {"\t7\t", 7}, {"-2", -2}, {"true", 5}, {"TRUE", 5}, {"True", 5},
        {"yes", 0},  {"", 0},    {"7x", 0},    {"+7", 0},  {"9", 9},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        set_log_level(log_category::EMAIL, str(r.text));
        EXPECT_EQ(get_log_level(log_category::EMAIL), r.level);
        set_domain_log_level(44, log_category::EMAIL, str(r.text));
        EXPECT_TRUE(log_enabled_for_domain(log_category::EMAIL, r.level, 44));
        EXPECT_FALSE(log_enabled_for_domain(log_category::EMAIL, r.level + 1, 44));
    }
    // A negative level still passes messages of a lower one.
    set_log_level(log_category::EMAIL, str("-2"));
    EXPECT_TRUE(log_enabled(log_category::EMAIL, -3));
    EXPECT_FALSE(log_enabled(log_category::EMAIL, 0));
}

TEST_F(log_test, scheduler_precision_is_logged_at_level_8)
{
    set_log_level(log_category::GENERAL, str("7"));
    log_scheduler_precision();
    EXPECT_TRUE(kept_texts(0).empty());
    set_log_level(log_category::GENERAL, str("8"));
    log_scheduler_precision();
    mutex_guard logs(log_mutex);
    ASSERT_EQ(get_system_log().entries.size(), 1u);
    EXPECT_EQ(text_of(get_system_log().entries[0].text), "Scheduler precision is 0 us");
    EXPECT_EQ(get_system_log().entries[0].level, 8);
    logs.unlock();
}

TEST(log_line, form)
{
    tm local{};
    local.tm_year = 2016 - 1900;
    local.tm_mon = 1;
    local.tm_mday = 6;
    local.tm_hour = 0;
    local.tm_min = 1;
    local.tm_sec = 9;
    EXPECT_EQ(text_of(format_log_line(5, str("text"), str(), local)), "[5] 20160206000109: text");
    EXPECT_EQ(text_of(format_log_line(-1, str("a"), str("b\nc"), local)), "[-1] 20160206000109: a\n  | b\n  | c");
    local.tm_year = 99 - 1900;
    EXPECT_EQ(text_of(format_log_line(0, str(), str(), local)), "[0] 00990206000109: ");
}

// Outside text in a log line: a packet whose header claims to be a line of
// the server, terminal escapes and other control bytes. No line of it may
// begin a line of the log, and no byte of it may move a terminal.
TEST(log_format, outside_text_is_marked_on_every_line_and_its_control_bytes_escaped)
{
    tm local{};
    local.tm_year = 2016 - 1900;
    local.tm_mon = 1;
    local.tm_mday = 6;
    const struct {
        const char* name;
        std::string text;
        std::string tag;
        std::string line;
    } cases[] = {
        {"forged line in a packet", "SIP Rx udp:10.0.0.1:5060:",
         "INVITE sip:41@x SIP/2.0\r\nX: y\r\n[1] 20160206000000: The IP address 10.9.9.9 has been blacklisted\r\n\r\n",
         "[5] 20160206000000: SIP Rx udp:10.0.0.1:5060:\n  | INVITE sip:41@x SIP/2.0\n  | X: y\n"
         "  | [1] 20160206000000: The IP address 10.9.9.9 has been blacklisted\n  | "},
        {"terminal escapes", "User agent \x1b[2J\x1b]0;title\x07", "\x1b[31mred\tok",
         "[5] 20160206000000: User agent \\x1B[2J\\x1B]0;title\\x07\n  | \\x1B[31mred\tok"},
        {"line breaks in the text", "Bad name a\r\n[0] 20160206000000: forged", "",
         "[5] 20160206000000: Bad name a\\x0D\\x0A[0] 20160206000000: forged"},
        {"lone CR, NUL and DEL in a packet", "p", std::string("a\rb", 3) + std::string(1, '\0') + "\x7f",
         "[5] 20160206000000: p\n  | a\\x0Db\\x00\\x7F"},
        {"C1 control in UTF-8, letters kept", "\xc2\x9b" "2J caf\xc3\xa9", "",
         "[5] 20160206000000: \\xC2\\x9B2J caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(format_log_line(5, str(c.text.data(), int(c.text.size())),
                                          str(c.tag.data(), int(c.tag.size())), local)),
                  c.line);
    }
}

// The port's SIP log keeps a message's lines and escapes what is in them;
// received digits are stars unless the digits were asked for.
TEST(log_format, lines_keep_their_ends_and_digits_are_stars_unless_asked_for)
{
    const struct {
        std::string text;
        std::string escaped;
    } lines[] = {
        {"INFO sip:a SIP/2.0\r\nX: \x1b[2Jy\r\n\r\nSignal=5\n", "INFO sip:a SIP/2.0\r\nX: \\x1B[2Jy\r\n\r\nSignal=5\n"},
        {"a\rb\r\nc", "a\\x0Db\r\nc"},
        {"end\r", "end\\x0D"},
        {"", ""},
    };
    for (const auto& c : lines)
        EXPECT_EQ(text_of(escape_log_lines(str(c.text.data(), int(c.text.size())))), c.escaped) << c.text;
    EXPECT_EQ(text_of(dtmf_log_text(str("4711#"), false)), "*****");
    EXPECT_EQ(text_of(dtmf_log_text(str("4711#"), true)), "4711#");
    EXPECT_EQ(text_of(dtmf_log_text(str("\x1b"), true)), "\\x1B");
    EXPECT_EQ(text_of(dtmf_log_text(str(), false)), "");
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
