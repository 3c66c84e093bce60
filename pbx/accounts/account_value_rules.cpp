// The values an account's rows may be given from outside.
#include "pbx/accounts/account_value_rules.h"

#include <optional>

#include "db/schema.h"
#include "db/table_by_name.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/column_write_check.h"
#include "pbx/accounts/server_columns.h"
#include "pbx/accounts/forward_target.h"
#include "pbx/accounts/passwords.h"
#include "pbx/accounts/value_choices.h"
#include "runtime/settings/settings.h"

namespace {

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

// What a bulk change never sets of an account type's own row: what belongs
// to one account only (the phone's MAC) and the password and call
// bookkeeping the server keeps. The "users" columns say it in their rules.
bool server_kept_type_column(const str& column)
{
    static const char* const kept[] = {
        "sip_hist", "web_hist", "web_recover", "active_calls", "total_reg", "lastcall",
        "extcall",  "extts",    "euse",        "lync_uuid",    "pnp_open",  "mac",
    };
    for (const char* name : kept)
        if (column == name) return true;
    return false;
}

// The extension's own settings a user writes (user_written_columns).
const char* const user_extension_columns[] = {
    "password",      "web_pass",     "mb_pin",        "first_name",    "display_name", "email_address",
    "email_vmail",   "email_missed", "email_mb_full", "email_all",     "email_status", "vmail_option",
    "cfa",           "cfb",          "cfn",           "cfn_timeout",   "cfd",          "cfa_times",
    "cfb_times",     "cfn_times",    "dnd",           "block_cid",     "anonymous",    "mb_enable",
    "mb_timeout",    "personal",     "cell_dis",      "cell_mwi",      "cell_time",    "cell_night",
    "cell_hunt",     "cell_acd",     "cell_conn",     "cell_c2d",      "cell_never",   "cell_always",
    "hours_mon",     "hours_tue",    "hours_wed",     "hours_thu",     "hours_fri",    "hours_sat",
    "hours_sun",     "hours_holiday", "tz",           "lang_web",      "lang_audio",   "cw",
    "wakeup",        "tagline",      "presence",      "avail",         "mb_play_env",  "fax",
    "actsync_username", "actsync_password", "actsync_address", "actsync_cert", "actsync_calendar",
    "actsync_room",  "actsync_timer", "carddav_email", "max_regs",      "picture",      "profile",
};

bool user_extension_column(const str& column)
{
    for (const char* name : user_extension_columns)
        if (column == name) return true;
    return false;
}

bool user_users_column(const str& column)
{
    const column_rule* rule = find_column_rule(str("users"), column);
    return rule != nullptr && rule->writer == column_writer::user;
}

}  // namespace

const std::vector<str>& user_written_columns()
{
    static const std::vector<str> names = [] {
        std::vector<str> list;
        for (const column_rule& rule : column_rules_of(str("users")))
            if (rule.writer == column_writer::user) list.push_back(str(rule.column));
        for (const char* name : user_extension_columns) list.push_back(str(name));
        return list;
    }();
    return names;
}

bool user_writes_column(const str& type, const str& column)
{
    return user_users_column(column) || (type == "extensions" && user_extension_column(column));
}

bool button_list_of_account(int account, const str& value)
{
    if (no_row(value)) return true;
    const int list = linked_row_id(value);
    if (list <= 0 || !button_lists.exists(list)) return false;
    if (button_lists.get(list, button_lists_col::domain).to_int() != account_domain(account)) return false;
    const str owner = button_lists.get(list, button_lists_col::user);
    return owner.empty() || owner == "0" || owner.to_int() == account;
}

bool dial_plan_of_domain(int domain, const str& value)
{
    return linked_row_refusal(column_link::dial_plan, value, domain) == nullptr;
}

bool location_of_domain_value(int domain, const str& value)
{
    return linked_row_refusal(column_link::location, value, domain) == nullptr;
}

