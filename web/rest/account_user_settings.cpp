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

bool is_user_setting(const str& name)
{
    for (const str& setting : user_settings_names())
        if (setting == name) return true;
    return false;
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
    // A value the account may not take refuses the whole body, named with
    // its reason, before anything is written: a phone app must not believe
    // a setting stored that was dropped.
    for (const json& element : settings) {
        const str name = element.member_string(str("name"));
        if (name.empty() || !is_user_setting(name)) continue;
        const str value = element.member_string(str("value")).trim(str(" \t\r\n"));
        const str refusal = account_value_refusal(account_requester::rights::user, call.account, name, value);
        if (refusal.empty()) continue;
        if (is_rights_refusal(refusal)) rest_refuse_write(connection, name, refusal);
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
        // Only the personal settings are written: the account's names,
        // domain, type, dial plan, credit and state stay the administrators'.
        if (is_user_setting(name)) {
            if (!account_value_allowed(account_requester::rights::user, call.account, name, value)) continue;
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
        for (const char* name :
             {"first_name",   "display_name",  "position",         "picture",         "cell_dis",
              "no_vpa",       "cell_time",     "cell_night",       "cell_hunt",       "cell_acd",
              "cell_conn",    "cell_c2d",      "cell_never",       "cell_always",     "hours_mon",
              "hours_tue",    "hours_wed",     "hours_thu",        "hours_fri",       "hours_sat",
              "hours_sun",    "hours_holiday", "tz",               "lang_web",        "lang_audio",
              "melody",       "moh",           "adrbook_pref",     "include_local",   "lync_username",
              "lync_authname", "presence",     "dialog_subscribe", "location",        "pickups",
              "orbits",       "block_cid",     "cw",               "wakeup",          "cfa",
              "cfa_times",    "cfb",           "cfb_times",        "cfn",             "cfn_timeout",
              "cfn_times",    "cfd",           "anonymous",        "cfr",             "dnd",
              "email_address", "email_vmail",  "vmail_option",     "email_missed",    "email_mb_full",
              "email_all",    "email_status",  "email_black_call", "wakeup_fail_email", "mb_enable",
              "mb_timeout",   "mb_size",       "name_use",         "mailbox_access",  "mwi",
              "cell_mwi",     "mailbox_escape", "mailbox_group",   "mb_play_env",     "mb_offer_cell",
              "actsync_username", "actsync_address", "actsync_cert", "actsync_calendar", "actsync_room",
              "actsync_timer", "carddav_email", "crm_username",    "crm_address",     "crm_type",
              "view_settings", "sip_hist",     "web_hist",         "profile"})
            list.push_back(str(name));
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
