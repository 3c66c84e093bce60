// Reaching the global tables by name: for code that picks a table at run time
// (page templates, admin pages, the SOAP API, star codes, uploads, account
// types), and emptying the configuration before an archive is restored.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;
class table;

// The table names that one caller lets outside input choose. The caller
// keeps the list, a static array of names, for as long as it asks with it.
// Tables that hold credentials, keys or file paths to delete ("extensions",
// "macs", "certificates", "wipers") stay out of reach whatever it lists.
class table_allow_list {
public:
    template <int n>
    constexpr table_allow_list(const char* const (&allowed)[n]) : names(allowed), count(n)
    {
    }
    bool lists(const str& name) const;

private:
    const char* const* names;
    int count;
};

// The global table of that name, compared byte for byte. Any other name is
// logged and gives unknown_table. Names from outside pass is_table_name first.
table& find_table(const str& name);
// The table whose row files lie in the folder of that name, for the
// configuration archives, which carry every stored table: also those no
// name above reaches (the administrators, the audio rows). nullptr for a
// folder of no table.
table* find_stored_table(const str& folder);
// Whether outside input may reach the table of that name through this caller.
bool is_table_name(const str& name, const table_allow_list& allowed);
// What points into the tables that clear_all_tables empties: the call
// objects' pending timers and the index of button subscriptions. Their units
// install these at start-up; a null one is skipped.
struct table_clear_duties {
    void (*clear_cobj_callbacks)() = nullptr;
    void (*clear_button_subscriptions)() = nullptr;
};
extern table_clear_duties table_clear_hooks;

// Writes every batch that waits, now and durably: the timed round of lazy
// rows (bindings, accounts' last calls, call records), the writes already
// handed over, and what every stored table holds and its files lack (rows
// marked changed, such as those whose write failed, and id counters), before
// the process ends. False when a file could not be written.
[[nodiscard]] bool write_all_changed_rows() REQUIRES(ctrl_run_mutex);

// Empties the configuration tables (rows, row files, indexes, ids) and what
// points into them, before a configuration archive is unpacked.
void clear_all_tables() REQUIRES(ctrl_run_mutex);

// Memory-only, nameless and without columns: reads of it are empty and
// writes of a column are ignored.
extern table unknown_table;
