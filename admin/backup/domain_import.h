// A domain archive read into a domain that exists (the target): every row
// becomes a new row of the target with a new id, the names the archive uses
// for dial plans, trunks, locations, hold music, button lists and accounts
// are looked up again in the target, and the files are written under names
// built from the new ids. The target keeps its id, name and domain names.
// Control half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

enum class domain_import_outcome {
    // Something was imported (a row created or the target's row changed).
    imported,
    // Nothing changed: no domain archive, or nothing in it to take.
    refused,
    // Nothing changed: the archive's secrets are sealed and no passphrase,
    // or another one, was given.
    passphrase_missing,
    passphrase_wrong,
};

// Only columns the export writes are taken, and the owner columns (domain,
// user, profile, id) are set by the import alone, so a crafted description
// cannot reach rows of another domain. A trunk, dial plan or button list
// whose name the target already has is not added again. The passphrase
// opens the sealed columns; an archive made without one leaves them empty,
// and one made before archives had a key member holds them in the clear.
domain_import_outcome import_domain(int target, const str& archive, const str& passphrase) REQUIRES(ctrl_run_mutex);
