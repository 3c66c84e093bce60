// The values an account's rows may be given from outside.
#include "pbx/accounts/account_value_rules.h"

#include "db/schema.h"
#include "db/table_by_name.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "runtime/settings/settings.h"

namespace {

// A row id as the columns hold it: plain decimal digits, nothing else.
int row_id(const str& value)
{
    if (value.empty() || value.length() > 9) return 0;
    const unsigned char* bytes = value.peek_bytes();
    for (int i = 0; i < value.length(); i++)
        if (bytes[i] < '0' || bytes[i] > '9') return 0;
    return value.to_int();
}

bool no_row(const str& value)
{
    return value.empty() || value == "0";
}

// A count of registrations: digits only (a sign or a word would read as 0
// or as the other side of the limit).
bool count_text(const str& value, int& count)
{
    if (value.empty() || value.length() > 9) return false;
    const unsigned char* bytes = value.peek_bytes();
    for (int i = 0; i < value.length(); i++)
        if (bytes[i] < '0' || bytes[i] > '9') return false;
    count = value.to_int();
    return true;
}

// What a bulk change never sets: the account's place (domain, type, row,
// names), what belongs to one account only (EPID, the phone's MAC), the
// dialog and password bookkeeping and the counters of its calls.
bool server_kept_column(const str& column)
{
    static const char* const kept[] = {
        "domain",   "type",     "id",          "alias",        "epid",      "dialog_state", "dialog_version",
        "prev_dial_plan", "sip_hist", "web_hist", "web_recover", "active_calls", "total_reg", "lastcall",
        "extcall",  "extts",    "euse",        "lync_uuid",    "pnp_open",  "mac",
    };
    for (const char* name : kept)
        if (column == name) return true;
    return false;
}

}  // namespace

bool button_list_of_account(int account, const str& value)
{
    if (no_row(value)) return true;
    const int list = row_id(value);
    if (list <= 0 || !button_lists.exists(list)) return false;
    if (button_lists.get(list, button_lists_col::domain).to_int() != account_domain(account)) return false;
    const str owner = button_lists.get(list, button_lists_col::user);
    return owner.empty() || owner == "0" || owner.to_int() == account;
}

bool dial_plan_of_domain(int domain, const str& value)
{
    if (no_row(value)) return true;
    const int plan = row_id(value);
    if (plan <= 0 || !dial_plan.exists(plan)) return false;
    return dial_plan.get(plan, dial_plan_col::global) == "true" || dial_plan.get(plan, dial_plan_col::domain).to_int() == domain;
}

bool dial_plan_of_account(int account, const str& value)
{
    return dial_plan_of_domain(account_domain(account), value);
}

bool location_of_domain_value(int domain, const str& value)
{
    if (no_row(value)) return true;
    const int location = row_id(value);
    return location > 0 && locations.exists(location) && locations.get(location, locations_col::domain).to_int() == domain;
}

bool registration_limit_allowed(account_requester::rights level, int account, const str& value)
{
    if (value.empty()) return true;
    int wanted = 0;
    if (!count_text(value, wanted)) return false;
    const int installation = ctrl_read_registry(setting::max_regs).to_int();
    switch (level) {
    case account_requester::rights::system_admin:
        return true;
    case account_requester::rights::domain_admin:
        return wanted <= installation;
    case account_requester::rights::user: {
        const str domain_limit = domains.get(account_domain(account), domains_col::max_regs);
        return wanted <= (domain_limit.is_number() ? domain_limit.to_int() : installation);
    }
    }
    return false;
}

bool column_for_system_admins(const str& column)
{
    return column == "credit" || column == "max_cdrs" || column == "max_call_duration";
}

bulk_column_target bulk_target(account_requester::rights level, const str& type, const str& column)
{
    bulk_column_target target;
    // As in the account lists: a column of "users" first, else one of the
    // type's own table.
    if (users.column_named(column)) {
        target.row_table = &table_access::whole(users);
        target.users_row = true;
    } else if (is_account_type_name(type) && find_table(type).has_column(column)) target.row_table = &find_table(type);
    if (column.empty() || target.row_table == nullptr) target.refusal = "unknown";
    else if (server_kept_column(column)) target.refusal = "kept";
    else if (level != account_requester::rights::system_admin && column_for_system_admins(column))
        target.refusal = "system";
    else if (column == "ani" && level == account_requester::rights::domain_admin &&
             ctrl_read_registry(setting::ani_dom_admin) == "false")
        target.refusal = "system";
    if (target.refusal != nullptr) {
        target.row_table = nullptr;
        target.users_row = false;
    }
    return target;
}

bool account_value_allowed(account_requester::rights level, int account, const str& column, const str& value)
{
    if (level != account_requester::rights::system_admin && column_for_system_admins(column)) return false;
    if (column == "profile") return button_list_of_account(account, value);
    if (column == "dial_plan") return dial_plan_of_account(account, value);
    if (column == "location") return location_of_domain_value(account_domain(account), value);
    if (column == "max_regs") return registration_limit_allowed(level, account, value);
    return true;
}
