// Raw access to the configuration tables over SOAP: DBSet writes, adds or
// deletes a row, DBGet reads named columns of one row, DBIndex a table's id
// counter, DBSearch lists the ids of rows holding given values, with
// paging. Administrators only (the dispatcher's table). Values pass as the
// tables hold them, except secrets: encrypted columns and PINs and
// passwords read as "***". A read never writes. A table these requests do
// not serve, a column the table lacks or one the column rules keep from the
// caller is answered with a fault naming it, and nothing is written.
// Control half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class session;
class table;

// The named table when an outside request may reach it through the SOAP
// API's database requests; null otherwise.
table* soap_reachable_table(const str& name) REQUIRES(ctrl_run_mutex);

void soap_api_db_set(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_db_get(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_db_index(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_db_search(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);

// A request's decimal field: blanks and tabs skipped, an optional "+" then
// an optional "-", digits up to the first other byte; 0 without digits,
// bounded to the int range.
int64_t soap_decimal(const str& text);
