// Import jobs: a short one is done within its request, a long one goes on in
// steps of the control timer with its progress in the session that started
// it, and a domain runs one job at a time.
#include "web/forms/import_job.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/clock/timestamp.h"
#include "tests/server/server_test_util.h"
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
        rtimestamp_source = monotonic_clock;
        forms_fixture::TearDown();
    }
    // Lets the control timer run the steps that come due, pause by pause,
    // until the domain's job has ended; false when it does not end.
    bool run_steps(int job_domain) REQUIRES(ctrl_run_mutex)
    {
        for (int pause = 0; pause < 10000 && import_job_running(job_domain); pause++) {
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

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
