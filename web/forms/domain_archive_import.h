// A domain archive read into its target domain as a long job of that
// domain (long_job.h): the archive is read once when the job starts, then
// one record is made per row of the job, so that an archive of many
// accounts never holds the control half for long. The Backup page that
// started it and the REST import read how far it came and what it left out.
// ctrl_run_mutex held by every caller.
#pragma once
#include "admin/backup/domain_import.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

enum class archive_import_start {
    // Every record was handled before the start returned.
    finished,
    // The first records are made; the rest follow in steps.
    running,
    // Another job of the domain runs: nothing was read.
    busy,
    // Nothing can be read (see domain_import_outcome).
    refused,
    passphrase_missing,
    passphrase_wrong,
    key_too_costly,
};

// Starts the import of the archive into the target; the session, if any,
// follows its progress on its page, and its variable "domain_import" turns
// to "done" at the last record or "cut" when the job ended before it (the
// job's status tells the rest), and "domain_import_refused" and
// "domain_import_present" to "true" when it lists records that failed or
// that the domain has already. started_by names the administrator in the
// job's record; role, the importer's, whose column rules the domain's own
// settings pass.
archive_import_start start_archive_import(int target, const str& archive, const str& passphrase,
                                          const str& session_id, const str& started_by, writer_role role)
    REQUIRES(ctrl_run_mutex);
