// The language, time zone and numbering plan of an account and of a domain,
// each falling back to the next wider one: the account's own setting, its
// domain's, the system's. They read table rows, so they run in the control
// half.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;

// The account's own language when it is an extension or a conference room
// that has one set; otherwise its domain's.
str get_user_web_language(int account) REQUIRES(ctrl_run_mutex);
// The domain's language, otherwise the system's. Domain 0 is the system.
str get_domain_web_language(int domain) REQUIRES(ctrl_run_mutex);

// The domain's "tz", else the system zone (also for domain 0).
str get_domain_timezone(int domain) REQUIRES(ctrl_run_mutex);
// The account's own "tz", else its domain's zone (also for account 0).
str get_user_timezone(int account) REQUIRES(ctrl_run_mutex);

// A dialled or received number of a domain's user in global form, or the
// number unchanged when it is global already, short, not all digits, or the
// domain's plan ("country_code", "area_code") cannot place it.
str to_global_format(int domain, const str& number) REQUIRES(ctrl_run_mutex);
// A global number as the domain's users dial it.
str to_local_format(int domain, const str& number) REQUIRES(ctrl_run_mutex);
// A global number for display to the domain's users, grouped with dashes.
str format_phone_number(int domain, const str& number) REQUIRES(ctrl_run_mutex);
// A number typed with the separators "-", "(", ")", blank, "/" and "." and an
// optional leading "+": its digits (and the "+") in the domain's global form.
// Any other text comes back unchanged; an empty text stays empty.
str normalize_phone_number(int domain, const str& text) REQUIRES(ctrl_run_mutex);
