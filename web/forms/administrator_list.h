// The administrator lists of one level: the settings page's numbered rows of
// name, password, e-mail and phone, and the list other clients post. Neither
// gets a stored password back, so an entry without one keeps the password
// stored for its name. ctrl_run_mutex held.
#pragma once
#include <map>
#include <optional>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// What one listed entry sets for an administrator.
struct administrator_entry {
    str name;
    std::optional<str> password;
    str email;
    str phone;
};

// Replaces the administrators of a level (0 the installation's, any other
// that domain's) by the entries, in their order: an entry naming a stored
// administrator of the level updates that row in place, a later entry of the
// same name winning; an entry without a password keeps the stored one; a
// name not stored yet is added when may_add accepts its entry. Every
// administrator of the level that no entry names is removed; other levels'
// rows stay. The caller announces the change.
void replace_administrators(int level, const std::vector<administrator_entry>& entries,
                            bool (*may_add)(const administrator_entry& entry)) REQUIRES(ctrl_run_mutex);

// Why no administrator of the level (0 the installation's, any other that
// domain's) may take the name: administrator_name_taken, in words; empty
// when the name is free or already the level's.
str administrator_name_refusal(int level, const str& name) REQUIRES(ctrl_run_mutex);

// What refused a posted list: the field beside which the page says why.
struct administrator_list_refusal {
    str field;
    str reason;
};

// Rows "admin_name"+N, "admin_pass"+N, "admin_email"+N, "admin_phone"+N for
// N = 0, 1, ... up to the first missing name field, blanks trimmed; blank
// names, and rows posted with "admin_delete"+N, are left out. A repeated name takes its last row, with the password
// posted last or else the one stored before the save. Every named row is
// kept, one without any password with an empty one. A row whose new name
// administrator_name_refusal refuses refuses the whole list: nothing of it
// is stored.
std::optional<administrator_list_refusal> save_administrators(const std::map<str, str>& fields, int level)
    REQUIRES(ctrl_run_mutex);
