// The column write decision of the tenant tables.
#include "pbx/accounts/column_write_check.h"

#include "db/schema.h"
#include "db/table.h"
#include "db/table_by_name.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/domain_rows.h"
#include "pbx/accounts/server_columns.h"

namespace {

// The owner's verdict on a named row: its domain, and whether a system
// administrator shared it with every domain.
const char* owner_refusal(bool exists, int owner, bool shared, int domain)
{
    return exists && (owner == domain || shared) ? nullptr : unusable_row_refusal;
}

}  // namespace

int linked_row_id(const str& value)
{
    if (value.empty() || value.length() > 9) return 0;
    const unsigned char* bytes = value.peek_bytes();
    for (int i = 0; i < value.length(); i++)
        if (bytes[i] < '0' || bytes[i] > '9') return 0;
    return value.to_int();
}

// One answer for a missing row and another domain's, so that the refusal
// tells nothing of other tenants' rows.
const char* const unusable_row_refusal = "it names no row this domain may use";

const char* const hidden_domain_row_refusal = "there is no such domain";

writer_role requester_role(account_requester::rights level)
{
    switch (level) {
    case account_requester::rights::user:
        return writer_role::user;
    case account_requester::rights::domain_admin:
        return writer_role::domain_admin;
    case account_requester::rights::system_admin:
        return writer_role::system_admin;
    case account_requester::rights::super_admin:
        return writer_role::super_admin;
    }
    return writer_role::user;
}

const char* linked_row_refusal(column_link link, const str& value, int domain)
{
    if (link == column_link::no_link || link == column_link::one_row) return nullptr;
    if (value.empty() || value == "0") return nullptr;
    if (link == column_link::trunk && (value == "-" || value == "+" || value == "*")) return nullptr;
    const int row = linked_row_id(value);
    if (row <= 0) return unusable_row_refusal;
    switch (link) {
    case column_link::dial_plan:
        return owner_refusal(dial_plan.exists(row), dial_plan.get(row, dial_plan_col::domain).to_int(),
                             dial_plan.get(row, dial_plan_col::global) == "true", domain);
    case column_link::trunk:
        // The rule routing applies to every call.
        return trunk_serves_domain(row, domain) ? nullptr : unusable_row_refusal;
    case column_link::location:
        return owner_refusal(locations.exists(row), locations.get(row, locations_col::domain).to_int(), false, domain);
    case column_link::moh:
        return hold_music_serves_domain(row, domain) ? nullptr : unusable_row_refusal;
    case column_link::button_list:
        return owner_refusal(button_lists.exists(row), button_lists.get(row, button_lists_col::domain).to_int(), false,
                             domain);
    case column_link::account:
        return owner_refusal(users.exists(row), users.get(row, users_col::domain).to_int(), false, domain);
    case column_link::no_link:
    case column_link::one_row:
        break;
    }
    return nullptr;
}

const char* column_write_refusal(writer_role role, const str& table, const str& column, const str& value, int domain)
{
    const column_rule* rule = find_column_rule(table, column);
    if (rule == nullptr) return "there is no such column";
    if (domain != 0 && (!domains.exists(domain) || domain_hidden_from(role, domain))) return hidden_domain_row_refusal;
    if (const char* refusal = writer_refusal(role, rule->writer)) return refusal;
    if (const char* refusal = server_column_refusal(table, column, value)) return refusal;
    return linked_row_refusal(rule->link, value, domain);
}

const char* row_change_refusal(writer_role role, const str& table, int row, const str& column, const str& value,
                               int domain)
{
    if (row > 0 && find_column_rule(table, column) != nullptr) {
        const class table& rows = find_table(table);
        if (rows.exists(row) && rows.get(row, column) == value) return nullptr;
    }
    return column_write_refusal(role, table, column, value, domain);
}

bool is_rights_refusal(const str& reason)
{
    if (reason == unusable_row_refusal || reason == hidden_domain_row_refusal) return true;
    for (writer_role role :
         {writer_role::user, writer_role::domain_admin, writer_role::system_admin, writer_role::super_admin}) {
        for (column_writer writer : {column_writer::domain_admin, column_writer::caller_id, column_writer::system_admin,
                                     column_writer::super_admin, column_writer::server, column_writer::archive}) {
            const char* refusal = writer_refusal(role, writer);
            if (refusal != nullptr && reason == refusal) return true;
        }
    }
    return false;
}

int dial_plan_domain(int plan)
{
    return plan > 0 && dial_plan.exists(plan) ? dial_plan.get(plan, dial_plan_col::domain).to_int() : 0;
}
