#include "web/forms/domain_archive_import.h"

#include <memory>
#include <vector>

#include "web/forms/long_job.h"
#include "web/server/session.h"

namespace {

// The Backup page says once how the import went: "done" when it reached
// its last record, "cut" when it ended before; and whether it lists
// records left out.
void tell_session(const str& session_id, int target, const char* said) REQUIRES(ctrl_run_mutex)
{
    if (session_id.empty() || !session_exists(session_id)) return;
    auto& variables = get_session(session_id).variables;
    variables[str("domain_import")] = str(said);
    job_status status;
    const bool known = find_job_status(target, status);
    variables[str("domain_import_refused")] = known && status.refused > 0 ? str("true") : str();
    variables[str("domain_import_present")] = known && status.present > 0 ? str("true") : str();
}

}  // namespace

archive_import_start start_archive_import(int target, const str& archive, const str& passphrase,
                                          const str& session_id, const str& started_by, writer_role role)
{
    // Checked before the archive is read: reading it is the largest single
    // piece of the import.
    if (job_running(target)) return archive_import_start::busy;
    auto importer = std::make_shared<domain_importer>(target, role);
    switch (importer->open(archive, passphrase)) {
    case domain_import_outcome::imported:
        break;
    case domain_import_outcome::refused:
        return archive_import_start::refused;
    case domain_import_outcome::passphrase_missing:
        return archive_import_start::passphrase_missing;
    case domain_import_outcome::passphrase_wrong:
        return archive_import_start::passphrase_wrong;
    case domain_import_outcome::key_too_costly:
        return archive_import_start::key_too_costly;
    }
    long_job job;
    job.kind = job_kind::domain_archive;
    job.domain = target;
    job.session_id = session_id;
    job.started_by = started_by;
    job.total = importer->total();
    job.tells_made = true;
    job.next_row = [importer, target]() NO_THREAD_SAFETY_ANALYSIS {
        std::vector<domain_import_refusal> refusals;
        std::vector<str> made;
        if (!importer->write_next(refusals, made)) return false;
        for (const str& record : made) job_row_made(target, record);
        for (const domain_import_refusal& refusal : refusals) {
            if (refusal.present) job_row_present(target, refusal.record);
            else job_refuse_row(target, refusal.record, refusal.reason);
        }
        return true;
    };
    // The archive goes when the job ends, however it ends; its outcome is
    // the job's status.
    job.finish = [importer, session_id, target]() NO_THREAD_SAFETY_ANALYSIS {
        importer->close();
        tell_session(session_id, target, "done");
    };
    job.cut_short = [importer, session_id, target](const str&) NO_THREAD_SAFETY_ANALYSIS {
        importer->close();
        tell_session(session_id, target, "cut");
    };
    switch (start_job(std::move(job))) {
    case job_start::finished:
        return archive_import_start::finished;
    case job_start::running:
        return archive_import_start::running;
    case job_start::busy:
        break;
    }
    return archive_import_start::busy;
}
