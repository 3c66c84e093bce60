// The domain configuration resource.
#include "web/rest/domain_config.h"

#include <list>
#include <set>

#include "core/json/json.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/domain_numbers.h"
#include "pbx/accounts/domain_setup.h"
#include "pbx/accounts/passwords.h"
#include "web/forms/administrator_list.h"
#include "web/rest/domain_list.h"
#include "web/rest/domain_resources.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

// The columns this resource reads and writes, in their fixed order, with
// whether only the super administrator may write one: hiding a domain is
// how the super administrator keeps it from the system administrators.
struct config_column {
    domains_col column;
    bool super_only;
};
constexpr config_column config_columns[] = {
    {domains_col::country_code, false},
    {domains_col::max_extensions, false},
    {domains_col::max_attendants, false},
    {domains_col::max_callingcards, false},
    {domains_col::max_hunts, false},
    {domains_col::max_hoots, false},
    {domains_col::max_srvflags, false},
    {domains_col::max_ivrnodes, false},
    {domains_col::max_acds, false},
    {domains_col::max_conferences, false},
    {domains_col::max_colines, false},
    {domains_col::max_calls, false},
    {domains_col::max_trunk_calls, false},
    {domains_col::max_trunk_notify, false},
    {domains_col::max_call_duration, false},
    {domains_col::max_regs, false},
    {domains_col::parm1, false},
    {domains_col::parm2, false},
    {domains_col::parm3, false},
    {domains_col::billing_email, false},
    {domains_col::billing_number, false},
    {domains_col::billing_discount, false},
    {domains_col::billing_firstname, false},
    {domains_col::billing_lastname, false},
    {domains_col::billing_organization, false},
    {domains_col::voice2text, false},
    {domains_col::visible, true},
};

str configuration(int domain) REQUIRES(ctrl_run_mutex)
{
    str administrators;
    for (int row : admins.select(admins_col::domain, str(domain, 1))) {
        if (!administrators.empty()) administrators += ",";
        administrators += str::sprintf("{\"name\":%j,\"email\":%j,\"phone\":%j}",
                                       str::make_arg(admins.get(row, admins_col::name)),
                                       str::make_arg(admins.get(row, admins_col::email)),
                                       str::make_arg(admins.get(row, admins_col::phone)));
    }
    str names;
    for (int row : domain_alias.select(domain_alias_col::domain, str(domain, 1))) {
        if (!names.empty()) names += ",";
        names += str::sprintf("%j", str::make_arg(domain_alias.get(row, domain_alias_col::name)));
    }
    str pairs;
    for (const config_column& column : config_columns) {
        if (!pairs.empty()) pairs += ",";
        pairs += str::sprintf("\"%S\":%j", str::make_arg(domains.name_of(column.column)),
                              str::make_arg(domains.get(domain, column.column)));
    }
    return str::sprintf("{\"primary\":%j,\"alias\":[%s],\"admins\":[%s],%s}", str::make_arg(domain_name(domain)),
                        str::make_arg(names), str::make_arg(administrators), str::make_arg(pairs));
}

void reconcile_administrators(int domain, const json& list) REQUIRES(ctrl_run_mutex)
{
    const str domain_text(domain, 1);
    std::set<str> unlisted;
    for (int row : admins.select(admins_col::domain, domain_text)) unlisted.insert(admins.get(row, admins_col::name));
    for (const json& item : list.get_array()) {
        const str name = item.member_string(str("name"));
        if (name.empty()) continue;
        const bool has_password = item.has_string(str("password"));
        const str password = item.member_string(str("password"));
        if (unlisted.count(name) != 0) {
            const int row = admins.find(admins_col::name, name, admins_col::domain, domain_text);
            if (row == 0) continue;
            if (has_password) admins.set(row, admins_col::password, password, false);
            admins.set(row, admins_col::phone, item.member_string(str("phone")), false);
            admins.set(row, admins_col::email, item.member_string(str("email")), false);
            // A failed write turns the reply into a refusal (rest_reply).
            static_cast<void>(admins.write_row(row, true));
            unlisted.erase(name);
            continue;
        }
        if (!has_password || !check_password_strength(password)) continue;
        const int row = admins.add(false);
        if (row == 0) continue;
        admins.set(row, admins_col::domain, domain_text, false);
        admins.set(row, admins_col::name, name, false);
        admins.set(row, admins_col::password, password, false);
        admins.set(row, admins_col::phone, item.member_string(str("phone")), false);
        admins.set(row, admins_col::email, item.member_string(str("email")), false);
        // A failed write turns the reply into a refusal (rest_reply).
        static_cast<void>(admins.write_row(row, true));
    }
    for (const str& name : unlisted) admins.remove_where(admins_col::name, name, admins_col::domain, domain_text);
}

str save(int domain, const str& body, bool super) REQUIRES(ctrl_run_mutex)
{
    const json object(body);
    if (object.has_array(str("alias"))) {
        std::list<str> names;
        for (const json& item : object.member_array(str("alias")).get_array())
            if (item.get_type() == json::type_string) names.push_back(item.get_string());
        const str result = set_domain_aliases(domain, names);
        if (result != "ok") return result;
    }
    for (const config_column& column : config_columns) {
        const str name(domains.name_of(column.column));
        if (!object.has_string(name) || (column.super_only && !super)) continue;
        domains.set(domain, column.column, object.member_string(name), false);
        if (column.column == domains_col::country_code) normalize_domain_numbers(domain, true);
    }
    if (object.has_array(str("admins"))) reconcile_administrators(domain, object.member_array(str("admins")));
    // A failed write turns the reply into a refusal (rest_reply).
    static_cast<void>(domains.write_row(domain, true));
    return str("ok");
}

}  // namespace

void rest_domain_config(http_request& connection, const rest_call& call)
{
    if (!authorize_system_admin(connection) || !domain_visible_to_caller(connection, call.domain)) {
        rest_refuse(connection);
        return;
    }
    const bool super = rest_caller_is_super(connection);
    if (!names_domain_exactly(call.args[0], call.domain)) {
        rest_not_found(connection);
        return;
    }
    if (call.method == "GET") {
        rest_reply(connection, configuration(call.domain));
        return;
    }
    if (call.method == "POST" || call.method == "PUT") {
        // Nobody takes a name another administrator signs in with; the
        // whole change is refused before any of it is made.
        const json object(call.body);
        if (object.has_array(str("admins")))
            for (const json& item : object.member_array(str("admins")).get_array()) {
                const str name = item.member_string(str("name"));
                if (const str refusal = administrator_name_refusal(call.domain, name); !refusal.empty()) {
                    rest_refuse_value(connection, str("name"), refusal);
                    return;
                }
                // An administrator nobody could sign in as is not made in
                // silence: the whole change is refused, in words.
                if (name.empty()) {
                    rest_refuse_value(connection, str("name"), str("an administrator needs a name; nothing was stored"));
                    return;
                }
                const bool known = admins.find(admins_col::name, name, admins_col::domain, str(call.domain, 1)) != 0;
                if (!known && (!item.has_string(str("password")) ||
                               !check_password_strength(item.member_string(str("password"))))) {
                    rest_refuse_value(connection, str("password"),
                                      str::sprintf("the new administrator %s needs a password the password policy "
                                                   "accepts; nothing was stored",
                                                   str::make_arg(name)));
                    return;
                }
            }
        rest_reply(connection, str::sprintf("%j", str::make_arg(save(call.domain, call.body, super))));
        return;
    }
    rest_unsupported(connection, "domain admins", true);
}