bool registration_limit_allowed(account_requester::rights level, int account, const str& value)
{
    if (value.empty()) return true;
    int wanted = 0;
    if (!count_text(value, wanted)) return false;
    const int installation = ctrl_read_registry(setting::max_regs).to_int();
    switch (level) {
    case account_requester::rights::system_admin:
    case account_requester::rights::super_admin:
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

bulk_column_target bulk_target(account_requester::rights level, const str& type, const str& column)
{
    bulk_column_target target;
    // As in the account lists: a column of "users" first, else one of the
    // type's own table.
    if (users.column_named(column)) {
        target.row_table = &table_access::whole(users);
        target.users_row = true;
    } else if (is_account_type_name(type) && find_table(type).has_column(column)) target.row_table = &find_table(type);
    // A type row's columns have no rule but the mark of left-out secrets.
    const column_rule* rule = find_column_rule(target.users_row ? str("users") : type, column);
    if (column.empty() || target.row_table == nullptr) target.refusal = "unknown";
    else if (rule == nullptr ? server_kept_type_column(column)
                             : rule->writer == column_writer::server || rule->writer == column_writer::archive ||
                                   rule->link == column_link::one_row)
        target.refusal = "kept";
    else if (rule != nullptr && writer_refusal(requester_role(level), rule->writer) != nullptr)
        target.refusal = "system";
    if (target.refusal != nullptr) {
        target.row_table = nullptr;
        target.users_row = false;
    }
    return target;
}

str type_value_refusal(const str& type, const str& column, const str& value)
{
    if (type == "extensions") {
        if (column == "password" || column == "web_pass") {
            if (const char* refusal = password_refusal(value)) return str(refusal);
        } else if (column == "mb_pin") {
            if (const char* refusal = pin_refusal(value)) return str(refusal);
        } else if (is_forward_column(column)) {
            const str refusal = forward_target_refusal(column, value);
            if (!refusal.empty()) return refusal;
        }
    }
    if (const char* refusal = server_column_refusal(type, column, value)) return str(refusal);
    return column_choice_refusal(type, column, value);
}

str account_value_refusal(account_requester::rights level, int account, const str& column, const str& value)
{
    // A type row's column of a "users" name follows the "users" rule; so
    // does the mark of left-out secrets, whose rule holds in every table.
    if (find_column_rule(str("users"), column) != nullptr) {
        const char* refusal =
            column_write_refusal(requester_role(level), str("users"), column, value, account_domain(account));
        return refusal == nullptr ? str() : str(refusal);
    }
    // One list for a user on every face: what his pages do not take, no
    // other face takes from him either.
    if (level == account_requester::rights::user && !user_writes_column(users.get(account, users_col::type), column))
        return str(writer_refusal(writer_role::user, column_writer::domain_admin));
    if (column == "profile") return button_list_of_account(account, value) ? str() : str(unusable_row_refusal);
    if (column == "max_regs")
        return registration_limit_allowed(level, account, value) ? str() : str("the value is beyond what you may give");
    if (is_extension(account) && is_forward_column(column) && column != "cell_dis") {
        const int domain = account_domain(account);
        const str target = value.trim(str(" \t"));
        if (target.empty()) return str();
        // A forward may also name an account of the domain, as the star
        // codes take it.
        if (find_account(domain, target) == 0) {
            const str refusal = forward_target_refusal(column, target);
            if (!refusal.empty()) return refusal;
        }
        // The calls follow a forward only where the extension could call
        // itself: one its plan does not reach would be stored and never
        // followed.
        if (account_hooks.account_may_dial &&
            !account_hooks.account_may_dial(account, forward_target_number(domain, target)))
            return str::sprintf("the extension's dial plan does not reach %s, so calls would not be forwarded "
                                "there; choose a target the extension may call",
                                str::make_arg(target));
        return str();
    }
    if (is_extension(account)) {
        // The history keeps a user from going back to a recent password;
        // the current one posted again is no change and not judged.
        const auto history = column == "password" ? extensions_col::sip_hist
                             : column == "web_pass" ? extensions_col::web_hist
                                                    : std::optional<extensions_col>();
        if (history && !value.empty()) {
            const int row = users.get(account, users_col::id).to_int();
            const str current = extensions.get(row, column == "password" ? extensions_col::password : extensions_col::web_pass);
            if (value != current && password_in_history(row, *history, value)) return str("this password was used before");
        }
    }
    return type_value_refusal(users.get(account, users_col::type), column, value);
}

bool account_value_allowed(account_requester::rights level, int account, const str& column, const str& value)
{
    return account_value_refusal(level, account, column, value).empty();
}
