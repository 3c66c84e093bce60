// The running long jobs, one per domain, and their steps on the control
// timer queue; the outcome of each domain's latest job and the small record
// that tells a restart how far a running job came.
#include "web/forms/long_job.h"

#include <cstdint>
#include <list>
#include <map>

#include "core/string/batched_writes.h"
#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/timer/timeout.h"
#include "web/forms/forms_internal.h"
#include "web/pages/button_profile_pages.h"
#include "web/server/session.h"
#include "web/server/session_password.h"

namespace {

struct running_job {
    long_job job;
    job_status status;
    // The domain's name when the job started: a rename ends the job.
    str domain_name;
    // No row is left; the job ends once the last step's files are durable.
    bool rows_done = false;
    // Set while a step runs: a job ended from one of its own rows ends
    // when the row returns.
    bool in_step = false;
    // Why the job is to end before its next row; empty while it goes on.
    str end_reason;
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

// The latest ended job of each domain.
std::map<int, job_status>& ended_jobs()
{
    static auto& jobs = *new std::map<int, job_status>;
    return jobs;
}

const char* const record_folder = "jobs";

str record_path(int domain)
{
    return str::sprintf("%S/%d.txt", str::make_arg(record_folder), str::make_arg(domain));
}

const char* state_name(job_state state)
{
    switch (state) {
    case job_state::running:
        return "running";
    case job_state::finished:
        return "finished";
    case job_state::cut_short:
        return "cut_short";
    }
    return "running";
}

// One "name=value" line per field; the named refusals stay in memory only.
str record_text(const job_status& status)
{
    return str::sprintf(
        "kind=%S\nstarted_by=%s\ntotal=%d\ndone=%d\nrefused=%d\npresent=%d\nmade=%d\nstate=%S\nreason=%s\n",
        str::make_arg(job_kind_name(status.kind)), str::make_arg(status.started_by.field(0, '\n')),
        str::make_arg(status.total), str::make_arg(status.done), str::make_arg(status.refused),
        str::make_arg(status.present), str::make_arg(status.made_count), str::make_arg(state_name(status.state)),
        str::make_arg(status.cut_reason.field(0, '\n')));
}

// A record a stop of the server left behind reads as a job it cut short.
bool read_record(const str& text, job_status& status)
{
    str rest = text;
    bool known = false;
    while (!rest.empty()) {
        str line = rest.cut_line();
        const int equals = line.find("=");
        if (equals <= 0) continue;
        const str name = line.leftstr(equals);
        const str value = line.midstr(equals + 1);
        if (name == "kind") known = job_kind_named(value, status.kind);
        else if (name == "started_by") status.started_by = value;
        else if (name == "total") status.total = value.to_int();
        else if (name == "done") status.done = value.to_int();
        else if (name == "refused") status.refused = value.to_int();
        else if (name == "present") status.present = value.to_int();
        else if (name == "made") status.made_count = value.to_int();
        else if (name == "reason") status.cut_reason = value;
        else if (name == "state") status.state = value == "finished" ? job_state::finished : job_state::cut_short;
    }
    if (status.state == job_state::cut_short && status.cut_reason.empty())
        status.cut_reason = str("the server stopped");
    return known;
}

// Only where the rows themselves reach the disk: a record of rows that
// are not there would tell a restart of rows made.
void write_record(const job_status& status) REQUIRES(ctrl_run_mutex)
{
    if (users.writes_files()) hand_off_write(record_text(status), record_path(status.domain));
}

void show_progress(const running_job& running) REQUIRES(ctrl_run_mutex)
{
    if (running.job.session_id.empty() || !session_exists(running.job.session_id)) return;
    show_job_status(running.status, get_session(running.job.session_id).variables);
}

// Why the job may not write its next row, or empty: its domain is gone or
// has another name, or it was ended.
str reason_to_stop(const running_job& running) REQUIRES(ctrl_run_mutex)
{
    if (!running.end_reason.empty()) return running.end_reason;
    const int domain = running.status.domain;
    if (domain <= 0) return str();
    if (!domains.exists(domain)) return str("the domain was deleted");
    if (domains.get(domain, domains_col::name) != running.domain_name) return str("the domain was renamed");
    return str();
}

// One step: rows until the step's count or time is used up, their rows
// handed to the batch writer together at its end, so that a row the step
// writes several times costs one file and the step one round of syncs. The
// record follows the rows, so that what it counts is on disk before it.
void run_step(running_job& running) REQUIRES(ctrl_run_mutex)
{
    const rtimestamp started = rtimestamp::now();
    running.in_step = true;
    {
        row_write_batch batch;
        for (int rows = 0; rows < job_step_rows; rows++) {
            if (!reason_to_stop(running).empty()) break;
            if (!running.job.next_row()) {
                running.rows_done = true;
                break;
            }
            running.status.done++;
            if (rtimestamp::now().ms_since(started) >= job_step_ms) break;
        }
    }
    running.in_step = false;
    // A step may have set passwords (an import's accounts): the sessions
    // opened with the old ones end with the step, before a later step or
    // import could set an old password back.
    end_sessions_of_changed_passwords();
    if (!running.rows_done) write_record(running.status);
    running.written = latest_ticket();
}

void end_job(int domain) REQUIRES(ctrl_run_mutex)
{
    auto found = running_jobs().find(domain);
    running_job& running = found->second;
    running.status.state = job_state::finished;
    if (running.job.finish) running.job.finish();
    show_progress(running);
    log_form(log_category::APP, 5, domain,
             str::sprintf("Job of %S ended after %d of %d rows, %d refused", str::make_arg(job_kind_name(running.job.kind)),
                          str::make_arg(running.status.done), str::make_arg(running.job.total),
                          str::make_arg(running.status.refused)));
    remove_file(record_path(domain), true);
    ended_jobs()[domain] = running.status;
    running_jobs().erase(found);
}

// The job ends before its next row; the rows it made stay. A job of a
// domain that is gone leaves no record: no page of the domain is left to
// show it.
void cut_job(int domain, const str& reason) REQUIRES(ctrl_run_mutex)
{
    auto found = running_jobs().find(domain);
    running_job& running = found->second;
    running.status.state = job_state::cut_short;
    running.status.cut_reason = reason;
    if (running.job.cut_short) running.job.cut_short(reason);
    show_progress(running);
    log_form(log_category::APP, 3, domain,
             str::sprintf("Job of %S cut short after %d of %d rows: %s", str::make_arg(job_kind_name(running.job.kind)),
                          str::make_arg(running.status.done), str::make_arg(running.job.total),
                          str::make_arg(reason)));
    if (domain > 0 && !domains.exists(domain)) {
        remove_file(record_path(domain), true);
        ended_jobs().erase(domain);
    } else {
        write_record(running.status);
        ended_jobs()[domain] = running.status;
    }
    running_jobs().erase(found);
}

void step_due(int32_t domain);

void arm_next_step(running_job& running, int domain)
{
    running.next_step.callback(http_thread_queue, rtimestamp::ms2ticks(job_pause_ms),
                               callback_argument(step_due, domain));
}

void step_due(int32_t domain) NO_THREAD_SAFETY_ANALYSIS
{
    // The control timer thread runs this with ctrl_run_mutex held.
    auto found = running_jobs().find(domain);
    if (found == running_jobs().end()) return;
    running_job& running = found->second;
    const str stop = reason_to_stop(running);
    if (!stop.empty()) {
        cut_job(domain, stop);
        return;
    }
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
    show_progress(running);
    arm_next_step(running, domain);
}

void add_line(str& text, const str& line)
{
    if (!text.empty()) text += "\n";
    text += line;
}

}  // namespace

job_start start_job(long_job job)
{
    const int domain = job.domain;
    if (job_running(domain)) {
        log_form(log_category::APP, 3, domain,
                 str::sprintf("Job of %S refused: another job of the domain is running",
                              str::make_arg(job_kind_name(job.kind))));
        return job_start::busy;
    }
    ended_jobs().erase(domain);
    running_job& running = running_jobs()[domain];
    running.job = std::move(job);
    running.status.kind = running.job.kind;
    running.status.domain = domain;
    running.status.started_by = running.job.started_by;
    running.status.total = running.job.total;
    if (running.job.tells_made) running.status.made_count = 0;
    if (domain > 0) running.domain_name = domains.get(domain, domains_col::name);
    run_step(running);
    const str stop = reason_to_stop(running);
    if (!stop.empty()) {
        cut_job(domain, stop);
        return job_start::finished;
    }
    if (running.rows_done) {
        // As before steps: the request that brought a short list answers
        // once its rows are durable.
        wait_durable(running.written);
        end_job(domain);
        return job_start::finished;
    }
    log_form(log_category::APP, 5, domain,
             str::sprintf("Job of %S of %d rows goes on in steps", str::make_arg(job_kind_name(running.job.kind)),
                          str::make_arg(running.job.total)));
    show_progress(running);
    arm_next_step(running, domain);
    return job_start::running;
}

bool job_running(int domain)
{
    return running_jobs().count(domain) != 0;
}

void job_refuse_row(int domain, const str& row, const str& reason)
{
    auto found = running_jobs().find(domain);
    if (found == running_jobs().end()) return;
    job_status& status = found->second.status;
    status.refused++;
    if (int(status.refusals.size()) < job_refusals_named) status.refusals.push_back({row, reason});
}

void read_job_records()
{
    std::list<dir_entry> entries;
    list_directory(entries, str(record_folder));
    for (const dir_entry& entry : entries) {
        if (entry.name.length() <= 4 || entry.name.rightstr(4) != ".txt") continue;
        const int domain = entry.name.leftstr(entry.name.length() - 4).to_int();
        if (str(domain, 1) + ".txt" != entry.name || job_running(domain)) continue;
        job_status status;
        status.domain = domain;
        if (read_record(read_whole_file(record_path(domain), true), status)) ended_jobs()[domain] = status;
    }
}

void job_add_rows(int domain, int rows)
{
    auto found = running_jobs().find(domain);
    if (found == running_jobs().end()) return;
    found->second.job.total += rows;
    found->second.status.total += rows;
}

bool find_job_status(int domain, job_status& status)
{
    if (auto running = running_jobs().find(domain); running != running_jobs().end()) {
        status = running->second.status;
        return true;
    }
    if (auto ended = ended_jobs().find(domain); ended != ended_jobs().end()) {
        status = ended->second;
        return true;
    }
    return false;
}

void end_domain_job(int domain, const str& reason)
{
    auto found = running_jobs().find(domain);
    if (found == running_jobs().end()) return;
    found->second.end_reason = reason;
    if (!found->second.in_step) cut_job(domain, reason);
}

void end_all_jobs(const str& reason)
{
    std::vector<int> domains_running;
    for (const auto& [domain, running] : running_jobs()) domains_running.push_back(domain);
    for (int domain : domains_running) end_domain_job(domain, reason);
}

namespace {

// The words of each kind: what its rows are and what a done row was.
struct kind_words {
    job_kind kind;
    const char* name;
    const char* page;
    const char* rows;
    const char* done;
};

const kind_words& words_of(job_kind kind)
{
    static const kind_words table[] = {
        {job_kind::account_list, "accounts", "dom_bulk.htm", "rows", "made"},
        {job_kind::account_changes, "account_changes", "dom_bulk.htm", "rows", "changed"},
        {job_kind::bulk_update, "bulk_update", "dom_bulk.htm", "accounts", "changed"},
        {job_kind::account_deletion, "account_deletions", "dom_accounts.htm", "accounts", "deleted"},
        {job_kind::address_book_list, "address_book", "dom_adrbook.htm", "rows", "read"},
        {job_kind::domain_archive, "domain_archive", "reg_backup.htm", "records", "made"},
        {job_kind::orphan_removal, "orphan_accounts", "", "accounts", "removed"},
    };
    for (const kind_words& words : table)
        if (words.kind == kind) return words;
    return table[0];
}

}  // namespace

const char* job_kind_name(job_kind kind)
{
    return words_of(kind).name;
}

bool job_kind_named(const str& name, job_kind& kind)
{
    for (job_kind each : {job_kind::account_list, job_kind::account_changes, job_kind::bulk_update,
                          job_kind::account_deletion, job_kind::address_book_list, job_kind::domain_archive,
                          job_kind::orphan_removal}) {
        if (name != words_of(each).name) continue;
        kind = each;
        return true;
    }
    return false;
}

const char* job_kind_page(job_kind kind)
{
    return words_of(kind).page;
}

void job_row_present(int domain, const str& row)
{
    auto found = running_jobs().find(domain);
    if (found == running_jobs().end()) return;
    job_status& status = found->second.status;
    status.present++;
    if (int(status.present_rows.size()) < job_refusals_named) status.present_rows.push_back(row);
}

void job_row_made(int domain, const str& row)
{
    auto found = running_jobs().find(domain);
    if (found == running_jobs().end()) return;
    job_status& status = found->second.status;
    status.made_count = status.made_count < 0 ? 1 : status.made_count + 1;
    if (int(status.made_rows.size()) < job_refusals_named) status.made_rows.push_back(row);
}

str job_outcome_text(const job_status& status)
{
    const kind_words& words = words_of(status.kind);
    str text = str::sprintf("%d of %d %S %S", str::make_arg(status.made()), str::make_arg(status.total),
                            str::make_arg(words.rows), str::make_arg(words.done));
    const char* made_separator = ": ";
    for (const str& row : status.made_rows) {
        text += str(made_separator) + row;
        made_separator = ", ";
    }
    const int made_unnamed = status.made() - int(status.made_rows.size());
    if (made_unnamed > 0 && !status.made_rows.empty())
        text += str::sprintf(" and %d more", str::make_arg(made_unnamed));
    if (status.present > 0) {
        text += str::sprintf("; %d already there", str::make_arg(status.present));
        const char* separator = ": ";
        for (const str& row : status.present_rows) {
            text += str(separator) + row;
            separator = ", ";
        }
        const int unnamed = status.present - int(status.present_rows.size());
        if (unnamed > 0 && !status.present_rows.empty()) text += str::sprintf(" and %d more", str::make_arg(unnamed));
    }
    if (status.refused > 0) {
        text += str::sprintf("; %d refused", str::make_arg(status.refused));
        const char* separator = ": ";
        for (const job_refusal& refusal : status.refusals) {
            text += str(separator) + refusal.row + ": " + refusal.reason;
            separator = "; ";
        }
        const int unnamed = status.refused - int(status.refusals.size());
        if (unnamed > 0 && !status.refusals.empty()) text += str::sprintf("; and %d more", str::make_arg(unnamed));
    }
    if (status.state == job_state::running) {
        text += str::sprintf("; %d %S still to come", str::make_arg(status.total - status.done),
                             str::make_arg(words.rows));
    } else if (status.state == job_state::cut_short) {
        text += str::sprintf("; cut short (%s): the other %d %S were not %S", str::make_arg(status.cut_reason),
                             str::make_arg(status.total - status.done), str::make_arg(words.rows),
                             str::make_arg(words.done));
    }
    return text;
}

str job_status_json(const job_status& status)
{
    str refusals;
    for (const job_refusal& refusal : status.refusals) {
        if (!refusals.empty()) refusals += ",";
        refusals += str::sprintf("{\"row\":%j,\"reason\":%j}", str::make_arg(refusal.row),
                                 str::make_arg(refusal.reason));
    }
    const auto json_list = [](const std::vector<str>& rows) {
        str list;
        for (const str& row : rows) {
            if (!list.empty()) list += ",";
            list += str::sprintf("%j", str::make_arg(row));
        }
        return list;
    };
    return str::sprintf("{\"kind\":\"%S\",\"state\":\"%S\",\"total\":%d,\"done\":%d,\"made\":%d,\"refused\":%d,"
                        "\"refusals\":[%s],\"already_there\":%d,\"already_there_rows\":[%s],\"made_rows\":[%s],"
                        "\"reason\":%j,\"started_by\":%j,\"outcome\":%j}",
                        str::make_arg(job_kind_name(status.kind)), str::make_arg(state_name(status.state)),
                        str::make_arg(status.total), str::make_arg(status.done), str::make_arg(status.made()),
                        str::make_arg(status.refused), str::make_arg(refusals), str::make_arg(status.present),
                        str::make_arg(json_list(status.present_rows)), str::make_arg(json_list(status.made_rows)),
                        str::make_arg(status.cut_reason), str::make_arg(status.started_by),
                        str::make_arg(job_outcome_text(status)));
}

namespace {

// The job names each record as the importer labels it ("button list
// NAME"), and REST answers it so; a button list made from a shipped key
// template keeps the template's name, which the page shows in the words it
// gives that template elsewhere.
str shown_record(const str& record, const str& language) REQUIRES(ctrl_run_mutex)
{
    const str prefix("button list ");
    if (record.leftstr(prefix.length()) != prefix) return record;
    return prefix + button_list_shown_name(record.midstr(prefix.length()), language);
}

}  // namespace

void show_job_status(const job_status& status, std::map<str, str>& variables)
{
    const str language = variables[str("lang")];
    variables[str("job_kind")] = str(job_kind_name(status.kind));
    variables[str("import_running")] = status.state == job_state::running ? str("true") : str();
    variables[str("import_done")] = str(status.done, 1);
    variables[str("import_total")] = str(status.total, 1);
    variables[str("import_made")] = str(status.made(), 1);
    str made;
    for (const str& row : status.made_rows) add_line(made, shown_record(row, language));
    variables[str("import_made_list")] = made;
    variables[str("import_refused_rows")] = status.refused > 0 ? str(status.refused, 1) : str();
    str named;
    for (const job_refusal& refusal : status.refusals)
        add_line(named, shown_record(refusal.row, language) + ": " + refusal.reason);
    variables[str("import_refusals")] = named;
    variables[str("import_present_rows")] = status.present > 0 ? str(status.present, 1) : str();
    str present;
    for (const str& row : status.present_rows) add_line(present, shown_record(row, language));
    variables[str("import_present")] = present;
    variables[str("job_state")] = str(state_name(status.state));
    variables[str("import_cut")] = status.state == job_state::cut_short ? status.cut_reason : str();
    variables[str("import_not_made")] =
        status.state == job_state::cut_short ? str(status.total - status.done, 1) : str();
    variables[str("job_domain")] = status.domain > 0 ? domains.get(status.domain, domains_col::name) : str();
}

namespace {

// What show_job_status puts, taken away again: a page shows no job of
// another page's kind.
void clear_job_status(std::map<str, str>& variables)
{
    for (const char* name : {"job_kind", "import_running", "import_done", "import_total", "import_made", "import_made_list",
                             "import_refused_rows", "import_refusals", "import_present_rows", "import_present",
                             "job_state", "import_cut", "import_not_made", "job_domain"})
        variables.erase(str(name));
}

// The Backup page is the system's: it tells the archive import of any
// domain, the running one first, else one a stop or a restore cut short.
bool archive_job_status(job_status& status) REQUIRES(ctrl_run_mutex)
{
    for (const auto& [domain, running] : running_jobs()) {
        if (running.status.kind != job_kind::domain_archive) continue;
        status = running.status;
        return true;
    }
    for (const auto& [domain, ended] : ended_jobs()) {
        if (ended.kind != job_kind::domain_archive || ended.state != job_state::cut_short) continue;
        status = ended;
        return true;
    }
    return false;
}

}  // namespace

void load_job_status(session& web_session, int domain, const str& page)
{
    auto& variables = web_session.variables;
    job_status status;
    if (page == job_kind_page(job_kind::domain_archive)) {
        // Nothing running or cut short: the page keeps what the import's
        // end told its session (its counts beside "done").
        if (!archive_job_status(status)) return;
        show_job_status(status, variables);
        // The page's own notice: its session, or any other after a restart,
        // learns how the import stands.
        const str said = variables[str("domain_import")];
        if (said.empty() || said == "none")
            variables[str("domain_import")] = str(status.state == job_state::running ? "running" : "cut");
        variables[str("domain_import_refused")] = status.refused > 0 ? str("true") : str();
        return;
    }
    if (domain > 0 && find_job_status(domain, status) && page == job_kind_page(status.kind))
        show_job_status(status, variables);
    else
        clear_job_status(variables);
}
