// Import jobs: a short one is done within its request, a long one goes on in
// steps of the control timer with its progress in the session that started
// it, and a domain runs one job at a time. A job tells the rows it refused
// and ends with its domain, with a restore and with the server, and what a
// stop cut short is read back from its record.
#include "web/forms/long_job.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/string/batched_writes.h"
#include "core/string/file_helpers.h"
#include "runtime/clock/timestamp.h"
#include "tests/server/server_test_util.h"
#include "tests/support/working_folder.h"
#include "tests/web/forms/forms_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

// The rows a job handled, in order, and how often it finished.
struct job_trace {
    std::vector<int> rows;
    int finished = 0;
};

long_job counting_job(int job_domain, int total, const std::shared_ptr<job_trace>& trace, const std::string& session)
{
    long_job job;
    job.kind = job_kind::account_list;
    job.domain = job_domain;
    job.session_id = str(session.c_str());
    job.total = total;
    auto next = std::make_shared<int>(0);
    job.next_row = [trace, next, total]() {
        if (*next == total) return false;
        trace->rows.push_back(++*next);
        return true;
    };
    job.finish = [trace]() { trace->finished++; };
    return job;
}

class long_jobs : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        rtimestamp_source = fake_clock;
    }
    void TearDown() override
    {
        users.write_to_fs(false);
        rtimestamp_source = monotonic_clock;
        forms_fixture::TearDown();
    }
    // Lets the control timer run the steps that come due, pause by pause,
    // until the domain's job has ended; false when it does not end.
    // A step waits for the writer to make the last one's files durable.
    bool run_steps(int job_domain) REQUIRES(ctrl_run_mutex)
    {
        for (int pause = 0; pause < 10000 && job_running(job_domain); pause++) {
            flush_handed_off_writes();
            fake_now_ns += rtimestamp::ms2ticks(job_pause_ms);
            run_due_timers();
        }
        return !job_running(job_domain);
    }
    std::string variable(const browser& b, const char* name) REQUIRES(ctrl_run_mutex)
    {
        return text_of(get_session(str(b.id.c_str())).variable(name));
    }
};

TEST_F(long_jobs, a_job_within_one_step_ends_before_its_start_returns)
{
    const browser administrator = domain_admin();
    auto trace = std::make_shared<job_trace>();
    // A step sees the end when the row after its last one is missing.
    const int rows = job_step_rows - 1;
    EXPECT_EQ(start_job(counting_job(domain, rows, trace, administrator.id)), job_start::finished);
    EXPECT_EQ(trace->rows.size(), size_t(rows));
    EXPECT_EQ(trace->finished, 1);
    EXPECT_FALSE(job_running(domain));
    EXPECT_EQ(variable(administrator, "import_running"), "");
    EXPECT_EQ(variable(administrator, "import_done"), std::to_string(rows));
    EXPECT_EQ(variable(administrator, "import_total"), std::to_string(rows));

    auto empty = std::make_shared<job_trace>();
    EXPECT_EQ(start_job(counting_job(domain, 0, empty, std::string())), job_start::finished);
    EXPECT_TRUE(empty->rows.empty());
    EXPECT_EQ(empty->finished, 1);
}

TEST_F(long_jobs, a_long_job_goes_on_in_steps_and_shows_its_progress)
{
    const browser administrator = domain_admin();
    const int total = 2 * job_step_rows + 7;
    auto trace = std::make_shared<job_trace>();
    ASSERT_EQ(start_job(counting_job(domain, total, trace, administrator.id)), job_start::running);
    EXPECT_EQ(trace->rows.size(), size_t(job_step_rows));
    EXPECT_EQ(trace->finished, 0);
    EXPECT_TRUE(job_running(domain));
    EXPECT_EQ(variable(administrator, "import_running"), "true");
    EXPECT_EQ(variable(administrator, "import_done"), std::to_string(job_step_rows));
    EXPECT_EQ(variable(administrator, "import_total"), std::to_string(total));

    // The next step waits for its pause: the control half is free meanwhile.
    run_due_timers();
    EXPECT_EQ(trace->rows.size(), size_t(job_step_rows));
    fake_now_ns += rtimestamp::ms2ticks(job_pause_ms);
    run_due_timers();
    EXPECT_EQ(trace->rows.size(), size_t(2 * job_step_rows));
    EXPECT_EQ(variable(administrator, "import_done"), std::to_string(2 * job_step_rows));

    // One job a domain: a second one is refused untouched; another
    // domain's job runs.
    auto refused = std::make_shared<job_trace>();
    EXPECT_EQ(start_job(counting_job(domain, 3, refused, std::string())), job_start::busy);
    EXPECT_TRUE(refused->rows.empty());
    EXPECT_EQ(refused->finished, 0);
    auto other = std::make_shared<job_trace>();
    EXPECT_EQ(start_job(counting_job(other_domain, 3, other, std::string())), job_start::finished);
    EXPECT_EQ(other->rows.size(), 3u);

    ASSERT_TRUE(run_steps(domain));
    std::vector<int> expected(total);
    for (int i = 0; i < total; i++) expected[size_t(i)] = i + 1;
    EXPECT_EQ(trace->rows, expected);
    EXPECT_EQ(trace->finished, 1);
    EXPECT_EQ(variable(administrator, "import_running"), "");
    EXPECT_EQ(variable(administrator, "import_done"), std::to_string(total));

    // The domain takes a new job once the last one has ended.
    auto next = std::make_shared<job_trace>();
    EXPECT_EQ(start_job(counting_job(domain, 1, next, std::string())), job_start::finished);
}

