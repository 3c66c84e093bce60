// Domain row resources and the account settings resource.
#include "web/rest/domain_resources.h"

#include <algorithm>
#include <type_traits>

#include "core/json/json.h"
#include "db/column_rules.h"
#include "db/schema.h"
#include "db/table_by_name.h"
#include "integrations/hotel/uhll_links.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_value_rules.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/column_write_check.h"
#include "web/forms/account_file_columns.h"
#include "web/rest/account_aliases.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

// The id of a row that must belong to the domain; 0 when it names no row of
// it (a missing row, another domain's or one of no domain).
template <class C>
int domain_row(const typed_table<C>& rows, const str& id, int domain) REQUIRES(ctrl_run_mutex)
{
    const int row = id.to_int();
    if (row <= 0 || !rows.exists(row)) return 0;
    return rows.get(row, C::domain).to_int() == domain ? row : 0;
}

// The common frame of a row resource: the access check, then GET shows the
// row and POST or PUT writes the members the table has; the row must exist.
// The rows of a table with column rules (rules_table) take a write only
// when every member passes them; the others refuse a change of the columns
// never_written. A member that names no column refuses the write too.
template <class C>
bool row_resource(http_request& connection, const rest_call& call, typed_table<C>& rows, int row,
                  const char* rules_table, std::initializer_list<C> never_written, const char* unsupported)
    REQUIRES(ctrl_run_mutex)
{
    if (!authorize_domain_admin(connection, call.domain)) {
        rest_refuse(connection);
        return false;
    }
    const bool reads = call.method == "GET";
    const bool writes = call.method == "POST" || call.method == "PUT";
    if (!reads && !writes) {
        rest_unsupported(connection, unsupported, true);
        return false;
    }
    if (row == 0) {
        rest_not_found(connection);
        return false;
    }
    if (reads) {
        rest_reply(connection, rest_row_json(rows, row, {}));
        return false;
    }
    const std::map<str, str> members = rest_body_members(call.body);
    // A member the row has no column for, or one the server keeps changed,
    // would be answered as stored: it refuses the body in words instead.
    for (const auto& [name, value] : members) {
        const auto column = rows.column_named(name);
        if (!column) {
            rest_refuse_value(connection, name, str("there is no such column"));
            return false;
        }
        if (std::find(never_written.begin(), never_written.end(), *column) != never_written.end() &&
            rows.get(row, *column) != value) {
            rest_refuse_write(connection, name, str(writer_refusal(rest_writer_role(connection), column_writer::server)));
            return false;
        }
    }
    if (rules_table != nullptr) {
        const writer_role role = rest_writer_role(connection);
        for (const auto& [name, value] : members) {
            if (!rows.column_named(name)) continue;
            if (const char* refusal = row_change_refusal(role, str(rules_table), row, name, value, call.domain)) {
                rest_refuse_write(connection, name, str(refusal));
                return false;
            }
        }
    }
    for (const auto& [name, value] : members) {
        const auto column = rows.column_named(name);
        if (!column || std::find(never_written.begin(), never_written.end(), *column) != never_written.end()) continue;
        rows.set(row, *column, value, true, true);
    }
    // A failed write turns the reply into a refusal (rest_reply).
    static_cast<void>(rows.write_row(row, true));
    rest_reply(connection, str("{}"));
    return true;
}

}  // namespace

account_requester::rights rest_rights(http_request& connection)
{
    if (!authorize_system_admin(connection)) return account_requester::rights::domain_admin;
    return rest_caller_is_super(connection) ? account_requester::rights::super_admin
                                            : account_requester::rights::system_admin;
}

writer_role rest_writer_role(http_request& connection)
{
    return requester_role(rest_rights(connection));
}

domain_reader rest_reader(http_request& connection)
{
    return domain_reader(rest_writer_role(connection));
}

void rest_refuse_write(http_request& connection, const str& column, const str& reason)
{
    const bool unusable = reason == unusable_row_refusal;
    const str text = str::sprintf("%s: %s", str::make_arg(column), str::make_arg(reason));
    connection.send_response_nocache(unusable ? 404 : 403, str(unusable ? "notfound" : "Permission Denied"),
                                     str("application/json"), str::sprintf("{\"error\":%j}", str::make_arg(text)));
}

