// Actions on the rows a list page ticked: accounts, trunks, address book
// entries, dial plans, locations and live calls. Every action works in the
// request's domain and passes over rows that are missing, of another domain
// or not the session's to change (a user: only its own account). The form
// dispatcher runs the *_form actions; the REST interface runs bulk_action
// and account_action. ctrl_run_mutex held.
#pragma once
#include <map>
#include <set>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
struct account_requester;

// The list pages' buttons.
void delete_call_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_selected_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void reboot_selected_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void disable_selected_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void enable_selected_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_trunks_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void disable_trunks_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void enable_trunks_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_address_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void white_list_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void black_list_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void clear_reg_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void remove_cellphone_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void remove_email_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void remove_mac_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_dialplan_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_locations_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void account_action_form(http_request& connection) REQUIRES(ctrl_run_mutex);

// Rows of a selection: the blank-separated ids or names of a list field, or
// the ids that ticked boxes carry as the second "_"-separated part of
// their field names.
using form_fields = std::map<str, str>;
std::set<int> selected_row_ids(const form_fields& fields);
// A list button pressed with no row ticked changes nothing: the page says
// so, where the button's word ("Deleted.") would claim otherwise. True when
// the request names no row.
bool nothing_ticked(http_request& connection) REQUIRES(ctrl_run_mutex);

// One of "delete_selected", "enable_selected" and "disable_selected" on
// "accounts", "trunks", "adrbooks" or "dialplans" of the domain, with the
// rights of the requester. Deleting accounts runs as a job of the domain
// (long_job.h) whose progress the session given, if any, sees. False
// when nothing was done because another job of the domain is running.
bool bulk_action(int domain, const str& type, const str& action, const form_fields& fields,
                 const account_requester& requester, const str& session_id = str()) REQUIRES(ctrl_run_mutex);
// One named action ("reboot_selected", "clear_reg", "remove_mac" ...) on the
// accounts listed in the field "accounts".
void account_action(int domain, const str& action, const form_fields& fields, const account_requester& requester)
    REQUIRES(ctrl_run_mutex);
// The welcome mail to each account of the selection. The accounts that got
// none with the reason, those of one reason together ("200, 201: no e-mail
// address is set; 303: no mail server is set"); empty when every one got
// its mail, which sent counts.
str send_selected_welcome_mails(int domain, const form_fields& fields, const account_requester& requester, int& sent)
    REQUIRES(ctrl_run_mutex);
// The names, comma-separated, of the accounts of the selection that the
// welcome mail cannot reach: those without an e-mail address, and accounts
// that are no extension (they have none). Empty when every one has one;
// reachable counts the others.
str selected_without_email(int domain, const form_fields& fields, const account_requester& requester,
                           int& reachable) REQUIRES(ctrl_run_mutex);

// Ends a live call: a queue's or hunt group's own hang-up, a mailbox's
// hang-up, then 486 for all but queues and hunt groups.
void clear_call_object(int call_object) REQUIRES(ctrl_run_mutex);
// Lets a phone claim the extension by plug and play for that many minutes
// (an extension without a MAC takes any phone's).
void open_for_pnp(int account, int minutes, const account_requester& requester) REQUIRES(ctrl_run_mutex);
