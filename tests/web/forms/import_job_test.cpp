// Import jobs: a short one is done within its request, a long one goes on in
// steps of the control timer with its progress in the session that started
// it, and a domain runs one job at a time. A job tells the rows it refused
// and ends with its domain, with a restore and with the server, and what a
// stop cut short is read back from its record.
#include "web/forms/import_job.h"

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

import_job counting_job(int job_domain, int total, const std::shared_ptr<job_trace>& trace, const std::string& session)
{
    import_job job;
    job.kind = str("test rows");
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

class import_jobs : public forms_fixture {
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
        for (int pause = 0; pause < 10000 && import_job_running(job_domain); pause++) {
            flush_handed_off_writes();
            fake_now_ns += rtimestamp::ms2ticks(import_pause_ms);
            run_due_timers();
        }
        return !import_job_running(job_domain);
    }
    std::string variable(const browser& b, const char* name) REQUIRES(ctrl_run_mutex)
    {
        return text_of(get_session(str(b.id.c_str())).variable(name));
    }
};

TEST_F(import_jobs, a_job_within_one_step_ends_before_its_start_returns)
{
    const browser administrator = domain_admin();
    auto trace = std::make_shared<job_trace>();
    // A step sees the end when the row after its last one is missing.
    const int rows = import_step_rows - 1;
    EXPECT_EQ(start_import_job(counting_job(domain, rows, trace, administrator.id)), import_start::finished);
    EXPECT_EQ(trace->rows.size(), size_t(rows));
    EXPECT_EQ(trace->finished, 1);
    EXPECT_FALSE(import_job_running(domain));
    EXPECT_EQ(variable(administrator, "import_running"), "");
    EXPECT_EQ(variable(administrator, "import_done"), std::to_string(rows));
    EXPECT_EQ(variable(administrator, "import_total"), std::to_string(rows));

    auto empty = std::make_shared<job_trace>();
    EXPECT_EQ(start_import_job(counting_job(domain, 0, empty, std::string())), import_start::finished);
    EXPECT_TRUE(empty->rows.empty());
    EXPECT_EQ(empty->finished, 1);
}

TEST_F(import_jobs, a_long_job_goes_on_in_steps_and_shows_its_progress)
{
    const browser administrator = domain_admin();
    const int total = 2 * import_step_rows + 7;
    auto trace = std::make_shared<job_trace>();
    ASSERT_EQ(start_import_job(counting_job(domain, total, trace, administrator.id)), import_start::running);
    EXPECT_EQ(trace->rows.size(), size_t(import_step_rows));
    EXPECT_EQ(trace->finished, 0);
    EXPECT_TRUE(import_job_running(domain));
    EXPECT_EQ(variable(administrator, "import_running"), "true");
    EXPECT_EQ(variable(administrator, "import_done"), std::to_string(import_step_rows));
    EXPECT_EQ(variable(administrator, "import_total"), std::to_string(total));

    // The next step waits for its pause: the control half is free meanwhile.
    run_due_timers();
    EXPECT_EQ(trace->rows.size(), size_t(import_step_rows));
    fake_now_ns += rtimestamp::ms2ticks(import_pause_ms);
    run_due_timers();
    EXPECT_EQ(trace->rows.size(), size_t(2 * import_step_rows));
    EXPECT_EQ(variable(administrator, "import_done"), std::to_string(2 * import_step_rows));

    // One job a domain: a second one is refused untouched; another
    // domain's job runs.
    auto refused = std::make_shared<job_trace>();
    EXPECT_EQ(start_import_job(counting_job(domain, 3, refused, std::string())), import_start::busy);
    EXPECT_TRUE(refused->rows.empty());
    EXPECT_EQ(refused->finished, 0);
    auto other = std::make_shared<job_trace>();
    EXPECT_EQ(start_import_job(counting_job(other_domain, 3, other, std::string())), import_start::finished);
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
    EXPECT_EQ(start_import_job(counting_job(domain, 1, next, std::string())), import_start::finished);
}

// A session that ends while its job runs takes nothing with it: the job
// goes on to its end.
TEST_F(import_jobs, a_job_outlives_the_session_that_started_it)
{
    const browser administrator = domain_admin();
    auto trace = std::make_shared<job_trace>();
    ASSERT_EQ(start_import_job(counting_job(domain, import_step_rows + 1, trace, administrator.id)),
              import_start::running);
    session_expired(str(administrator.id.c_str()));
    ASSERT_TRUE(run_steps(domain));
    EXPECT_EQ(trace->rows.size(), size_t(import_step_rows + 1));
    EXPECT_EQ(trace->finished, 1);
    EXPECT_FALSE(session_exists(str(administrator.id.c_str())));
}

// A job whose rows refuse every third one, naming it: the refusals are
// counted, the first ones named, and no outcome claims the refused rows.
import_job refusing_job(int job_domain, int total, const std::string& session)
{
    import_job job = counting_job(job_domain, total, std::make_shared<job_trace>(), session);
    auto next = std::make_shared<int>(0);
    job.next_row = [next, total, job_domain]() NO_THREAD_SAFETY_ANALYSIS {
        if (*next == total) return false;
        ++*next;
        if (*next % 3 == 0)
            import_job_refuse(job_domain, str(300 + *next, 1), str("the number is already taken"));
        return true;
    };
    return job;
}

