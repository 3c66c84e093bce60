// The account user settings resource.
#include "web/rest/account_user_settings.h"

#include <map>

#include "core/json/json.h"
#include "db/schema.h"
#include "integrations/carddav/carddav.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/account_value_rules.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/column_write_check.h"
#include "pbx/accounts/extension_fields.h"
#include "web/rest/rest_access.h"
#include "web/rest/domain_resources.h"
#include "web/rest/extension_locations.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"


namespace {

// The fields of an emergency location a user may post with the settings.
const locations_col location_fields[] = {
    locations_col::name, locations_col::tvalue, locations_col::ttype,  locations_col::e911_num, locations_col::e911_ani,
    locations_col::city, locations_col::state,  locations_col::street, locations_col::zip,      locations_col::country,
};

bool is_location_field(const str& name)
{
    for (const locations_col field : location_fields)
        if (name == locations.name_of(field)) return true;
    return false;
}

// A secret is never shown, and changed on the account's page alone, where
// the password policy's words and the end of other sessions go with it.
bool is_secret_setting(const str& name)
{
    const auto column = extensions.column_named(name);
    return column && extensions.is_encrypted(*column);
}

bool is_user_setting(const str& name)
{
    for (const str& setting : user_settings_names())
        if (setting == name) return true;
    return false;
}

// Why a posted name is not taken before anything is written, with whether
// it is a matter of rights (answered 403) rather than of the value (400);
// empty when it is taken.
str setting_refusal(int account, const str& name, const str& value, bool& rights) REQUIRES(ctrl_run_mutex)
{
    rights = false;
    if (is_location_field(name) || is_carddav_user_setting(name)) return str();
    if (!users.column_named(name) && !extensions.column_named(name)) return str("there is no such setting");
    if (!users.column_named(name) && !is_extension(account)) return str("only an extension has this setting");
    if (is_secret_setting(name)) {
        rights = true;
        return str("a password or PIN is changed on the account's settings page");
    }
    const str refusal = account_value_refusal(account_requester::rights::user, account, name, value);
    rights = !refusal.empty() && is_rights_refusal(refusal);
    return refusal;
}

str read_setting(int account, const str& name) REQUIRES(ctrl_run_mutex)
{
    if (const auto column = users.column_named(name)) return users.get(account, *column);
    // Only an extension has a row of its own in "extensions"; the "id" of
    // any other account names some other extension's row.
    const auto column = extensions.column_named(name);
    return column && is_extension(account) ? get_extension_value(account, *column) : str();
}

void reply_settings(http_request& connection, int account) REQUIRES(ctrl_run_mutex)
{
    str entries;
    if (users.exists(account)) {
        for (const str& name : user_settings_names()) {
            if (!entries.empty()) entries += ",";
            entries += str::sprintf("\"%s\":{\"name\":\"%s\",\"value\":%j}", str::make_arg(name), str::make_arg(name),
                                    str::make_arg(read_setting(account, name)));
        }
        if (is_extension(account) && get_extension_value(account, extensions_col::web_recover) == "true")
            entries += str(",\"change_password\":{\"name\":\"change_password\",\"value\":true}");
    }
    rest_reply(connection, str::sprintf("{\"table\":\"users\",\"settings\":{%s}}", str::make_arg(entries)));
}

// A new location of the account's own from the posted fields, unless the
// domain already has one of that tvalue.
void add_location(int domain, int account, const std::map<str, str>& fields) REQUIRES(ctrl_run_mutex)
{
    const auto tvalue = fields.find(str("tvalue"));
    const str wanted = tvalue == fields.end() ? str() : tvalue->second;
    if (locations.find(locations_col::tvalue, wanted, locations_col::domain, str(domain, 1)) != 0) return;
    const int row = locations.add(false);
    if (row == 0) return;
    for (const locations_col field : location_fields) {
        const auto found = fields.find(str(locations.name_of(field)));
        locations.set(row, field, found == fields.end() ? str() : found->second, false);
    }
    locations.set(row, locations_col::domain, str(domain, 1), false);
    locations.set(row, locations_col::user, str(account, 1), false);
    // A failed write turns the reply into a refusal (rest_reply).
    static_cast<void>(locations.write_row(row, true));
}

void write_settings(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex)
{
    const json body(call.body);
    if (!body.has_string(str("table")) || !body.has_array(str("settings")) ||
        body.member_string(str("table")) != "users" || !users.exists(call.account)) {
        rest_reply(connection, str("{}"));
        return;
    }
    const json::array_view settings = body.member_array(str("settings")).get_array();
    // A setting the account's user may not give refuses the whole body,
    // named with its reason, before anything is written: a phone app must
    // not believe a setting stored that was dropped.
    for (const json& element : settings) {
        const str name = element.member_string(str("name"));
        if (name.empty()) continue;
        const str value = element.member_string(str("value")).trim(str(" \t\r\n"));
        bool rights = false;
        const str refusal = setting_refusal(call.account, name, value, rights);
        if (refusal.empty()) continue;
        if (rights) rest_refuse_write(connection, name, refusal);
        else rest_refuse_value(connection, name, refusal);
        return;
    }
    const bool extension = is_extension(call.account);
    bool users_changed = false;
    std::map<str, str> location;
    for (const json& element : settings) {
        const str name = element.member_string(str("name"));
        const str value = element.member_string(str("value")).trim(str(" \t\r\n"));
        if (name.empty()) continue;
        if (is_user_setting(name)) {
            if (const auto column = users.column_named(name)) {
                users.set(call.account, *column, value, false);
                users_changed = true;
            } else if (extension) {
                set_extension_value(call.account, name, value);
            }
        } else if (is_location_field(name)) {
            location[name] = value;
        }
        // A code starts the account's contact synchronisation (an empty one
        // syncs an existing state at once); "logout" drops it.
        carddav_user_setting(call.domain, call.account, name, value);
    }
    // A failed write turns the reply into a refusal (rest_reply).
    if (users_changed) static_cast<void>(users.write_row(call.account, true));
    if (!location.empty()) add_location(call.domain, call.account, location);
    rest_reply(connection, str("{}"));
}

}  // namespace

const std::vector<str>& user_settings_names()
{
    static const std::vector<str> names = [] {
        std::vector<str> list;
        for (const str& name : user_written_columns())
            if (!is_secret_setting(name)) list.push_back(name);
        return list;
    }();
    return names;
}

void rest_account_user_settings(http_request& connection, const rest_call& call)
{
    if (!authorize_account(connection, call.account)) {
        connection.send_response(403, str("Permission Denied"), str(), str());
        return;
    }
    if (call.method == "GET") {
        reply_settings(connection, call.account);
        return;
    }
    if (call.method == "POST" || call.method == "PUT") {
        write_settings(connection, call);
        return;
    }
    rest_unsupported(connection, "domain admins", true);
}
