// The background reading of the large tables: batches of 64 rows of one table
// at a time in queue order, the 10 ms re-arming on the control timer queue,
// the end of the reading, and the restart after a restore, which brings the
// restored rows back and keeps new rows from taking their ids.
#include "db/background_reading.h"

#include <algorithm>
#include <string>

#include "core/string/batched_writes.h"
#include "db/schema.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "tests/db/table_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// Read while the test program loads, before any test could start the reading.
const bool finished_at_load = check_reading_tables();

bool reading_started = false;

// The first test that starts the reading does it the way the main loop does;
// every later one restarts it the way a restore does.
void start_reading() REQUIRES(ctrl_run_mutex)
{
    if (!reading_started) {
        reading_started = true;
        read_large_tables();
    } else {
        restart_table_reading();
    }
}

struct large_table {
    const char* name;
    table* global;
};

// The order in which the reading takes the tables.
const large_table queue_order[] = {
    {"cdr", &table_access::whole(cdr)},     {"cdrt", &table_access::whole(cdrt)},   {"cdre", &table_access::whole(cdre)},       {"cdri", &table_access::whole(cdri)},
    {"recs", &table_access::whole(recs)},   {"rates", &table_access::whole(rates)}, {"adrbook", &table_access::whole(adrbook)}, {"outbounds", &table_access::whole(outbounds)},
};

int64_t fake_now = 1'000'000'000;
rtimestamp fake_clock()
{
    rtimestamp t;
    t += fake_now;
    return t;
}

class background_reading : public table_folder {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        table_folder::SetUp();
        // Columns (and the binary row form) as start-up and the main loop
        // declare them, so that rows can be written before the reading starts.
        init_tables();
        declare_large_tables();
        fresh_log();
    }

    // The other table tests expect the large tables as a fresh process has
    // them: unnamed and empty.
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        table_reading_timer.clear();
        for (const large_table& t : queue_order) {
            // The table remembers the counter it wrote last across open and
            // skips writing an equal one; clearing leaves it at 1, where a
            // fresh table's first add never meets it.
            t.global->clear();
            t.global->open(str());
        }
        table_folder::TearDown();
    }

    // The log folds a line equal to the one before into it, also across
    // clear_log: a marker line makes the next "Done" a line of its own.
    static void fresh_log()
    {
        clear_log();
        log_add_message(log_category::GENERAL, 0, 0, str("test marker"), empty_str);
    }

    // Row files for ids 1..n written through the table itself, in its own
    // row form, with column value "row <id>"; the table is then emptied in
    // memory only, as at the start of a process.
    static void write_rows(table& t, const char* name, const char* column, int n) REQUIRES(ctrl_run_mutex)
    {
        t.open(str(name));
        t.write_to_fs(true);
        for (int i = 0; i < n; i++) {
            const int id = t.add(false);
            t.set(id, str(column), str(("row " + std::to_string(id)).c_str()), true);
        }
        // Records wait for the timed round: it lands before the counter is put.
        table::hand_off_lazy_rows();
        flush_handed_off_writes();
        // The counter file as a folder of a running system holds it (the
        // table skips rewriting a counter it believes written).
        put(std::string(name) + "/index.txt", std::to_string(n + 1));
        t.open(str(name));
    }

    // Runs the pending batch the way the control timer thread does.
    static void next_batch()
    {
        ASSERT_TRUE(table_reading_timer.pending());
        http_thread_queue.next();
    }

    static void finish_reading() REQUIRES(ctrl_run_mutex)
    {
        for (int i = 0; i < 10000 && table_reading_timer.pending(); i++) http_thread_queue.next();
        ASSERT_TRUE(check_reading_tables());
    }

    static int done_lines()
    {
        const auto lines = log_lines();
        return int(std::count(lines.begin(), lines.end(), std::string("Done reading large tables")));
    }
};

TEST_F(background_reading, not_finished_before_it_starts)
{
    EXPECT_FALSE(finished_at_load);
}

TEST_F(background_reading, empty_folders_finish_in_the_first_call)
{
    mutex_guard control(ctrl_run_mutex);
    start_reading();
    EXPECT_TRUE(check_reading_tables());
    EXPECT_FALSE(table_reading_timer.pending());
    EXPECT_EQ(done_lines(), 1);
    for (const large_table& t : queue_order) {
        EXPECT_EQ(t.global->get_name(), str(t.name));
        EXPECT_EQ(t.global->size(), 0) << t.name;
    }
}

TEST_F(background_reading, batches_of_64_rows_then_the_next_tables)
{
    mutex_guard control(ctrl_run_mutex);
    write_rows(table_access::whole(cdr), "cdr", "d", 130);
    write_rows(table_access::whole(adrbook), "adrbook", "number", 1);
    start_reading();
    // One batch inside the start, then one per call: 64, 64, 2.
    const int expected_sizes[] = {64, 128, 130};
    for (int call = 0; call < 3; call++) {
        EXPECT_EQ(cdr.size(), expected_sizes[call]) << "call " << call;
        EXPECT_FALSE(check_reading_tables());
        EXPECT_TRUE(table_reading_timer.pending());
        // A row of a table not reached yet reads empty.
        EXPECT_EQ(adrbook.get(1, adrbook_col::number), str());
        next_batch();
    }
    EXPECT_EQ(cdr.get(130, cdr_col::d), str("row 130"));
    // The fourth call dropped "cdr" and read the one "adrbook" row; the
    // empty tables between cost no batch.
    EXPECT_EQ(adrbook.get(1, adrbook_col::number), str("row 1"));
    EXPECT_EQ(done_lines(), 0);
    next_batch();
    EXPECT_EQ(done_lines(), 1);
    EXPECT_TRUE(check_reading_tables());
    EXPECT_FALSE(table_reading_timer.pending());
}

