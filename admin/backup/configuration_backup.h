// The whole configuration as one archive ("pbx.tar"): the settings file and
// the 42 table folders of the working directory, copied as they lie but for
// their secrets; and the restore of such an archive, which puts the files
// back and restarts the configuration. Control half, ctrl_run_mutex held
// (the tables).
//
// The secrets: the settings file's secret settings (the column key's random
// half among them) are blanked in the archive. Made with a passphrase, the
// archive holds their values sealed under the passphrase's key
// (archive_key.xml), and the row files keep their secret columns (the
// enciphered ones and the PINs kept in the clear), enciphered under the
// column key that only the sealed settings open. Made without, the secret
// columns are left out of the row files too: the archive holds no secret.
#pragma once
#include <cstdint>
#include <list>
#include <vector>

#include "core/string/str.h"
#include "db/column_rules.h"
#include "runtime/sync/half_mutexes.h"

// The table folders an archive holds, in archive order.
const std::list<str>& configuration_folders();

// Why a backup was not made: the first file left out, and the size limit in
// bytes when the archive would have passed it (0 when a file could not be
// read instead).
struct backup_failure {
    str file;
    int64_t size_limit = 0;
};

// Fills output with the archive's blocks, its secrets sealed under the
// passphrase, or left out when the passphrase is empty. False, with output
// empty and failure filled in, when any file could not be read or would take
// the archive past setting max_tar: an archive that silently lacks a table
// row is no backup.
// Made by a system administrator other than the super administrator
// (maker), the archive leaves out every row and file of a domain the super
// administrator hid from him (domain_members.h): what he may not read is
// not in what he takes away.
bool backup_configuration(std::list<str>& output, backup_failure& failure, const str& passphrase, writer_role maker)
    REQUIRES(ctrl_run_mutex);

enum class restore_outcome {
    restored,
    // Nothing changed: not an archive of this program.
    refused,
    // Nothing changed: the archive's secrets are sealed and no passphrase,
    // or another one, was given.
    passphrase_missing,
    passphrase_wrong,
    // Nothing changed: the archive names more key derivation rounds than
    // this server takes.
    key_too_costly,
    // Restored and restarted, but some member could not be written.
    incomplete,
};

// Replaces the configuration by the archive's and restarts. Every header
// and the passphrase are checked before anything is removed, so an archive
// that is not usable as a whole changes nothing; only the settings file and
// files below the table folders are taken, other members are left out with
// a log line. Without a settings member the current settings file stays.
// The secret settings come from the sealed text; an archive made without
// passphrase keeps the server's own, and its rows' secret columns are
// empty: each row names what it lost in its mark, or, where its table keeps
// none, the restore notes it in left_out_notes_file (secrets_to_set.h). An archive without key member (made before archives had one) is
// restored as it lies, secrets included.
// The super administrator's name and password (settings pw_user, pw_pass),
// the system administrators (rows of "admins" without domain) and the
// installation's own page copies (no domain, no account) are his alone to
// change: restored by anybody else (keep_super_administrator), they stay as
// the server holds them, whatever the archive says or lacks. So does each
// domain's visibility: a domain he hid stays hidden (by its id and by its
// names), one he shows stays shown. So do the rows and files of the
// domains he hid (domain_members.h): the archive's rows of such a domain,
// or at the ids and paths they hold, are left out, and theirs stay as they
// were, neither removed nor overwritten. The archive's
// domain administrators are taken, as that restorer could make them anyway,
// but for one whose name the master login or a kept system administrator
// signs in with (administrator_names.h): he is left out and named.
restore_outcome restore_configuration(const str& archive, const str& passphrase, bool keep_super_administrator)
    REQUIRES(ctrl_run_mutex) EXCLUDES(srv_run_mutex);

// The row files the last restore left out because a link of theirs led
// into a domain hidden from its maker or to no row, or because a recorded
// prompt of theirs named a recording not their row's (another row of the
// archive names it too, or its name is another account's), each with the
// column ("dial_plan_entry/50.xml (id)"); empty after a restore that left
// none.
std::vector<str>& rows_left_out_for_links() REQUIRES(ctrl_run_mutex);
// The domain administrators the last restore left out because another
// administrator signs in with their names ("name@domain"); empty after a
// restore that left none.
std::vector<str>& administrators_left_out_for_names() REQUIRES(ctrl_run_mutex);

// Whether a restore of the archive brings its rows' secrets back: sealed
// under a passphrase, or of the old form that holds them in the clear;
// false for one made without passphrase, whose rows wait for theirs.
bool archive_carries_secrets(const str& archive);

// Removes the stored configuration files (".xml", ".wav", "index.txt") below
// the folder at any depth, except in folders whose names begin with
// "audio_" (the prompts); folders and other files stay.
void remove_configuration_files(const str& folder);
// Removes every file below the folder at any depth; the folders stay.
void empty_directory_tree(const str& folder);
