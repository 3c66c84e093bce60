// The button list forms: creating a shared list ("addbutton"), saving a
// list's keys from the key table or a CSV text ("savebutton"), a user's
// choice of list for the own phones ("editbutton"), deleting ("bd") and
// copying ("bc") a list; and telling an account's phones to fetch their
// keys again. ctrl_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

// The most keys a CSV text may give a list; a longer text changes nothing
// and sets the session variable "buttons_refused" to "size".
constexpr int max_imported_button_keys = 1000;

// Saves the list the fields name (administrators) or the session account's
// own list (users, or "mode" "user"), then tells the phones that show it.
void save_buttons(session& web_session, const std::map<str, str>& fields) REQUIRES(ctrl_run_mutex);
// The user's choice of a shared list (or "Automatic") for the own phones.
void change_user_button_profile(session& web_session, const std::map<str, str>& fields) REQUIRES(ctrl_run_mutex);
// Each REGISTER binding of the account gets its key list again and a
// check-sync without reboot.
void notify_button_change(int account) REQUIRES(ctrl_run_mutex);
// The name a copy of the list gets: "Sales (Copy)", else "Sales (Copy 2)",
// and so on, the first that no list of any domain has.
str button_copy_name(const str& name) REQUIRES(ctrl_run_mutex);

void add_button_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void save_button_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void edit_button_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_button_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void copy_button_form(http_request& connection) REQUIRES(ctrl_run_mutex);
