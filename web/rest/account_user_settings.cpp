// The user settings resource of an account.
#include "web/rest/account_user_settings.h"

#include <map>

#include "core/json/json.h"
#include "db/schema.h"
#include "db/table.h"
#include "integrations/carddav/carddav.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

// The settings of the document, in its order.
const char* const user_settings[] = {
    "first_name", "display_name", "position", "picture", "cell_dis", "no_vpa", "cell_time", "cell_night",
    "cell_hunt", "cell_acd", "cell_conn", "cell_c2d", "cell_never", "cell_always", "hours_mon", "hours_tue",
    "hours_wed", "hours_thu", "hours_fri", "hours_sat", "hours_sun", "hours_holiday", "tz", "lang_web",
    "lang_audio", "melody", "moh", "adrbook_pref", "include_local", "lync_username", "lync_authname", "presence",
    "dialog_subscribe", "location", "pickups", "orbits", "block_cid", "cw", "wakeup", "cfa", "cfa_times", "cfb",
    "cfb_times", "cfn", "cfn_timeout", "cfn_times", "cfd", "anonymous", "cfr", "dnd", "email_address",
    "email_vmail", "vmail_option", "email_missed", "email_mb_full", "email_all", "email_status",
    "email_black_call", "wakeup_fail_email", "mb_enable", "mb_timeout", "mb_size", "name_use", "mailbox_access",
    "mwi", "cell_mwi", "mailbox_escape", "mailbox_group", "mb_play_env", "mb_offer_cell", "actsync_username",
    "actsync_address", "actsync_cert", "actsync_calendar", "actsync_room", "actsync_timer", "carddav_email",
    "crm_username", "crm_address", "crm_type", "view_settings", "sip_hist", "web_hist", "profile",
};
// Written but never shown: the account's own secrets.
const char* const secret_settings[] = {"password", "web_pass", "mb_pin", "lync_password", "actsync_password",
                                       "crm_password"};
const char* const location_fields[] = {"name", "tvalue", "ttype", "e911_num", "e911_ani",
                                       "city", "state", "street", "zip", "country"};

// Only the settings of the document and the secrets may be written: the
// columns that tie the account to its names, domain, type and limits stay
// out of reach of a posted name.
bool writable(const str& name)
{
    for (const char* setting : user_settings)
        if (name == setting) return true;
    for (const char* setting : secret_settings)
        if (name == setting) return true;
    return false;
}

bool is_location_field(const str& name)
{
    for (const char* field : location_fields)
        if (name == field) return true;
    return false;
}

str settings_document(int account) REQUIRES(ctrl_run_mutex)
{
    const int extension = users.get(account, str("id")).to_int();
    str entries;
    for (const char* setting : user_settings) {
        const str name(setting);
        const str value = users.has_column(name) ? users.get(account, name) : extensions.get(extension, name);
        if (!entries.empty()) entries += ',';
        entries += str::sprintf("\"%s\":{\"name\":\"%s\",\"value\":%j}", str::make_arg(name), str::make_arg(name),
                                str::make_arg(value));
    }
    if (extensions.get(extension, str("web_recover")) == "true")
        entries += ",\"change_password\":{\"name\":\"change_password\",\"value\":true}";
    return str::sprintf("{\"table\":\"users\",\"settings\":{%s}}", str::make_arg(entries));
}

void add_location(int domain, int account, const std::map<str, str>& fields) REQUIRES(ctrl_run_mutex)
{
    const auto tvalue = fields.find(str("tvalue"));
    const str wanted = tvalue == fields.end() ? str() : tvalue->second;
    for (int row : locations.select())
        if (locations.get(row, str("tvalue")) == wanted) return;
    const int row = locations.add(false);
    for (const char* field : location_fields) {
        const auto found = fields.find(str(field));
        locations.set(row, str(field), found == fields.end() ? str() : found->second, false);
    }
    locations.set(row, str("domain"), str(domain, 1), false);
    locations.set(row, str("user"), str(account, 1), true);
}

}  // namespace

void rest_account_user_settings(http_request& connection, const rest_call& call)
{
    const int account = call.account;
    if (!authorize_account(connection, account)) {
        rest_refuse(connection);
        return;
    }
    // Only an extension has the row these settings live in; any other
    // account's "id" names a row of another table.
    if (!users.exists(account) || !is_extension(account)) {
        rest_not_found(connection);
        return;
    }
    if (call.method == "GET") {
        rest_reply(connection, settings_document(account));
        return;
    }
    if (call.method != "POST" && call.method != "PUT") {
        rest_unsupported(connection, "domain admins", true);
        return;
    }
    const json body(call.body);
    const str table_name = body.member_string(str("table"));
    if (table_name == "users" && body.has_array(str("settings"))) {
        std::map<str, str> location;
        for (const json& setting : body.member_array(str("settings")).get_array()) {
            const str name = setting.member_string(str("name"));
            const str value = setting.member_string(str("value")).trim(str(" \t\r\n"));
            if (name.empty()) continue;
            if (writable(name) && users.has_column(name)) {
                users.set(account, name, value, true);
            } else if (writable(name) && extensions.has_column(name)) {
                set_extension_value(account, name, value);
            } else if (is_location_field(name)) {
                location[name] = value;
            }
            carddav_user_setting(call.domain, account, name, value);
        }
        if (!location.empty()) add_location(call.domain, account, location);
    }
    rest_reply(connection, str("{}"));
}
