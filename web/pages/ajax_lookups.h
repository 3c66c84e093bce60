// The small questions the admin page scripts ask while a form is typed:
// does an agent list name existing accounts, is a name taken, is it a
// service flag, which accounts, speed-dial codes or address book numbers
// begin with what was typed, and which account id or type carries a name.
// Answers are computed afresh from the tables on every request; nothing is
// cached or written. Every value taken from a table is XML-escaped, since
// names and address book entries are typed by users. The domain is always
// the one the session works in. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Blank-separated names: 200 "Ok" when all exist, else 404 with the first
// missing name.
str ajax_verify_agents(const str& names, int domain) REQUIRES(ctrl_run_mutex);
// 200 "Already Exists" when an enabled account carries the name, else 404.
str ajax_verify_extension(const str& name, int domain) REQUIRES(ctrl_run_mutex);
// 200 "Ok" when the name is a service flag of the domain, else 404.
str ajax_verify_service_flag(const str& name, int domain) REQUIRES(ctrl_run_mutex);

// Accounts of one type whose (lower-case) name begins with the prefix.
str ajax_suggest_extensions(const str& prefix, int domain) REQUIRES(ctrl_run_mutex);
str ajax_suggest_attendants(const str& prefix, int domain) REQUIRES(ctrl_run_mutex);
str ajax_suggest_conferences(const str& prefix, int domain) REQUIRES(ctrl_run_mutex);
str ajax_suggest_service_flags(const str& prefix, int domain) REQUIRES(ctrl_run_mutex);
str ajax_suggest_ivrnodes(const str& prefix, int domain) REQUIRES(ctrl_run_mutex);
// The domain's speed-dial codes beginning with the prefix ("8" stands for
// the codes that begin with "*").
str ajax_speed_codes_in_use(const str& prefix, int domain) REQUIRES(ctrl_run_mutex);
// Numbers of the session account's address book entries whose first name
// or name begins with the prefix (any case); account is decimal text.
str ajax_suggest_users(const str& prefix, int domain, const str& account) REQUIRES(ctrl_run_mutex);
// Accounts of every type whose first name, display text or name begins
// with the prefix (any case).
str ajax_suggest_accounts(const str& prefix, int domain, const str& account) REQUIRES(ctrl_run_mutex);

// The account id (decimal) or type table name of the lower-case name in
// the domain; empty when no name matches.
str ajax_get_user_id(int domain, const str& name) REQUIRES(ctrl_run_mutex);
str ajax_get_user_type(int domain, const str& name) REQUIRES(ctrl_run_mutex);

// Makes the builders of this unit and of the live views, the dial plan
// trial and the template texts the answers of the admin pages' AJAX
// commands (web/server/ajax_commands.h). Once, at start-up.
void register_ajax_builders();