void rest_refuse_value(http_request& connection, const str& column, const str& reason)
{
    const str text = str::sprintf("%s: %s", str::make_arg(column), str::make_arg(reason));
    connection.send_response_nocache(400, str("Bad Request"), str("application/json"),
                                     str::sprintf("{\"error\":%j}", str::make_arg(text)));
}

account_requester rest_domain_requester(http_request& connection, int domain)
{
    account_requester requester;
    requester.level = rest_rights(connection);
    requester.admin_domain = domain;
    requester.variables[str("domain")] = str(domain, 1);
    return requester;
}

str rest_row_json(const table& rows, int row, const std::set<str>& left_out)
{
    std::map<str, str> values;
    rows.get_values(row, values);
    for (auto it = values.begin(); it != values.end();) {
        if (left_out.count(it->first) || rows.is_encrypted(it->first))
            it = values.erase(it);
        else
            ++it;
    }
    return rest_members_json(values);
}

str rest_members_json(const std::map<str, str>& values)
{
    str members;
    for (const auto& [column, value] : values) {
        if (!members.empty()) members += ",";
        members += str::sprintf("%j:%j", str::make_arg(column), str::make_arg(value));
    }
    return str("{") + members + str("}");
}

std::map<str, str> rest_body_members(const str& body)
{
    std::map<str, str> members;
    const json parsed(body);
    for (const auto& member : parsed.get_map()) members[member.key] = member.value.get_string();
    return members;
}

void rest_domain_settings(http_request& connection, const rest_call& call)
{
    const bool wrote = row_resource(connection, call, domains, call.domain, "domains", {}, "domain settings");
    if (!wrote || !rest_body_members(call.body).count(str("uhll_adr"))) return;
    // The hotel link follows its address; a change of the DMM code alone
    // opens nothing.
    const str address = domains.get(call.domain, domains_col::uhll_adr);
    if (address.empty()) uhll_disconnect(call.domain);
    else uhll_connect(call.domain, address, domains.get(call.domain, domains_col::uhll_dmm));
}

void rest_domain_edit_trunk(http_request& connection, const rest_call& call)
{
    const str id = call.args.empty() ? str() : call.args[0];
    row_resource(connection, call, trunks, domain_row(trunks, id, call.domain), "trunks", {}, "domain userlist");
}

void rest_domain_edit_adrbook(http_request& connection, const rest_call& call)
{
    const str id = call.args.empty() ? str() : call.args[0];
    row_resource(connection, call, adrbook, domain_row(adrbook, id, call.domain), nullptr,
                 {adrbook_col::domain, adrbook_col::user}, "domain edit adrbook");
}