// A session that ends while its job runs takes nothing with it: the job
// goes on to its end.
TEST_F(long_jobs, a_job_outlives_the_session_that_started_it)
{
    const browser administrator = domain_admin();
    auto trace = std::make_shared<job_trace>();
    ASSERT_EQ(start_job(counting_job(domain, job_step_rows + 1, trace, administrator.id)),
              job_start::running);
    session_expired(str(administrator.id.c_str()));
    ASSERT_TRUE(run_steps(domain));
    EXPECT_EQ(trace->rows.size(), size_t(job_step_rows + 1));
    EXPECT_EQ(trace->finished, 1);
    EXPECT_FALSE(session_exists(str(administrator.id.c_str())));
}

// A job whose rows refuse every third one, naming it: the refusals are
// counted, the first ones named, and no outcome claims the refused rows.
long_job refusing_job(int job_domain, int total, const std::string& session)
{
    long_job job = counting_job(job_domain, total, std::make_shared<job_trace>(), session);
    auto next = std::make_shared<int>(0);
    job.next_row = [next, total, job_domain]() NO_THREAD_SAFETY_ANALYSIS {
        if (*next == total) return false;
        ++*next;
        if (*next % 3 == 0)
            job_refuse_row(job_domain, str(300 + *next, 1), str("the number is already taken"));
        return true;
    };
    return job;
}

TEST_F(long_jobs, refused_rows_are_counted_named_and_told_in_every_outcome)
{
    const browser administrator = domain_admin();
    struct {
        int total;
        int refused;
        int named;
    } cases[] = {
        {2, 0, 0},
        {9, 3, 3},
        // More refusals than are named: all counted, the first named.
        {3 * job_refusals_named + 6, job_refusals_named + 2, job_refusals_named},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        start_job(refusing_job(domain, c.total, administrator.id));
        ASSERT_TRUE(run_steps(domain));
        job_status status;
        ASSERT_TRUE(find_job_status(domain, status));
        EXPECT_EQ(status.state, job_state::finished);
        EXPECT_EQ(status.done, c.total);
        EXPECT_EQ(status.refused, c.refused);
        EXPECT_EQ(status.made(), c.total - c.refused);
        ASSERT_EQ(status.refusals.size(), size_t(c.named));
        const std::string text = text_of(job_outcome_text(status));
        EXPECT_NE(text.find(std::to_string(c.total - c.refused) + " of " + std::to_string(c.total) + " rows made"),
                  std::string::npos)
            << text;
        const std::string json = text_of(job_status_json(status));
        EXPECT_NE(json.find("\"refused\":" + std::to_string(c.refused)), std::string::npos) << json;
        if (c.refused == 0) {
            EXPECT_EQ(text.find("refused"), std::string::npos) << text;
            continue;
        }
        EXPECT_EQ(text_of(status.refusals[0].row), "303");
        EXPECT_NE(text.find("303: the number is already taken"), std::string::npos) << text;
        EXPECT_NE(json.find("{\"row\":\"303\",\"reason\":\"the number is already taken\"}"), std::string::npos)
            << json;
        EXPECT_EQ(variable(administrator, "import_refused_rows"), std::to_string(c.refused));
        EXPECT_EQ(variable(administrator, "import_refusals").substr(0, 33), "303: the number is already taken\n");
    }
}