TEST_F(import_jobs, refused_rows_are_counted_named_and_told_in_every_outcome)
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
        {3 * import_refusals_named + 6, import_refusals_named + 2, import_refusals_named},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        start_import_job(refusing_job(domain, c.total, administrator.id));
        ASSERT_TRUE(run_steps(domain));
        import_status status;
        ASSERT_TRUE(import_job_status(domain, status));
        EXPECT_EQ(status.state, import_state::finished);
        EXPECT_EQ(status.done, c.total);
        EXPECT_EQ(status.refused, c.refused);
        EXPECT_EQ(status.made(), c.total - c.refused);
        ASSERT_EQ(status.refusals.size(), size_t(c.named));
        const std::string text = text_of(import_outcome_text(status));
        EXPECT_NE(text.find(std::to_string(c.total - c.refused) + " of " + std::to_string(c.total) + " rows made"),
                  std::string::npos)
            << text;
        const std::string json = text_of(import_status_json(status));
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
TEST_F(import_jobs, a_job_ends_before_its_next_row_with_its_domain_a_restore_or_a_rename)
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
         [](int) NO_THREAD_SAFETY_ANALYSIS { end_all_import_jobs(str("a restore replaced the configuration")); },
         "a restore replaced the configuration", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int job_domain = make_domain((std::string(c.what) + ".example.test").c_str());
        auto trace = std::make_shared<job_trace>();
        const int total = 3 * import_step_rows;
        ASSERT_EQ(start_import_job(counting_job(job_domain, total, trace, administrator.id)), import_start::running);
        c.end(job_domain);
        ASSERT_TRUE(run_steps(job_domain));
        EXPECT_EQ(trace->rows.size(), size_t(import_step_rows));
        EXPECT_EQ(trace->finished, 0);
        import_status status;
        ASSERT_EQ(import_job_status(job_domain, status), c.recorded);
        EXPECT_EQ(variable(administrator, "import_cut"), c.reason);
        EXPECT_EQ(variable(administrator, "import_not_made"), std::to_string(total - import_step_rows));
        flush_handed_off_writes();
        EXPECT_EQ(file_exists(str::sprintf("jobs/%d.txt", str::make_arg(job_domain))), c.recorded);
        if (!c.recorded) continue;
        EXPECT_EQ(status.state, import_state::cut_short);
        EXPECT_EQ(text_of(status.cut_reason), c.reason);
        EXPECT_EQ(status.done, import_step_rows);
        const std::string text = text_of(import_outcome_text(status));
        EXPECT_NE(text.find("the other " + std::to_string(total - import_step_rows) + " rows were not made"),
                  std::string::npos)
            << text;
    }
}

// The record follows every step to disk; what a stop leaves behind is read
// at the next start as a job cut short, and a job run to its end leaves none.
TEST_F(import_jobs, the_record_of_a_job_a_stop_cut_short_is_read_back_at_the_next_start)
{
    working_folder folder;
    users.write_to_fs(true);
    const browser administrator = domain_admin();
    const int total = 2 * import_step_rows + 7;
    ASSERT_EQ(start_import_job(counting_job(domain, total, std::make_shared<job_trace>(), administrator.id)),
              import_start::running);
    flush_handed_off_writes();
    fake_now_ns += rtimestamp::ms2ticks(import_pause_ms);
    run_due_timers();
    flush_handed_off_writes();
    const str record_file = str::sprintf("jobs/%d.txt", str::make_arg(domain));
    const std::string record = text_of(read_whole_file(record_file));
    EXPECT_NE(record.find("done=" + std::to_string(2 * import_step_rows) + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("state=running\n"), std::string::npos) << record;

    // Another domain's record, as a stop left it, is read as cut short.
    ASSERT_TRUE(
        write_whole_file(str("kind=accounts\nstarted_by=oadm\ntotal=100000\ndone=42362\nrefused=2\nstate=running\n"),
                         str::sprintf("jobs/%d.txt", str::make_arg(other_domain))));
    read_import_job_records();
    import_status cut;
    ASSERT_TRUE(import_job_status(other_domain, cut));
    EXPECT_EQ(cut.state, import_state::cut_short);
    EXPECT_EQ(text_of(cut.cut_reason), "the server stopped");
    EXPECT_EQ(cut.made(), 42360);
    EXPECT_EQ(text_of(cut.started_by), "oadm");
    EXPECT_EQ(text_of(import_outcome_text(cut)),
              "42360 of 100000 rows made; 2 refused; cut short (the server stopped): the other 57638 rows were "
              "not made");
    // The page of the domain reads it into the session that opens it.
    load_job_status(get_session(str(administrator.id.c_str())), other_domain);
    EXPECT_EQ(variable(administrator, "import_made"), "42360");
    EXPECT_EQ(variable(administrator, "import_not_made"), "57638");
    EXPECT_EQ(variable(administrator, "import_cut"), "the server stopped");

    // The running job is not taken for one cut short; at its end its record goes.
    import_status running;
    ASSERT_TRUE(import_job_status(domain, running));
    EXPECT_EQ(running.state, import_state::running);
    ASSERT_TRUE(run_steps(domain));
    flush_handed_off_writes();
    EXPECT_FALSE(file_exists(record_file));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