void rest_domain_user_settings(http_request& connection, const rest_call& call)
{
    if (!authorize_domain_admin(connection, call.domain)) {
        rest_refuse(connection);
        return;
    }
    const str name = call.args.empty() ? str() : call.args[0];
    if (name.empty()) {
        rest_not_found(connection);
        return;
    }
    const bool reads = call.method == "GET";
    if (!reads && call.method != "POST" && call.method != "PUT") {
        rest_unsupported(connection, "domain settings", true);
        return;
    }
    const str d(call.domain, 1);
    const int account = find_account(call.domain, name);
    // No such account: nothing to show or change, and no answer that reads
    // as a saved change.
    if (account == 0) {
        rest_not_found(connection);
        return;
    }
    table& type_table = find_table(account == 0 ? str() : users.get(account, users_col::type));
    const int type_row = account == 0 ? 0 : users.get(account, users_col::id).to_int();
    const int alias_row = user_alias.find(user_alias_col::domain, d, user_alias_col::name, name);
    if (reads) {
        str merged =
            rest_row_json(users, account, {users_col::alias, users_col::domain, users_col::type, users_col::id});
        for (const str& part : {rest_row_json(type_table, type_row,
                                              {str("dial_plan"), str("password"), str("web_pass"), str("mb_pin"),
                                               str("lync_password"), str("actsync_password")}),
                                rest_row_json(user_alias, alias_row, {user_alias_col::user, user_alias_col::domain})}) {
            if (part.length() <= 2) continue;
            merged = merged.length() <= 2 ? part
                                          : merged.leftstr(merged.length() - 1) + str(",") +
                                                part.midstr(1);
        }
        rest_reply(connection, merged);
        return;
    }
    static const std::set<str> never_written = {str("alias"), str("domain"), str("type"),
                                                str("id"),    str("disabled"), str("user")};
    const int personal = button_lists.find(button_lists_col::domain, d, button_lists_col::user, str(account, 1));
    const std::map<str, str> members = rest_body_members(call.body);
    // A column the caller may not write, a button list, dial plan or
    // location of another domain, or a limit beyond what the requester may
    // give refuses the request with its reason, and nothing of it is written.
    const account_requester::rights level = rest_rights(connection);
    // The alias's name follows the rules of the alias resource: not another
    // alias's of the domain, not another domain's number, a global number
    // only from who may give one.
    str alias_new_name;
    if (const auto named = members.find(str("name")); named != members.end()) {
        alias_new_name = alias_name(call.domain, alias_row, named->second, may_give_global_number(connection));
        if (alias_new_name.empty()) {
            rest_refuse_write(connection, str("name"), str("the name is another's or not one you may give"));
            return;
        }
    }
    for (const auto& [column, value] : members) {
        if (never_written.count(column)) continue;
        // A "users" name follows the "users" rule in either row; the type
        // row's own columns (button list, registration limit) their own.
        str refusal;
        const bool stored = type_table.has_column(column) && type_table.get(type_row, column) == value;
        const column_rule* alias_rule =
            user_alias.column_named(column) ? find_column_rule(str("user_alias"), column) : nullptr;
        if (users.column_named(column)) {
            const char* users_refusal =
                row_change_refusal(requester_role(level), str("users"), account, column, value, call.domain);
            if (users_refusal != nullptr) refusal = str(users_refusal);
        } else if (alias_rule != nullptr && user_alias.get(alias_row, *user_alias.column_named(column)) != value) {
            // The alias's recorded name is the server's: a name of another
            // file would be served and played as the alias's.
            if (const char* alias_refusal = writer_refusal(requester_role(level), alias_rule->writer))
                refusal = str(alias_refusal);
        } else if (!stored) {
            refusal = account_value_refusal(level, account, column, value);
            if (refusal.empty() && type_table.has_column(column) &&
                !file_column_value_allowed(account, users.get(account, users_col::type), column, value))
                refusal = str(unusable_row_refusal);
        }
        if (!refusal.empty()) {
            // A limit beyond the requester's is one of rights; a word outside
            // the column's list or a weak password one of the value's form.
            if (is_rights_refusal(refusal) || column == "max_regs") rest_refuse_write(connection, column, refusal);
            else rest_refuse_value(connection, column, refusal);
            return;
        }
    }
    for (const auto& [column, value] : members) {
        if (never_written.count(column)) continue;
        const auto users_column = users.column_named(column);
        if (users_column) users.set(account, *users_column, value, true, true);
        if (type_table.has_column(column)) {
            if (column == "profile" && personal != 0 && value.to_int() != personal &&
                button_lists.get(personal, button_lists_col::name).empty())
                delete_button_list(personal);
            type_table.set(type_row, column, value, true, true);
        }
        // Alias names are found by their lower-case, normalised form.
        if (const auto alias_column = user_alias.column_named(column))
            user_alias.set(alias_row, *alias_column, *alias_column == user_alias_col::name ? alias_new_name : value,
                           true, true);
    }
    // A failed write turns the reply into a refusal (rest_reply).
    static_cast<void>(users.write_row(account, true));
    static_cast<void>(type_table.write_row(type_row, true));
    static_cast<void>(user_alias.write_row(alias_row, true));
    rest_reply(connection, str("{}"));
}
