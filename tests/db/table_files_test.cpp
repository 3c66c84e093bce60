// Table files in a temporary folder: the row file forms byte for byte and
// reloaded, which folder entries are rows, the id counter file, removal and
// the change callback, the standby and persistence switches, clear, and the
// background reader meeting rows that changed in memory.
#include "core/string/batched_writes.h"
#include "db/table_internal.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/db/table_test_util.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>

namespace VANTREL_TEST_FILE_ID {

namespace {

const str comment("comment");
const str domain("domain");
const str name("name");

const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

std::vector<std::pair<std::string, int>> notified;

void record_change(const str& table_name, int id)
{
    notified.emplace_back(text_of(table_name), id);
}

class table_files : public table_folder {
protected:
    void SetUp() override
    {
        table_folder::SetUp();
        notified.clear();
    }

    static void declare(table& t, bool indexed_domain = true)
    {
        t.add_column(comment, false, false);
        t.add_column(domain, indexed_domain, false);
        t.add_column(name, false, false);
    }

    // The columns of declare, a lazy one beside them, and the rows of "hunts".
    static void declare_lazy(table& t, const str& lazy) REQUIRES(ctrl_run_mutex)
    {
        declare(t);
        t.add_column(lazy, false, false);
        t.add_lazy_column(lazy);
        t.read(str("hunts"));
    }