// Whatever ends the job early, no row is handled after it: the rows done
// stay, the outcome says why the rest were not made.
TEST_F(long_jobs, a_job_ends_before_its_next_row_with_its_domain_a_restore_or_a_rename)
{
    working_folder folder;
    users.write_to_fs(true);
    const browser administrator = domain_admin();
    struct {
        const char* what;
        void (*end)(int job_domain);
        const char* reason;
        // The record stays to tell the page, unless the domain is gone.
        bool recorded;
    } cases[] = {
        {"deleted", [](int d) NO_THREAD_SAFETY_ANALYSIS { domains.remove(d); }, "the domain was deleted", false},
        {"renamed",
         [](int d) NO_THREAD_SAFETY_ANALYSIS {
             domains.set(d, domains_col::name, str("new-name.example.test"), false);
         },
         "the domain was renamed", true},
        {"restored",
         [](int) NO_THREAD_SAFETY_ANALYSIS { end_all_jobs(str("a restore replaced the configuration")); },
         "a restore replaced the configuration", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int job_domain = make_domain((std::string(c.what) + ".example.test").c_str());
        auto trace = std::make_shared<job_trace>();
        const int total = 3 * job_step_rows;
        ASSERT_EQ(start_job(counting_job(job_domain, total, trace, administrator.id)), job_start::running);
        c.end(job_domain);
        ASSERT_TRUE(run_steps(job_domain));
        EXPECT_EQ(trace->rows.size(), size_t(job_step_rows));
        EXPECT_EQ(trace->finished, 0);
        job_status status;
        ASSERT_EQ(find_job_status(job_domain, status), c.recorded);
        EXPECT_EQ(variable(administrator, "import_cut"), c.reason);
        EXPECT_EQ(variable(administrator, "import_not_made"), std::to_string(total - job_step_rows));
        flush_handed_off_writes();
        EXPECT_EQ(file_exists(str::sprintf("jobs/%d.txt", str::make_arg(job_domain))), c.recorded);
        if (!c.recorded) continue;
        EXPECT_EQ(status.state, job_state::cut_short);
        EXPECT_EQ(text_of(status.cut_reason), c.reason);
        EXPECT_EQ(status.done, job_step_rows);
        const std::string text = text_of(job_outcome_text(status));
        EXPECT_NE(text.find("the other " + std::to_string(total - job_step_rows) + " rows were not made"),
                  std::string::npos)
            << text;
    }
}

// The record follows every step to disk; what a stop leaves behind is read
// at the next start as a job cut short, and a job run to its end leaves none.
TEST_F(long_jobs, the_record_of_a_job_a_stop_cut_short_is_read_back_at_the_next_start)
{
    working_folder folder;
    users.write_to_fs(true);
    const browser administrator = domain_admin();
    const int total = 2 * job_step_rows + 7;
    ASSERT_EQ(start_job(counting_job(domain, total, std::make_shared<job_trace>(), administrator.id)),
              job_start::running);
    flush_handed_off_writes();
    fake_now_ns += rtimestamp::ms2ticks(job_pause_ms);
    run_due_timers();
    flush_handed_off_writes();
    const str record_file = str::sprintf("jobs/%d.txt", str::make_arg(domain));
    const std::string record = text_of(read_whole_file(record_file));
    EXPECT_NE(record.find("done=" + std::to_string(2 * job_step_rows) + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("state=running\n"), std::string::npos) << record;

    // Another domain's record, as a stop left it, is read as cut short.
    ASSERT_TRUE(
        write_whole_file(str("kind=accounts\nstarted_by=oadm\ntotal=100000\ndone=42362\nrefused=2\nstate=running\n"),
                         str::sprintf("jobs/%d.txt", str::make_arg(other_domain))));
    read_job_records();
    job_status cut;
    ASSERT_TRUE(find_job_status(other_domain, cut));
    EXPECT_EQ(cut.state, job_state::cut_short);
    EXPECT_EQ(text_of(cut.cut_reason), "the server stopped");
    EXPECT_EQ(cut.made(), 42360);
    EXPECT_EQ(text_of(cut.started_by), "oadm");
    EXPECT_EQ(text_of(job_outcome_text(cut)),
              "42360 of 100000 rows made; 2 refused; cut short (the server stopped): the other 57638 rows were "
              "not made");
    // The page of the job's kind reads it into the session that opens it;
    // another kind's page shows nothing of it.
    load_job_status(get_session(str(administrator.id.c_str())), other_domain, str("dom_bulk.htm"));
    EXPECT_EQ(variable(administrator, "job_kind"), "accounts");
    EXPECT_EQ(variable(administrator, "import_made"), "42360");
    EXPECT_EQ(variable(administrator, "import_not_made"), "57638");
    EXPECT_EQ(variable(administrator, "import_cut"), "the server stopped");
    load_job_status(get_session(str(administrator.id.c_str())), other_domain, str("dom_accounts.htm"));
    EXPECT_EQ(variable(administrator, "import_cut"), "");
    EXPECT_EQ(variable(administrator, "import_made"), "");

    // The running job is not taken for one cut short; at its end its record goes.
    job_status running;
    ASSERT_TRUE(find_job_status(domain, running));
    EXPECT_EQ(running.state, job_state::running);
    ASSERT_TRUE(run_steps(domain));
    flush_handed_off_writes();
    EXPECT_FALSE(file_exists(record_file));
}

// Each kind of job is told in its own words, and only on the page that
// starts it: a deletion cut short reads as a deletion on the account list,
// never as a list of rows to send again.
TEST_F(long_jobs, each_kind_is_told_in_its_own_words_on_its_own_page)
{
    working_folder folder;
    const browser administrator = domain_admin();
    const struct {
        const char* kind;
        const char* page;
        const char* outcome;
    } cases[] = {
        {"accounts", "dom_bulk.htm", "40 of 100 rows made; cut short (the server stopped): the other 60 rows were not made"},
        {"account_changes", "dom_bulk.htm",
         "40 of 100 rows changed; cut short (the server stopped): the other 60 rows were not changed"},
        {"bulk_update", "dom_bulk.htm",
         "40 of 100 accounts changed; cut short (the server stopped): the other 60 accounts were not changed"},
        {"account_deletions", "dom_accounts.htm",
         "40 of 100 accounts deleted; cut short (the server stopped): the other 60 accounts were not deleted"},
        {"address_book", "dom_adrbook.htm",
         "40 of 100 rows read; cut short (the server stopped): the other 60 rows were not read"},
        {"domain_archive", "reg_backup.htm",
         "40 of 100 records made; cut short (the server stopped): the other 60 records were not made"},
    };
    const char* const pages[] = {"dom_bulk.htm", "dom_accounts.htm", "dom_adrbook.htm", "reg_backup.htm"};
    session& web_session = get_session(str(administrator.id.c_str()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(write_whole_file(str::sprintf("kind=%s\ntotal=100\ndone=40\nstate=running\n", str::make_arg(str(c.kind))),
                                     str::sprintf("jobs/%d.txt", str::make_arg(other_domain))));
        read_job_records();
        job_status cut;
        ASSERT_TRUE(find_job_status(other_domain, cut));
        EXPECT_EQ(job_kind_name(cut.kind), std::string(c.kind));
        EXPECT_EQ(text_of(job_outcome_text(cut)), c.outcome);
        EXPECT_NE(text_of(job_status_json(cut)).find(std::string("\"kind\":\"") + c.kind + "\""), std::string::npos);
        for (const char* page : pages) {
            web_session.variables.erase(str("domain_import"));
            load_job_status(web_session, other_domain, str(page));
            const bool own = std::string(page) == c.page;
            // The Backup page tells its archive import by its own notice.
            if (std::string(page) == "reg_backup.htm") {
                EXPECT_EQ(variable(administrator, "domain_import"), own ? "cut" : "");
                continue;
            }
            EXPECT_EQ(variable(administrator, "import_cut"), own ? "the server stopped" : "") << page;
            EXPECT_EQ(variable(administrator, "job_kind"), own ? c.kind : "") << page;
        }
    }
    // The Backup page, which is the system's, names the archive import a stop
    // cut short and the domain it went into.
    load_job_status(web_session, 0, str("reg_backup.htm"));
    EXPECT_EQ(variable(administrator, "domain_import"), "cut");
    EXPECT_EQ(variable(administrator, "import_made"), "40");
    EXPECT_EQ(variable(administrator, "job_domain"), text_of(domains.get(other_domain, domains_col::name)));
}

// Rows found already there are told apart from refused ones.
TEST_F(long_jobs, rows_already_there_are_not_refusals)
{
    const browser administrator = domain_admin();
    long_job job = counting_job(domain, 4, std::make_shared<job_trace>(), administrator.id);
    job.kind = job_kind::domain_archive;
    auto row = std::make_shared<int>(0);
    job.next_row = [row, d = domain]() NO_THREAD_SAFETY_ANALYSIS {
        if (++*row > 4) return false;
        if (*row == 2) job_row_present(d, str("button list Reception"));
        if (*row == 3) job_refuse_row(d, str("4711"), str("the number is taken by another domain"));
        return true;
    };
    ASSERT_EQ(start_job(std::move(job)), job_start::finished);
    job_status status;
    ASSERT_TRUE(find_job_status(domain, status));
    EXPECT_EQ(status.made(), 2);
    EXPECT_EQ(text_of(job_outcome_text(status)),
              "2 of 4 records made; 1 already there: button list Reception; 1 refused: 4711: the number is taken by "
              "another domain");
    const std::string json = text_of(job_status_json(status));
    EXPECT_NE(json.find(R"("refused":1,"refusals":[{"row":"4711",)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("already_there":1,"already_there_rows":["button list Reception"])"), std::string::npos)
        << json;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
