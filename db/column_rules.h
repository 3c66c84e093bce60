// Who may write each column of the tenant tables (domains, accounts, trunks,
// dial plans and their entries) and which row a column's value names, read
// from the schema's own column list (db/table_list.h), so that every face
// that writes these rows asks one table and a new column must state its
// rule. The check of a named row's domain lives above, in
// pbx/accounts/column_write_check.h.
#pragma once
#include <span>

#include "core/string/str.h"

// The least role that may write a column from outside. caller_id is a
// domain administrator where the installation lets domain administrators
// give caller numbers (setting ani_dom_admin), else a system administrator;
// server means no face writes it. archive is the mark of the secrets an
// archive left out (table::left_out_secrets_column), in every table that
// has it: only a restore or an import writes it, and setting the secret
// takes its name off; no face writes it, not even one making a new row, so
// that nobody opens a room or an account that waits for its secret.
enum class column_writer : unsigned char { user, domain_admin, caller_id, system_admin, super_admin, server, archive };

// The row a column's value names, which must be of the written row's domain
// or shared by a system administrator; one_row marks a value only one row
// may hold (never set for many rows at once).
enum class column_link : unsigned char { no_link, dial_plan, trunk, location, moh, button_list, account, one_row };

// Who asks to write.
enum class writer_role : unsigned char { user, domain_admin, system_admin, super_admin };

struct column_rule {
    const char* column;
    column_writer writer;
    column_link link;
};

// The rules of a tenant table in its column order; empty for any other
// table, whose columns these rules do not cover.
std::span<const column_rule> column_rules_of(const str& table);
// One column's rule; null when the table has no rules or no such column.
// The mark of left-out secrets has its rule in every table, and so has
// each column that names a file the server made (db/row_files.h): the
// server's alone.
const column_rule* find_column_rule(const str& table, const str& column);
// Why the role may not write a column of this writer, as the faces show it;
// null when it may.
const char* writer_refusal(writer_role role, column_writer writer);
