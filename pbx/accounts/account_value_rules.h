// The values an account's rows may be given from outside (forms, REST,
// SOAP, list imports): the rows another row names must be the account's own
// domain's, and the limits an installation is sold under stay with the
// system administrators. Every face that writes these columns asks here, so
// that no path is left that reaches another tenant. Runs with
// ctrl_run_mutex held.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "pbx/accounts/account_requester.h"

class table;
#include "runtime/sync/half_mutexes.h"

// What a user writes of his own account, on his pages and over REST alike:
// the "users" columns whose rule names the user as writer, then these
// personal settings of his extension's row (names, passwords and PIN,
// forwards, mailbox options, hours, languages, presence and calendar
// links). The rest (dial plan, limits such as the mailbox's size, phones,
// recording and barge rights) is the administrators'.
const std::vector<str>& user_written_columns();
// Whether a user writes the column of his account of that type.
bool user_writes_column(const str& type, const str& column);

// A button list for the account's phones: none (empty or "0"), or a list of
// the account's domain that is shared or the account's own personal list.
// Another domain's list would put that tenant's keys and lamps on them.
bool button_list_of_account(int account, const str& value) REQUIRES(ctrl_run_mutex);
// The same for a domain, before its account exists.
bool dial_plan_of_domain(int domain, const str& value) REQUIRES(ctrl_run_mutex);
// An emergency location: none (empty or "0") or one of the domain's.
bool location_of_domain_value(int domain, const str& value) REQUIRES(ctrl_run_mutex);
// The registration limit an extension may be given by someone of these
// rights: empty (the domain's or the installation's applies) or a count;
// system administrators set any, a domain administrator up to the
// installation's limit, a user up to the domain's (else the installation's).
bool registration_limit_allowed(account_requester::rights level, int account, const str& value)
    REQUIRES(ctrl_run_mutex);
// Where a bulk change of one column to one value for many accounts of a
// type goes for someone of these rights: the "users" row when "users" has
// the column, else the type's own row; or why it is refused: "unknown"
// (neither has it), "kept" (the server keeps it, or it names one account's
// own thing: the account's place, its EPID and phone's MAC address,
// histories and counters, which one value for many would corrupt) or
// "system" (credit and limits, and the caller ID where domain
// administrators may not give it, for system administrators only).
// The column's name comes from the form, so its table is the whole one,
// reached by name.
struct bulk_column_target {
    table* row_table = nullptr;
    // The table is "users" rather than the type's own.
    bool users_row = false;
    const char* refusal = nullptr;
};
bulk_column_target bulk_target(account_requester::rights level, const str& type, const str& column)
    REQUIRES(ctrl_run_mutex);
// The whole rule for one column of the account's "users" row or of its type
// row: a name "users" has follows its rule in db/table_list.h (whichever row
// holds it), and the type row's button list and registration limit their
// own (file columns such as hold music are web/forms/account_file_columns');
// false when the value must not be stored.
bool account_value_allowed(account_requester::rights level, int account, const str& column, const str& value)
    REQUIRES(ctrl_run_mutex);
// The same as the reason the faces show ("<reason>" for the column): empty
// when the value may be stored. A user is refused every column outside
// user_written_columns. Beyond the rules above, a type row's column
// with a fixed list of words takes only those, and an extension's passwords
// and PIN meet the password policy.
str account_value_refusal(account_requester::rights level, int account, const str& column, const str& value)
    REQUIRES(ctrl_run_mutex);
// What of that holds before the account exists (a list's record, a new
// account's fields): the fixed words and the secrets' strength of a column
// of the type's row. Empty when the value may be stored.
str type_value_refusal(const str& type, const str& column, const str& value);
