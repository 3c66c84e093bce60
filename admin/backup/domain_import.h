// A domain archive read into a domain that exists (the target): every row
// becomes a new row of the target with a new id, the names the archive uses
// for dial plans, trunks, locations, hold music, button lists and accounts
// are looked up again in the target, and the files are written under names
// built from the new ids. The target keeps its id, name and domain names.
// An archive of many accounts is read in steps (domain_importer), one record
// at a time, so that the control half is never held for the whole archive.
// Control half, ctrl_run_mutex held.
#pragma once
#include <memory>
#include <vector>

#include "core/string/str.h"
#include "db/column_rules.h"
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
    // Nothing changed: the archive names more key derivation rounds than
    // this server takes.
    key_too_costly,
};

// A record of the archive the import did not make, as an administrator
// knows it ("4711", "trunk Carrier"), and why ("the number 4711 is already
// taken, here or by another domain").
struct domain_import_refusal {
    str record;
    str reason;
    // Not made because the target has it already (a trunk, dial plan or
    // button list of that name, an account of that number and type, an
    // identical address book entry or web page): no failure, and told as
    // such.
    bool present = false;
};

// One archive read into one target. open reads the archive once: its
// members, the records of its description and its key. Every write_next
// then makes one record, in the order that lets each find the rows it
// names already made: trunks, dial plans (their entries' trunks looked up),
// button lists, the domain's own settings, address book entries and web
// pages, accounts (their dial plan, location, button list and line trunk
// looked up), and last the keys of the button lists, which name accounts.
// So a record is whole once written, and an import that ends early leaves
// no row naming something by a name it has not looked up. The archive stays
// held by the importer until it is destroyed; the tables' values are copies.
//
// Only columns the export writes are taken, and the owner columns (domain,
// user, profile, id) are set by the import alone, so a crafted description
// cannot reach rows of another domain. A trunk, dial plan or button list
// whose name the target already has is not added again. The passphrase
// opens the sealed columns; an archive made without one leaves them empty,
// and one made before archives had a key member holds them in the clear.
// A secret left out (or sealed and not opened) is marked on its row where
// the table keeps the mark, as a restore marks it: a room stays closed to
// every caller, an extension's phones and web sign-in stay shut, until the
// secret is set.
class domain_importer {
public:
    // The importer's role decides, through the column rules, which of the
    // domain's own settings the archive may change.
    explicit domain_importer(int target, writer_role importer = writer_role::system_admin);
    ~domain_importer();
    domain_importer(const domain_importer&) = delete;
    domain_importer& operator=(const domain_importer&) = delete;

    // Anything but imported: nothing can be written (the target is missing,
    // the archive holds no domain description, or its key does not open),
    // and the importer holds nothing of the archive.
    domain_import_outcome open(const str& archive, const str& passphrase) REQUIRES(ctrl_run_mutex);
    // The records the archive holds: the "of N" of the progress.
    int total() const;
    // The records handled so far, made or not.
    int handled() const;
    // Handles the next record: it is either made, and named in made (an
    // account with what stays closed of it until a secret the archive left
    // out is set: "800 (refuses every caller until its PIN is set)"), or
    // not, and appended to refusals (as there already, or with why not);
    // a dial plan made may add refusals of entries beside it. False,
    // writing nothing, when no record is left or the target domain no
    // longer exists (a record of a deleted domain is never written).
    bool write_next(std::vector<domain_import_refusal>& refusals, std::vector<str>& made) REQUIRES(ctrl_run_mutex);
    // Some row was made or the target's row changed.
    bool imported() const;
    // Lets go of the archive and every record not yet made.
    void close();

    // What the import keeps between its steps; its source alone reads it.
    struct state;

private:
    std::unique_ptr<state> held;
};

// The whole archive at once, for archives known to be small; refusals, when
// given, receives what was left out.
domain_import_outcome import_domain(int target, const str& archive, const str& passphrase,
                                    std::vector<domain_import_refusal>* refusals = nullptr) REQUIRES(ctrl_run_mutex);