    static std::map<str, str> values_of(const table& t, int id) REQUIRES(ctrl_run_mutex)
    {
        std::map<str, str> values;
        t.get_values(id, values);
        return values;
    }
};

struct form_case {
    const char* name;
    bool binary;
    const char* name_value;
    std::string file;
};

TEST_F(table_files, row_files_byte_for_byte_and_reloaded)
{
    mutex_guard control(ctrl_run_mutex);
    const form_case cases[] = {
        {"xml", false, "alpha", declaration + "<row><domain>1</domain><name>alpha</name></row>"},
        {"binary", true, "alpha",
         std::string("TLVB\x00\x06" "domain\x00\x00\x00\x01" "1\x00\x04" "name\x00\x00\x00\x05" "alpha", 32)},
        {"xml escapes five characters", false, "<a&b>'\"",
         declaration + "<row><domain>1</domain><name>&lt;a&amp;b&gt;&apos;&quot;</name></row>"},
        {"binary keeps bytes raw", true, "<a&b>'\"",
         std::string("TLVB\x00\x06" "domain\x00\x00\x00\x01" "1\x00\x04" "name\x00\x00\x00\x07" "<a&b>'\"", 34)},
        {"binary holds any byte", true, "\x01\xff\r\n",
         std::string("TLVB\x00\x06" "domain\x00\x00\x00\x01" "1\x00\x04" "name\x00\x00\x00\x04" "\x01\xff\r\n", 31)},
        {"xml line breaks", false, "two\r\nlines",
         declaration + "<row><domain>1</domain><name>two\r\nlines</name></row>"},
    };
    for (const form_case& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove_all("domains");
        table t(true);
        declare(t);
        if (test.binary) t.use_binary();
        t.read(str("domains"));
        t.set(12, name, str(test.name_value), false);
        t.set(12, domain, str("1"), false);
        EXPECT_TRUE(t.get_row(12).changed);
        EXPECT_TRUE(t.write_row(12, true));
        EXPECT_FALSE(t.get_row(12).changed);
        EXPECT_EQ(file("domains/12.xml"), test.file);
        EXPECT_EQ(file("domains/index.txt"), "13");

        // Either form reads back in a table of either form.
        table reloaded(true);
        declare(reloaded);
        if (!test.binary) reloaded.use_binary();
        reloaded.read(str("domains"));
        EXPECT_EQ(values_of(reloaded, 12), values_of(t, 12));
        EXPECT_EQ(reloaded.find(domain, str("1")), 12);
        EXPECT_EQ(reloaded.get_index(), 13);
        EXPECT_FALSE(reloaded.get_row(12).changed);
    }
}

// The bytes the row's values occupy, from the lowest to the highest.
int64_t value_span(const table& t, int id, const std::vector<str>& columns) REQUIRES(ctrl_run_mutex)
{
    const unsigned char* low = nullptr;
    const unsigned char* high = nullptr;
    for (const str& column : columns) {
        const str value = t.get(id, column);
        const unsigned char* begin = value.get_bytes();
        if (!low || begin < low) low = begin;
        if (!high || begin + value.length() > high) high = begin + value.length();
    }
    return high - low;
}

// A record written in a call is kept as long as a restart would keep it: its
// values in the bytes of its file and as many slots as it fills, not one
// block per value and slots grown by doubling.
TEST_F(table_files, a_written_binary_row_holds_its_values_as_a_read_row_does)
{
    mutex_guard control(ctrl_run_mutex);
    table t(true);
    declare(t);
    for (const char* extra : {"x3", "x4", "x5", "x6", "x7", "x8"}) t.add_column(str(extra), false, false);
    t.use_binary();
    t.read(str("records"));
    const str x4("x4");
    const std::vector<str> filled = {comment, domain, name, x4};
    const str long_name(std::string(300, 'n').c_str());
    t.set(3, comment, str("c"), false);
    t.set(3, domain, str("domain-of-row-3"), false);
    t.set(3, name, long_name, false);
    t.set(3, x4, str("four"), false);
    ASSERT_TRUE(t.write_row(3, false));

    const std::string written = file("records/3.xml");
    EXPECT_LE(value_span(t, 3, filled), int64_t(written.size()));
    EXPECT_EQ(text_of(t.get(3, name)), std::string(300, 'n'));
    EXPECT_EQ(text_of(t.get(3, x4)), "four");
    EXPECT_EQ(t.find(domain, str("domain-of-row-3")), 3);
    table reloaded(true);
    declare(reloaded);
    for (const char* extra : {"x3", "x4", "x5", "x6", "x7", "x8"}) reloaded.add_column(str(extra), false, false);
    reloaded.use_binary();
    reloaded.read(str("records"));
    EXPECT_EQ(t.get_row(3).count, reloaded.get_row(3).count);
    EXPECT_EQ(values_of(t, 3), values_of(reloaded, 3));

    // A value taken before a change keeps what it held; the change, written
    // through a batch, leaves the row in its new file's bytes.
    const str taken = t.get(3, domain);
    {
        row_write_batch batch;
        t.set(3, domain, str("moved"), true);
        ASSERT_TRUE(batch.finish());
    }
    EXPECT_EQ(text_of(taken), "domain-of-row-3");
    EXPECT_EQ(text_of(t.get(3, domain)), "moved");
    EXPECT_EQ(t.find(domain, str("moved")), 3);
    EXPECT_EQ(t.find(domain, str("domain-of-row-3")), 0);
    EXPECT_LE(value_span(t, 3, filled), int64_t(file("records/3.xml").size()));
    EXPECT_EQ(text_of(t.get(3, name)), std::string(300, 'n'));

    // A row of the text form keeps its values as they were set, and lets
    // go of its slots past the last value too.
    table text(true);
    declare(text);
    for (const char* extra : {"x3", "x4", "x5", "x6", "x7", "x8"}) text.add_column(str(extra), false, false);
    text.read(str("texts"));
    text.set(1, comment, str("c"), false);
    text.set(1, domain, str("d"), false);
    text.set(1, name, long_name, false);
    text.set(1, x4, str("four"), false);
    EXPECT_EQ(text.get_row(1).count, 8);
    ASSERT_TRUE(text.write_row(1, false));
    EXPECT_EQ(text.get_row(1).count, 5);
    EXPECT_EQ(text_of(text.get(1, name)), std::string(300, 'n'));
    EXPECT_EQ(text_of(text.get(1, x4)), "four");
}

TEST_F(table_files, empty_rows_and_form_switch)
{
    mutex_guard control(ctrl_run_mutex);
    table t(true);
    declare(t);
    t.read(str("t"));
    t.add(true);
    EXPECT_EQ(file("t/1.xml"), declaration + "<row/>");
    t.use_binary();
    t.touch(1);
    EXPECT_TRUE(t.write_row(1, false));
    EXPECT_EQ(file("t/1.xml"), "TLVB");

    // A row made with the empty value has nothing to write, so the counter
    // file, which only has to stay above the row files, is not written.
    t.set(2, name, str(), true);
    EXPECT_FALSE(present("t/2.xml"));
    EXPECT_EQ(file("t/index.txt"), "2");
}

TEST_F(table_files, which_entries_are_rows)
{
    mutex_guard control(ctrl_run_mutex);
    put("t/5.xml", declaration + "<row><name>five</name></row>");
    put("t/-3.xml", declaration + "<row><name>minus</name></row>");
    put("t/7.xml.bak", declaration + "<row><name>seven</name></row>");
    put("t/x.xml", declaration + "<row><name>x</name></row>");
    put("t/0.xml", declaration + "<row><name>zero</name></row>");
    put("t/99999999999.xml", declaration + "<row><name>huge</name></row>");
    put("t/8.xml.tmp-12-3", declaration + "<row><name>left over</name></row>");
    put("t/5.xml.tmp-12-b4", declaration + "<row><name>old five</name></row>");
    // A temporary file of this process is a write under way.
    const std::string own_temp = "t/6.xml.tmp-" + std::to_string(getpid()) + "-b1";
    put(own_temp, declaration + "<row><name>six</name></row>");
    // One of this process's id but older than the process: an earlier
    // process of the same id (a restarted container's) left it.
    const std::string earlier_temp = "t/4.xml.tmp-" + std::to_string(getpid()) + "-b9";
    put(earlier_temp, declaration + "<row><name>four</name></row>");
    std::filesystem::last_write_time(earlier_temp, std::filesystem::last_write_time(earlier_temp) - std::chrono::hours(24));
    put("t/index.txt", "9");
    table t(true);
    declare(t);
    std::list<int> listed;
    t.open(str("t"));
    t.list_rows(listed);
    EXPECT_EQ(listed, std::list<int>{5});
    t.read(str("t"));
    EXPECT_EQ(t.select(), std::set<int>{5});
    EXPECT_EQ(t.get(5, name), str("five"));
    EXPECT_EQ(t.get_index(), 9);
    // Reading removes the temporary files an earlier process left behind.
    EXPECT_TRUE(wait_replaced_files_removed());
    EXPECT_EQ(entries("t"), (std::set<std::string>{"-3.xml", "0.xml", "5.xml", "6.xml.tmp-" + std::to_string(getpid()) +
                                                   "-b1", "7.xml.bak", "99999999999.xml", "index.txt", "x.xml"}));
}

TEST_F(table_files, damaged_row_files)
{
    mutex_guard control(ctrl_run_mutex);
    struct damaged_case {
        const char* name;
        std::string content;
        bool row;
        const char* domain;
        const char* name_value;
    };
    const damaged_case cases[] = {
        {"empty file", "", false, "", ""},
        {"other root element", declaration + "<foo/>", true, "", ""},
        {"not xml at all", "hello", true, "", ""},
        {"unknown columns skipped", declaration + "<row><zz>1</zz><name>n</name><domain/></row>", true, "", "n"},
        {"comment before the root", "<!-- note -->\r\n<row><name>n</name></row>", true, "", "n"},
        {"value cut short", std::string("TLVB\x00\x06" "domain\x00\x00\x00\x05" "ab", 18), true, "ab", ""},
        {"length cut short", std::string("TLVB\x00\x04" "name\x00\x00", 12), true, "", ""},
        {"name cut short", std::string("TLVB\x00\x04" "na", 8), true, "", ""},
        {"header cut short", std::string("TLVB\x00\x04" "name\x00\x00\x00\x01" "n\x00", 16), true, "", "n"},
        {"huge length", std::string("TLVB\x00\x04" "name\xff\xff\xff\xff" "abc", 17), true, "", "abc"},
        {"unknown binary record", std::string("TLVB\x00\x02" "zz\x00\x00\x00\x01" "1\x00\x04" "name\x00\x00\x00\x01" "n", 24), true, "", "n"},
        {"empty name record", std::string("TLVB\x00\x00\x00\x00\x00\x01" "1\x00\x04" "name\x00\x00\x00\x01" "n", 22), true, "", "n"},
        {"a column given twice keeps the last", declaration + "<row><name>a</name><domain>d</domain><name>b</name></row>", true, "d", "b"},
        {"binary column given twice keeps the last", std::string("TLVB\x00\x04" "name\x00\x00\x00\x01" "a\x00\x04" "name\x00\x00\x00\x01" "b", 26), true, "", "b"},
    };
    for (const damaged_case& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove_all("t");
        put("t/12.xml", test.content);
        table t(true);
        declare(t);
        t.read(str("t"));
        EXPECT_EQ(t.exists(12), test.row);
        EXPECT_EQ(t.get(12, domain), str(test.domain));
        EXPECT_EQ(t.get(12, name), str(test.name_value));
        if (test.row) {
            EXPECT_EQ(t.find(domain, str(test.domain)), 12);
        }
    }
}

TEST_F(table_files, the_id_counter)
{
    mutex_guard control(ctrl_run_mutex);
    struct counter_case {
        const char* content;
        int next_id;
    };
    const counter_case cases[] = {
        {nullptr, 1}, {"", 1},     {"30", 30},       {" 17\n", 17},          {"abc", 1},
        {"-5", 1},    {"0", 1},    {"12abc", 12},    {"99999999999999", 2147483647},
    };
    for (const counter_case& test : cases) {
        SCOPED_TRACE(test.content ? test.content : "(missing)");
        std::filesystem::remove_all("t");
        if (test.content) put("t/index.txt", test.content);
        table t(true);
        declare(t);
        t.read(str("t"));
        EXPECT_EQ(t.get_index(), test.next_id);
    }

    // A row file above the counter is read; add skips its id.
    std::filesystem::remove_all("t");
    put("t/index.txt", "30");
    put("t/40.xml", declaration + "<row><name>forty</name></row>");
    table t(true);
    declare(t);
    t.read(str("t"));
    EXPECT_EQ(t.get(40, name), str("forty"));
    EXPECT_EQ(t.get_index(), 30);
    std::vector<int> added;
    for (int i = 0; i < 11; i++) added.push_back(t.add(false));
    EXPECT_EQ(added.front(), 30);
    EXPECT_EQ(added[9], 39);
    EXPECT_EQ(added.back(), 41);
    // Rows that live only in memory cost no counter write; saving the table
    // brings it up to date.
    EXPECT_EQ(file("t/index.txt"), "30");
    EXPECT_TRUE(t.write_changed_rows());
    EXPECT_EQ(file("t/index.txt"), "42");

    // The counter is written with the first row file after start, even when
    // unchanged; after that only a moved counter is written, and always
    // before the row file it covers.
    std::filesystem::remove_all("u");
    put("u/index.txt", "5");
    table u(true);
    declare(u);
    u.read(str("u"));
    std::filesystem::remove("u/index.txt");
    u.set(2, name, str("two"), true);
    EXPECT_EQ(file("u/index.txt"), "5");
    std::filesystem::remove("u/index.txt");
    u.set(3, name, str("three"), true);
    u.remove(3);
    u.remove(2);
    EXPECT_FALSE(present("u/index.txt"));
    const int memory_only = u.add(false);
    EXPECT_EQ(memory_only, 5);
    EXPECT_FALSE(present("u/index.txt"));
    u.set(memory_only, name, str("five"), true);
    EXPECT_EQ(file("u/index.txt"), "6");
    EXPECT_TRUE(present("u/5.xml"));

    // A table opened again under another name writes its counter there once,
    // even when the number equals the one it last wrote elsewhere.
    std::filesystem::remove_all("w");
    put("w/index.txt", "5");
    u.read(str("w"));
    std::filesystem::remove("w/index.txt");
    u.set(2, name, str("two"), true);
    u.remove(2);
    EXPECT_EQ(file("w/index.txt"), "5");
}

// A table that gains a row with every call writes its counter ahead: one
// counter file covers several new rows, a restart never hands out an id
// below it, and a clear brings it back down.
TEST_F(table_files, a_counter_written_ahead_covers_the_next_rows)
{
    mutex_guard control(ctrl_run_mutex);
    {
        table t(true);
        declare(t);
        write_counter_ahead(&t, 4);
        t.read(str("t"));
        EXPECT_EQ(t.add(true), 1);
        EXPECT_EQ(file("t/index.txt"), "6");
        // Rows 2 to 5 lie below the counter on disk: no counter write. Inside
        // a batch too, where the counter goes with the rows.
        std::filesystem::remove("t/index.txt");
        EXPECT_EQ(t.add(true), 2);
        {
            row_write_batch batch;
            for (int id : {3, 4, 5}) EXPECT_EQ(t.add(true), id);
            EXPECT_TRUE(batch.finish());
        }
        EXPECT_FALSE(present("t/index.txt"));
        // Row 6 reaches the counter: it moves ahead again before the row lands.
        {
            row_write_batch batch;
            EXPECT_EQ(t.add(true), 6);
            EXPECT_TRUE(batch.finish());
        }
        EXPECT_EQ(file("t/index.txt"), "11");
        EXPECT_TRUE(present("t/6.xml"));
    }
    {
        // After a restart the ids go on above the counter; the ones skipped
        // are never handed out.
        table t(true);
        declare(t);
        write_counter_ahead(&t, 4);
        t.read(str("t"));
        EXPECT_EQ(t.add(true), 11);
        EXPECT_EQ(file("t/index.txt"), "16");
        t.clear();
        EXPECT_EQ(file("t/index.txt"), "5");
        EXPECT_EQ(entries("t"), (std::set<std::string>{"index.txt"}));
    }
    // A table made later (at the same place, quite likely) counts exactly.
    std::filesystem::remove_all("t");
    table plain(true);
    declare(plain);
    plain.read(str("t"));
    EXPECT_EQ(plain.add(true), 1);
    EXPECT_EQ(file("t/index.txt"), "2");
}

TEST_F(table_files, removal_deletes_the_file_and_notifies)
{
    mutex_guard control(ctrl_run_mutex);
    table t(true);
    declare(t);
    t.set_callback(record_change);
    t.read(str("trunks"));
    const int id = t.add(true);
    EXPECT_TRUE(present("trunks/1.xml"));
    t.remove(id);
    EXPECT_FALSE(present("trunks/1.xml"));
    const std::vector<std::pair<std::string, int>> expected = {{"trunks", 1}, {"trunks", 1}};
    EXPECT_EQ(notified, expected);

    // An unchanged row is not written but the callback still hears of it.
    notified.clear();
    t.set(5, name, str("five"), true);
    std::filesystem::remove("trunks/5.xml");
    EXPECT_TRUE(t.write_row(5, true));
    EXPECT_FALSE(present("trunks/5.xml"));
    EXPECT_TRUE(t.write_row(5, false));
    EXPECT_EQ(notified, (std::vector<std::pair<std::string, int>>{{"trunks", 5}, {"trunks", 5}}));

    // clear_row empties the row and writes it.
    t.set(6, name, str("six"), true);
    t.clear_row(6);
    EXPECT_EQ(file("trunks/6.xml"), declaration + "<row/>");

    // Not persistent: neither file nor callback.
    notified.clear();
    table memory(false);
    declare(memory);
    memory.set_callback(record_change);
    memory.read(str("memory"));
    memory.set(1, name, str("one"), true);
    memory.remove(1);
    EXPECT_TRUE(notified.empty());
    EXPECT_TRUE(entries("memory").empty());
}

TEST_F(table_files, changed_rows_written_before_the_end_read_back)
{
    mutex_guard control(ctrl_run_mutex);
    table t(true);
    declare(t);
    t.set_callback(record_change);
    t.read(str("hunts"));
    t.set(3, name, str("written"), true);
    // Changed in memory only, as a write that has not reached its file yet.
    t.set(4, name, str("pending"), false);
    t.set(9, comment, str("also pending"), false);
    t.set(3, comment, str("changed again"), false);
    notified.clear();
    EXPECT_TRUE(t.write_changed_rows());
    EXPECT_TRUE(notified.empty()) << "the end of the process notifies nobody";
    for (int id : {3, 4, 9}) EXPECT_FALSE(t.get_row(id).changed) << id;

    table reloaded(true);
    declare(reloaded);
    reloaded.read(str("hunts"));
    EXPECT_EQ(values_of(reloaded, 3), values_of(t, 3));
    EXPECT_EQ(values_of(reloaded, 4), values_of(t, 4));
    EXPECT_EQ(values_of(reloaded, 9), values_of(t, 9));
    EXPECT_EQ(reloaded.get_index(), 10);

    // A row whose file cannot be written stays marked and is reported.
    t.set(5, name, str("blocked"), false);
    std::filesystem::create_directories("hunts/5.xml/inside");
    EXPECT_FALSE(t.write_changed_rows());
    EXPECT_TRUE(t.get_row(5).changed);
}

// A row written again and again inside a batch reaches the batch writer once,
// with its last values, when the batch hands its rows over; a row removed
// before that is not brought back, and the callback hears of every write.
TEST_F(table_files, a_batch_hands_each_row_over_once)
{
    mutex_guard control(ctrl_run_mutex);
    table t(true);
    declare(t);
    t.set_callback(record_change);
    t.read(str("hunts"));
    t.set(2, name, str("kept"), true);
    t.set(6, name, str("doomed"), true);
    notified.clear();
    {
        row_write_batch batch;
        const uint64_t before = latest_ticket();
        for (const char* value : {"first", "second", "third"}) t.set(2, comment, str(value), true);
        t.set(6, comment, str("changed"), true);
        EXPECT_TRUE(t.remove(6));
        t.set(7, name, str("new"), true);
        // Nothing is handed over yet; the table already answers with the
        // newest values.
        EXPECT_EQ(latest_ticket(), before);
        EXPECT_EQ(text_of(t.get(2, comment)), "third");
        EXPECT_TRUE(t.get_row(2).changed);
        row_write_batch::hand_off_deferred();
        // Rows 2 and 7 and the id counter, which row 7 moved.
        EXPECT_EQ(latest_ticket(), before + 3);
        EXPECT_FALSE(t.get_row(2).changed);
        EXPECT_TRUE(batch.finish());
    }
    EXPECT_EQ(notified, (std::vector<std::pair<std::string, int>>{
                            {"hunts", 2}, {"hunts", 2}, {"hunts", 2}, {"hunts", 6}, {"hunts", 6}, {"hunts", 7}}));
    EXPECT_EQ(file("hunts/2.xml"), declaration + "<row><comment>third</comment><name>kept</name></row>");
    EXPECT_EQ(file("hunts/7.xml"), declaration + "<row><name>new</name></row>");
    EXPECT_FALSE(present("hunts/6.xml"));
    EXPECT_EQ(file("hunts/index.txt"), "8");

    // A batch that ends without finish still hands its rows over.
    {
        row_write_batch batch;
        t.set(2, comment, str("fourth"), true);
    }
    flush_handed_off_writes();
    EXPECT_EQ(file("hunts/2.xml"), declaration + "<row><comment>fourth</comment><name>kept</name></row>");
    // Many rows rewritten at once: each file swaps names with its new
    // content, and the old content does not stay behind.
    std::set<std::string> expected{"2.xml", "7.xml", "index.txt"};
    {
        row_write_batch batch;
        for (int id = 10; id < 50; id++) t.set(id, name, str("first"), true);
    }
    flush_handed_off_writes();
    {
        row_write_batch batch;
        for (int id = 10; id < 50; id++) t.set(id, name, str("second"), true);
        EXPECT_TRUE(batch.finish());
    }
    for (int id = 10; id < 50; id++) {
        expected.insert(std::to_string(id) + ".xml");
        EXPECT_EQ(file("hunts/" + std::to_string(id) + ".xml"), declaration + "<row><name>second</name></row>");
    }
    EXPECT_TRUE(wait_replaced_files_removed());
    EXPECT_EQ(entries("hunts"), expected);
}

// A row whose file cannot be written, on the calling path or in a batch,
// stays in memory and is written again by the retry until it lands; only the
// calling path's failure counts for the door of a request, which has to tell
// its client, and a row that still fails waits for the next retry.
TEST_F(table_files, a_failed_write_is_kept_and_retried_until_it_lands)
{
    mutex_guard control(ctrl_run_mutex);
    for (const bool in_batch : {false, true}) {
        SCOPED_TRACE(in_batch ? "in a batch" : "on the calling path");
        std::filesystem::remove_all("hunts");
        table t(true);
        declare(t);
        t.read(str("hunts"));
        // The row's file cannot be made while a folder holds its name.
        std::filesystem::create_directories("hunts/5.xml/inside");
        const uint64_t failed_before = table::failed_writes();
        if (in_batch) {
            row_write_batch batch;
            EXPECT_TRUE(t.set(5, name, str("record"), true)) << "a batch answers before the disk does";
            EXPECT_FALSE(batch.finish());
        } else {
            EXPECT_FALSE(t.set(5, name, str("record"), true));
        }
        EXPECT_EQ(table::failed_writes() - failed_before, in_batch ? 0u : 1u);
        EXPECT_TRUE(t.get_row(5).changed);

        EXPECT_EQ(table::retry_failed_rows(), 1) << "still blocked";
        EXPECT_TRUE(t.get_row(5).changed);
        std::filesystem::remove_all("hunts/5.xml");
        EXPECT_EQ(table::retry_failed_rows(), 0);
        EXPECT_FALSE(t.get_row(5).changed);
        EXPECT_EQ(file("hunts/5.xml"), declaration + "<row><name>record</name></row>");
        EXPECT_EQ(table::retry_failed_rows(), 0) << "nothing left to retry";
    }
}

// Columns the calls keep moving are written lazily: a change of them alone
// leaves the file as it was until the timer's hand-over (once, with the
// newest values), while a change of any other column writes the row at
// once with its lazy values. A lazy row removed, or its table gone, is
// left alone; the end of the process writes what still waits.
TEST_F(table_files, lazy_columns_are_written_once_later_or_with_the_next_change)
{
    mutex_guard control(ctrl_run_mutex);
    const str calls("calls");
    const std::string kept = declaration + "<row><name>kept</name></row>";
    table t(true);
    declare_lazy(t, calls);
    t.set(2, name, str("kept"), true);
    t.set(3, name, str("doomed"), true);
    flush_handed_off_writes();

    struct step {
        const char* name;
        bool in_batch;
    };
    for (const step& each : {step{"plain writes", false}, step{"writes in a batch", true}}) {
        SCOPED_TRACE(each.name);
        {
            std::optional<row_write_batch> batch;
            if (each.in_batch) batch.emplace();
            for (const char* value : {"1", "2", "3"}) EXPECT_TRUE(t.set(2, calls, str(value), true));
        }
        flush_handed_off_writes();
        EXPECT_EQ(file("hunts/2.xml"), kept);
        EXPECT_EQ(text_of(t.get(2, calls)), "3");
        EXPECT_TRUE(t.get_row(2).changed);
        const uint64_t before = latest_ticket();
        table::hand_off_lazy_rows();
        EXPECT_EQ(latest_ticket(), before + 1) << "one write for three changes";
        flush_handed_off_writes();
        EXPECT_EQ(file("hunts/2.xml"), declaration + "<row><calls>3</calls><name>kept</name></row>");
        EXPECT_FALSE(t.get_row(2).changed);
        t.set(2, calls, str(), true);
        table::hand_off_lazy_rows();
        flush_handed_off_writes();
        EXPECT_EQ(file("hunts/2.xml"), kept);
    }

    // A change of another column takes the lazy one along at once; the
    // timer then finds nothing left to write.
    {
        row_write_batch batch;
        t.set(2, calls, str("4"), true);
        t.set(2, comment, str("now"), true);
        EXPECT_TRUE(batch.finish());
    }
    EXPECT_EQ(file("hunts/2.xml"), declaration + "<row><calls>4</calls><comment>now</comment><name>kept</name></row>");
    uint64_t before = latest_ticket();
    table::hand_off_lazy_rows();
    EXPECT_EQ(latest_ticket(), before);

    // A new row is written at once even when its first value is lazy.
    t.set(5, calls, str("1"), true);
    flush_handed_off_writes();
    EXPECT_EQ(file("hunts/5.xml"), declaration + "<row><calls>1</calls></row>");

    // A lazy row removed before the hand-over does not come back.
    t.set(3, calls, str("9"), true);
    EXPECT_TRUE(t.remove(3));
    before = latest_ticket();
    table::hand_off_lazy_rows();
    EXPECT_EQ(latest_ticket(), before);
    EXPECT_FALSE(present("hunts/3.xml"));

    // The end of the process writes lazy changes still waiting.
    t.set(2, calls, str("5"), true);
    EXPECT_TRUE(t.write_changed_rows());
    flush_handed_off_writes();
    EXPECT_EQ(file("hunts/2.xml"), declaration + "<row><calls>5</calls><comment>now</comment><name>kept</name></row>");

    // A table that goes away takes its waiting rows with it.
    {
        table gone(true);
        declare_lazy(gone, calls);
        gone.set(2, calls, str("6"), true);
    }
    before = latest_ticket();
    table::hand_off_lazy_rows();
    EXPECT_EQ(latest_ticket(), before);
}

// A table whose rows all wait for the timed round (the call records): a row
// written with a change of any column, in a batch or not, reaches the writer
// only with the round, whose writes hold no answer back; the stop's write
// lands what waits; a large table's listing at its opening removes what an
// earlier process left half written.
TEST_F(table_files, rows_of_a_table_written_lazily_wait_for_the_round)
{
    mutex_guard control(ctrl_run_mutex);
    put("cdre/1.xml.tmp-12-b3", "TLVB");
    table t(true);
    declare(t);
    t.write_rows_lazily();
    t.open(str("cdre"));
    std::list<int> listed;
    t.list_rows_at_open(listed);
    EXPECT_TRUE(listed.empty());
    EXPECT_TRUE(wait_replaced_files_removed());
    EXPECT_EQ(entries("cdre"), std::set<std::string>{});

    const uint64_t firm = latest_firm_ticket();
    int first = 0;
    {
        row_write_batch batch;
        first = t.add(false);
        t.set(first, name, str("first call"), false);
        EXPECT_TRUE(t.write_row(first, true));
    }
    const int second = t.add(false);
    t.set(second, name, str("second call"), false);
    EXPECT_TRUE(t.write_row(second, true));
    flush_handed_off_writes();
    EXPECT_FALSE(present("cdre/" + std::to_string(first) + ".xml"));
    EXPECT_FALSE(present("cdre/" + std::to_string(second) + ".xml"));
    EXPECT_EQ(latest_firm_ticket(), firm);

    const uint64_t before = latest_ticket();
    table::hand_off_lazy_rows();
    EXPECT_EQ(latest_ticket(), before + 3) << "both rows and the counter, in one round";
    EXPECT_EQ(latest_firm_ticket(), firm);
    flush_handed_off_writes();
    EXPECT_EQ(file("cdre/" + std::to_string(first) + ".xml"), declaration + "<row><name>first call</name></row>");
    EXPECT_EQ(file("cdre/" + std::to_string(second) + ".xml"), declaration + "<row><name>second call</name></row>");

    // A change waiting at the stop is written by it, not left to a timer.
    t.set(second, comment, str("ended"), false);
    EXPECT_TRUE(t.write_row(second, true));
    EXPECT_TRUE(t.write_changed_rows());
    flush_handed_off_writes();
    EXPECT_EQ(file("cdre/" + std::to_string(second) + ".xml"),
              declaration + "<row><comment>ended</comment><name>second call</name></row>");
}

// A table whose every column is lazy (the bindings of phones): a new row
// waits for the lazy round like any change, so one removed before it never
// reaches the disk and its removal touches no file; a row that reached the
// writer, or was read from its file, takes its file with it. Reading the
// folder again (a restart's view) first lands what waits.
TEST_F(table_files, rows_of_a_lazy_table_shorter_than_the_round_never_reach_the_disk)
{
    mutex_guard control(ctrl_run_mutex);
    table t(true);
    declare(t);
    for (const str& column : {comment, domain, name}) t.add_lazy_column(column);
    t.set_callback(record_change);
    put("hunts/1.xml", declaration + "<row><name>old</name></row>");
    put("hunts/index.txt", "2");
    t.read(str("hunts"));
    flush_handed_off_writes();

    // Added and removed within the round: no file, no write, no counter; the
    // callback still hears of both.
    const uint64_t before = latest_ticket();
    const int brief = t.add(false);
    EXPECT_EQ(brief, 2);
    t.set(brief, name, str("brief"), true);
    EXPECT_TRUE(t.remove(brief));
    table::hand_off_lazy_rows();
    flush_handed_off_writes();
    EXPECT_EQ(latest_ticket(), before);
    EXPECT_EQ(entries("hunts"), (std::set<std::string>{"1.xml", "index.txt"}));
    EXPECT_EQ(notified, (std::vector<std::pair<std::string, int>>{{"hunts", 2}, {"hunts", 2}}));

    // Two rows in one round: both files and the counter, once each.
    const int kept = t.add(false);
    const int later = t.add(false);
    t.set(kept, name, str("kept"), true);
    t.set(later, name, str("later"), true);
    t.set(kept, domain, str("1"), true);
    EXPECT_FALSE(present("hunts/3.xml"));
    table::hand_off_lazy_rows();
    EXPECT_EQ(latest_ticket(), before + 3);
    flush_handed_off_writes();
    EXPECT_EQ(file("hunts/3.xml"), declaration + "<row><domain>1</domain><name>kept</name></row>");
    EXPECT_EQ(file("hunts/index.txt"), "5");

    // A refresh waits; a stop's write_changed_rows lands it.
    t.set(kept, comment, str("refreshed"), true);
    flush_handed_off_writes();
    EXPECT_EQ(file("hunts/3.xml"), declaration + "<row><domain>1</domain><name>kept</name></row>");
    EXPECT_TRUE(t.write_changed_rows());
    flush_handed_off_writes();
    EXPECT_EQ(file("hunts/3.xml"),
              declaration + "<row><comment>refreshed</comment><domain>1</domain><name>kept</name></row>");

    // Rows that have files lose them with the row: one written, one read.
    EXPECT_TRUE(t.remove(later));
    EXPECT_TRUE(t.remove(1));
    flush_handed_off_writes();
    EXPECT_EQ(entries("hunts"), (std::set<std::string>{"3.xml", "index.txt"}));

    // A change still waiting lands before the folder is read again.
    t.set(kept, comment, str("last"), true);
    t.read(str("hunts"));
    EXPECT_EQ(text_of(t.get(kept, comment)), "last");
    EXPECT_EQ(t.size(), 1);
}

TEST_F(table_files, switches_that_keep_files_untouched)
{
    mutex_guard control(ctrl_run_mutex);
    put("t/3.xml", declaration + "<row><name>three</name></row>");
    put("t/index.txt", "4");

    // A standby reads no row and writes or deletes no file.
    set_failover_state(true, true);
    table standby(true);
    declare(standby);
    standby.set_callback(record_change);
    standby.read(str("t"));
    EXPECT_EQ(standby.size(), 0);
    EXPECT_EQ(standby.get_index(), 4);
    standby.set(3, name, str("changed"), true);
    standby.add(true);
    standby.remove(3);
    EXPECT_EQ(entries("t"), (std::set<std::string>{"3.xml", "index.txt"}));
    EXPECT_EQ(file("t/3.xml"), declaration + "<row><name>three</name></row>");
    EXPECT_TRUE(notified.empty());

    // Failover configured but taken over: files as usual.
    set_failover_state(true, false);
    table primary(true);
    declare(primary);
    primary.read(str("t"));
    EXPECT_EQ(primary.get(3, name), str("three"));

    // Not persistent: open still reads the counter.
    set_failover_state(false, false);
    table plain(false);
    declare(plain);
    plain.read(str("t"));
    EXPECT_EQ(plain.size(), 0);
    EXPECT_EQ(plain.get_index(), 4);

    // Never opened: no name, no file.
    table unnamed(true);
    declare(unnamed);
    unnamed.set(1, name, str("one"), true);
    unnamed.add(true);
    EXPECT_EQ(entries("."), (std::set<std::string>{"t"}));
}

TEST_F(table_files, clear_leaves_no_row_file)
{
    mutex_guard control(ctrl_run_mutex);
    for (int id = 1; id <= 3; id++) put("t/" + std::to_string(id) + ".xml", declaration + "<row/>");
    put("t/2000.xml", declaration + "<row><name>not read yet</name></row>");
    put("t/index.txt", "2001");
    table t(true);
    declare(t);
    t.set_callback(record_change);
    // Opened and listed, but the background reader has read only some rows.
    t.open(str("t"));
    t.read_row(1);
    t.read_row(2);
    t.read_row(3);
    t.clear();
    EXPECT_EQ(entries("t"), std::set<std::string>{"index.txt"});
    EXPECT_EQ(file("t/index.txt"), "1");
    EXPECT_EQ(notified, (std::vector<std::pair<std::string, int>>{{"t", 1}, {"t", 2}, {"t", 3}}));
    EXPECT_EQ(t.add(false), 1);
}

TEST_F(table_files, background_reader_keeps_rows_changed_in_memory)
{
    mutex_guard control(ctrl_run_mutex);
    put("t/3.xml", declaration + "<row><domain>file</domain><name>from file</name></row>");
    put("t/4.xml", declaration + "<row><domain>file</domain><name>four</name></row>");
    put("t/index.txt", "5");
    table t(true);
    declare(t);
    t.open(str("t"));
    std::list<int> ids;
    t.list_rows(ids);
    ids.sort();
    EXPECT_EQ(ids, (std::list<int>{3, 4}));

    // Row 3 changes in memory before the reader reaches its file.
    t.set(3, domain, str("memory"), false);
    for (int id : ids) t.read_row(id);
    // Reading a row twice changes nothing either.
    t.read_row(4);
    EXPECT_EQ(t.get(3, domain), str("memory"));
    EXPECT_TRUE(t.get(3, name).empty());
    EXPECT_TRUE(t.get_row(3).changed);
    EXPECT_EQ(t.get(4, name), str("four"));
    // Each row is filed once, under its current value.
    EXPECT_EQ(t.select(domain, str("file")), std::set<int>{4});
    EXPECT_EQ(t.select(domain, str("memory")), std::set<int>{3});
    EXPECT_EQ(t.get_statistics(), str("idx=5 size=2 col=3 2"));

    // The memory row is what the next write stores.
    EXPECT_TRUE(t.write_row(3, false));
    EXPECT_EQ(file("t/3.xml"), declaration + "<row><domain>memory</domain></row>");
}

TEST_F(table_files, reload_many_rows_identically)
{
    mutex_guard control(ctrl_run_mutex);
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "xml");
        std::filesystem::remove_all("big");
        table t(true);
        declare(t);
        if (binary) t.use_binary();
        t.read(str("big"));
        for (int i = 0; i < 3000; i++) {
            const int id = t.add(false);
            t.set(id, domain, str::sprintf("d%d", str::make_arg(i % 7)), false);
            t.set(id, name, str::sprintf("n<%d>&", str::make_arg(i)), false);
            if (i % 5 == 0) t.set(id, comment, str(char(i % 256), 3), false);
            if (i % 11 == 0) t.remove(id);
        }
        for (int id = t.first(); id != 0; id = t.next(id)) ASSERT_TRUE(t.write_row(id, false));
        table reloaded(true);
        declare(reloaded, false);
        reloaded.read(str("big"));
        ASSERT_EQ(reloaded.select(), t.select());
        for (int id = t.first(); id != 0; id = t.next(id)) ASSERT_EQ(values_of(reloaded, id), values_of(t, id)) << id;
        EXPECT_EQ(reloaded.get_index(), t.get_index());
        EXPECT_EQ(reloaded.select(domain, str("d3")), t.select(domain, str("d3")));
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