TEST_F(background_reading, one_table_per_batch_in_queue_order)
{
    mutex_guard control(ctrl_run_mutex);
    const char* column[] = {"d", "f", "f", "f", "f", "name", "number", "number"};
    for (int i = 0; i < 8; i++) write_rows(*queue_order[i].global, queue_order[i].name, column[i], 1);
    start_reading();
    for (int call = 0; call < 8; call++) {
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(queue_order[i].global->size(), i <= call ? 1 : 0) << queue_order[i].name << " call " << call;
        next_batch();
    }
    EXPECT_TRUE(check_reading_tables());
    EXPECT_EQ(done_lines(), 1);
}

TEST_F(background_reading, batches_are_10_ms_apart_on_the_control_timer_queue)
{
    mutex_guard control(ctrl_run_mutex);
    write_rows(table_access::whole(recs), "recs", "f", 200);
    rtimestamp_source = fake_clock;
    start_reading();
    int runs = 0;
    while (table_reading_timer.pending() && runs < 10) {
        rtimestamp now;
        int id = 0;
        EXPECT_EQ(http_thread_queue.delay(now, id, false), table_reading_interval_ms);
        fake_now += rtimestamp::ms2ticks(table_reading_interval_ms);
        EXPECT_EQ(http_thread_queue.delay(now, id, false), 0);
        http_thread_queue.next();
        runs++;
    }
    rtimestamp_source = monotonic_clock;
    // 200 rows: three more batches after the first, then the call that ends.
    EXPECT_EQ(runs, 4);
    EXPECT_EQ(recs.size(), 200);
    EXPECT_TRUE(check_reading_tables());
}

TEST_F(background_reading, unreadable_row_files_are_skipped)
{
    mutex_guard control(ctrl_run_mutex);
    write_rows(table_access::whole(cdri), "cdri", "f", 3);
    put("cdri/2.xml", "");
    put("cdri/notes.xml", "<row><f>x</f></row>");
    put("cdri/0.xml", "<row><f>x</f></row>");
    start_reading();
    finish_reading();
    EXPECT_TRUE(cdri.exists(1));
    EXPECT_FALSE(cdri.exists(2));
    EXPECT_TRUE(cdri.exists(3));
    EXPECT_EQ(cdri.size(), 2);
}

TEST_F(background_reading, a_row_added_during_the_reading_takes_the_counter_id)
{
    mutex_guard control(ctrl_run_mutex);
    write_rows(table_access::whole(cdr), "cdr", "d", 100);
    start_reading();
    EXPECT_EQ(cdr.size(), 64);
    const int id = cdr.add(false);
    EXPECT_EQ(id, 101);
    cdr.set(id, cdr_col::d, str("new"), true);
    finish_reading();
    EXPECT_EQ(cdr.size(), 101);
    EXPECT_EQ(cdr.get(100, cdr_col::d), str("row 100"));
    EXPECT_EQ(cdr.get(101, cdr_col::d), str("new"));
}

TEST_F(background_reading, rows_at_or_above_a_stale_counter_are_never_overwritten)
{
    mutex_guard control(ctrl_run_mutex);
    write_rows(table_access::whole(cdre), "cdre", "f", 5);
    // A counter file restored older than the rows, or lost.
    put("cdre/index.txt", "3");
    start_reading();
    EXPECT_EQ(cdre.get_index(), 3);
    // The rows the counter does not cover are there before any new row.
    EXPECT_TRUE(cdre.exists(3));
    EXPECT_TRUE(cdre.exists(5));
    const int id = cdre.add(true);
    EXPECT_EQ(id, 6);
    finish_reading();
    for (int i = 1; i <= 5; i++)
        EXPECT_EQ(cdre.get(i, cdre_col::f), str(("row " + std::to_string(i)).c_str())) << i;
    EXPECT_NE(file("cdre/5.xml").find("row 5"), std::string::npos);

    // The new row's round lands, then the counter is lost.
    table::hand_off_lazy_rows();
    flush_handed_off_writes();
    std::filesystem::remove("cdre/index.txt");
    restart_table_reading();
    finish_reading();
    EXPECT_EQ(cdre.size(), 6);
    EXPECT_EQ(cdre.add(false), 7);
}

TEST_F(background_reading, restart_brings_restored_rows_back)
{
    mutex_guard control(ctrl_run_mutex);
    write_rows(table_access::whole(cdr), "cdr", "d", 70);
    start_reading();
    finish_reading();
    EXPECT_EQ(cdr.size(), 70);
    EXPECT_EQ(done_lines(), 1);
    fresh_log();

    // The restore empties the tables (rows and files, ids from 1), then
    // unpacks the archive's folders.
    cdr.clear();
    EXPECT_EQ(cdr.get_index(), 1);
    for (int i = 1; i <= 3; i++)
        put("cdr/" + std::to_string(i) + ".xml", "<row><d>restored " + std::to_string(i) + "</d></row>");
    put("cdr/index.txt", "4");

    restart_table_reading();
    finish_reading();
    EXPECT_EQ(cdr.size(), 3);
    EXPECT_EQ(cdr.get(2, cdr_col::d), str("restored 2"));
    const int id = cdr.add(true);
    EXPECT_EQ(id, 4);
    EXPECT_NE(file("cdr/1.xml").find("restored 1"), std::string::npos);
    EXPECT_EQ(done_lines(), 1);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
