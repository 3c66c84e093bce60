// The running import jobs, one per domain, and their steps on the control
// timer queue.
#include "web/forms/import_job.h"

#include <cstdint>
#include <map>

#include "core/string/batched_writes.h"
#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/timer/timeout.h"
#include "web/forms/forms_internal.h"
#include "web/server/session.h"

namespace {

struct running_job {
    import_job job;
    int done = 0;
    // No row is left; the job ends once the last step's files are durable.
    bool rows_done = false;
    // The batch writer's ticket of the last step's files.
    uint64_t written = 0;
    timeout next_step;
};

// By domain. A node stays where it is while the job runs: its timeout is
// armed with the domain and found here again.
std::map<int, running_job>& running_jobs()
{
    static auto& jobs = *new std::map<int, running_job>;
    return jobs;
}

void show_progress(const running_job& running, bool still_running) REQUIRES(ctrl_run_mutex)
{
    if (running.job.session_id.empty() || !session_exists(running.job.session_id)) return;
    auto& variables = get_session(running.job.session_id).variables;
    variables[str("import_running")] = still_running ? str("true") : str();
    variables[str("import_done")] = str(running.done, 1);
    variables[str("import_total")] = str(running.job.total, 1);
}

// One step: rows until the step's count or time is used up, their rows
// handed to the batch writer together at its end, so that a row the step
// writes several times costs one file and the step one round of syncs.
void run_step(running_job& running) REQUIRES(ctrl_run_mutex)
{
    const rtimestamp started = rtimestamp::now();
    {
        row_write_batch batch;
        for (int rows = 0; rows < import_step_rows; rows++) {
            if (!running.job.next_row()) {
                running.rows_done = true;
                break;
            }
            running.done++;
            if (rtimestamp::now().ms_since(started) >= import_step_ms) break;
        }
    }
    running.written = latest_ticket();
}

void end_job(int domain) REQUIRES(ctrl_run_mutex)
{
    auto found = running_jobs().find(domain);
    running_job& running = found->second;
    if (running.job.finish) running.job.finish();
    show_progress(running, false);
    log_form(log_category::APP, 5, domain,
             str::sprintf("Import of %s ended after %d of %d rows", str::make_arg(running.job.kind),
                          str::make_arg(running.done), str::make_arg(running.job.total)));
    running_jobs().erase(found);
}

void step_due(int32_t domain);

void arm_next_step(running_job& running, int domain)
{
    running.next_step.callback(http_thread_queue, rtimestamp::ms2ticks(import_pause_ms),
                               callback_argument(step_due, domain));
}

void step_due(int32_t domain) NO_THREAD_SAFETY_ANALYSIS
{
    // The control timer thread runs this with ctrl_run_mutex held.
    auto found = running_jobs().find(domain);
    if (found == running_jobs().end()) return;
    running_job& running = found->second;
    // The next step waits until the writer has made the last one durable:
    // no more than a step's files ever wait, so memory stays bounded and a
    // stop has little left to write. Nor is the end told before that.
    if (durable_ticket() < running.written) {
        arm_next_step(running, domain);
        return;
    }
    if (running.rows_done) {
        end_job(domain);
        return;
    }
    run_step(running);
    show_progress(running, true);
    arm_next_step(running, domain);
}

}  // namespace

import_start start_import_job(import_job job)
{
    const int domain = job.domain;
    if (import_job_running(domain)) {
        log_form(log_category::APP, 3, domain,
                 str::sprintf("Import of %s refused: another import of the domain is running",
                              str::make_arg(job.kind)));
        return import_start::busy;
    }
    running_job& running = running_jobs()[domain];
    running.job = std::move(job);
    run_step(running);
    if (running.rows_done) {
        // As before steps: the request that brought a short list answers
        // once its rows are durable.
        wait_durable(running.written);
        end_job(domain);
        return import_start::finished;
    }
    log_form(log_category::APP, 5, domain,
             str::sprintf("Import of %s of %d rows goes on in steps", str::make_arg(running.job.kind),
                          str::make_arg(running.job.total)));
    show_progress(running, true);
    arm_next_step(running, domain);
    return import_start::running;
}

bool import_job_running(int domain)
{
    return running_jobs().count(domain) != 0;
}
