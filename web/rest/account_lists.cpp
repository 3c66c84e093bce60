// Account lists: select-box choices, record tables and the page actions.
#include "web/rest/account_lists.h"

#include <ctime>
#include <map>
#include <set>

#include "core/json/json.h"
#include "core/string/file_helpers.h"
#include "core/string/html_text.h"
#include "core/text/encoding.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/address_book.h"
#include "pbx/conference/conference_bookings.h"
#include "pbx/conference/conference_lists.h"
#include "prov/ring_tones.h"
#include "runtime/locale/date_text.h"
#include "runtime/locale/language.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "web/forms/user_form.h"
#include "web/pages/timezone_options.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"
#include "web/server/session_language.h"
#include "web/templates/session_variable_keywords.h"

namespace {

const char* const json_type = "application/json";
// Settings from this number on belong to no page.
constexpr int page_settings = 280;

// The words of one request and what every list reads of its session.
struct list_request {
    http_request& connection;
    int domain;
    int account;
    std::vector<str> words;
    session& web_session;
    str language;
    bool edit_mode;

    str word(int n) const { return n < int(words.size()) ? words[n] : str(); }
};

str selected(bool on)
{
    return str(on ? "true" : "false");
}

// The dictionary text of a key; in edit mode the key follows it, so that
// translators see which entry a choice comes from.
str key_text(const list_request& request, const str& file, const str& entry)
{
    const str text = translate(file, entry, request.language);
    if (!request.edit_mode) return text;
    const str key = file.empty() ? entry : file + str("#") + entry;
    return text + str(":") + key;
}

// A numbered setting's value, or the session field of that name. Secret
// settings read as empty: the lists are open to every user, and the choice
// they mark would otherwise tell a password or key one guess at a time.
str setting_or_field(const list_request& request, const str& name) REQUIRES(ctrl_run_mutex)
{
    const int number = registry_index(name);
    if (number < page_settings) {
        if (secret_setting(number)) return str();
        return ctrl_read_registry(static_cast<setting>(number));
    }
    return get_session_field(request.web_session, name);
}

str default_item(const str& name, bool chosen)
{
    return str::sprintf("{ \"name\":%j, \"value\":\"\", \"selected\":%j }", str::make_arg(name),
                        str::make_arg(selected(chosen)));
}

str default_item_unselected(const str& name)
{
    return str::sprintf("{ \"name\":%j, \"value\":\"\" }", str::make_arg(name));
}

// Values come from settings and row names an administrator typed, so they
// are escaped like the names.
str value_item(const str& name, const str& value, bool chosen)
{
    return str::sprintf("{ \"name\":%j, \"value\":%j, \"selected\":%j }", str::make_arg(name), str::make_arg(value),
                        str::make_arg(selected(chosen)));
}

str option_list(const std::vector<str>& items)
{
    str joined;
    for (const str& item : items) {
        if (!joined.empty()) joined += ",";
        joined += item;
    }
    return str("{\"list\":[") + joined + str("]}");
}

void reply_plain(http_request& connection, const str& body) REQUIRES(ctrl_run_mutex)
{
    connection.send_response(200, str("Ok"), str(json_type), body);
}

str list_languages(const list_request& request) REQUIRES(ctrl_run_mutex)
{
    const str current = named_account_value(request.account, request.word(1));
    std::vector<str> items = {default_item(key_text(request, request.word(4), request.word(3)), current.empty())};
    const int number = registry_index(request.word(2));
    if (number < page_settings && !secret_setting(number)) {
        const str codes = ctrl_read_registry(static_cast<setting>(number));
        for (int i = 0;; i++) {
            const str code = codes.field(i, ' ');
            if (code.empty()) break;
            items.push_back(value_item(key_text(request, str(), code), code, code == current));
        }
    }
    return option_list(items);
}

str list_timezones(const list_request& request) REQUIRES(ctrl_run_mutex)
{
    // A secret setting marks no zone: the field is left out.
    const int number = registry_index(request.word(1));
    const str field = number < page_settings && secret_setting(number) ? str() : request.word(1);
    return str("{\"list\":[") +
           get_json_timezone_options(request.web_session, field, request.word(2), request.language) + str("]}");
}

str list_moh(const list_request& request) REQUIRES(ctrl_run_mutex)
{
    const str key = request.word(3).empty() ? str() : request.word(4) + str("#") + request.word(3);
    const int current = setting_or_field(request, request.word(1)).to_int();
    str name = translate(str(), key, request.language);
    if (request.edit_mode) name = name + str(":") + key;
    std::vector<str> items = {default_item(name, current == 0)};
    for (int row : mohs.select()) {
        const str owner = mohs.get(row, mohs_col::domain);
        if (!owner.empty() && owner.to_int() != request.connection.domain) continue;
        items.push_back(value_item(mohs.get(row, mohs_col::name), str(row, 1), row == current));
    }
    return option_list(items);
}

str list_locations_set(const list_request& request) REQUIRES(ctrl_run_mutex)
{
    int current = users.get(request.account, users_col::location).to_int();
    if (current == 0) current = domains.get(request.connection.domain, domains_col::default_location).to_int();
    const str label = translate_for_session(request.connection.session_id, request.word(2), request.word(1));
    std::vector<str> items = {default_item(label, current == 0)};
    const str d(request.domain, 1);
    std::set<int> rows = locations.select(locations_col::user, str(), locations_col::domain, d);
    for (int row : locations.select(locations_col::user, str(request.account, 1), locations_col::domain, d)) rows.insert(row);
    for (int row : rows) {
        if (row == 0) continue;
        items.push_back(value_item(locations.get(row, locations_col::name), str(row, 1), row == current));
    }
    return option_list(items);
}

str list_melodies(const list_request& request) REQUIRES(ctrl_run_mutex)
{
    const str file = ctrl_read_registry(setting::ring_description);
    const str current = setting_or_field(request, request.word(1));
    std::vector<str> items;
    if (!request.word(2).empty()) {
        const str key = file + str("#") + request.word(2);
        str name = translate(str(), key, request.language);
        if (request.edit_mode) name = name + str(":") + key;
        items.push_back(default_item_unselected(name));
    }
    for (const auto& [tone, entry] : ringtones) {
        if (entry.intercom) continue;
        str name = translate_or_empty(file, tone, request.language);
        if (name.empty()) name = tone;
        items.push_back(value_item(name, tone, tone == current));
    }
    return option_list(items);
}

str list_flags(const list_request& request) REQUIRES(ctrl_run_mutex)
{
    const str current = named_account_value(request.account, request.word(1));
    auto keyed = [&](const str& entry) {
        const str key = request.word(5) + str("#") + entry;
        str name = translate(str(), key, request.language);
        if (request.edit_mode) name = name + str(":") + key;
        return name;
    };
    std::vector<str> items = {default_item_unselected(keyed(request.word(2))),
                              str::sprintf("{ \"name\":%j, \"value\":\"specify\", \"selected\":%j }",
                                           str::make_arg(keyed(request.word(3))),
                                           str::make_arg(selected(current == "specify")))};
    for (int flag : select_accounts(users_col::type, str("srvflags"), users_col::domain, str(request.domain, 1))) {
        const int row = users.get(flag, users_col::id).to_int();
        items.push_back(value_item(srvflags.get(row, srvflags_col::display), str(flag, 1), current.to_int() == flag));
    }
    return option_list(items);
}

str list_confrooms(const list_request& request) REQUIRES(ctrl_run_mutex)
{
    const str label = translate_for_session(request.connection.session_id, request.word(4), request.word(3));
    std::vector<str> items;
    for (int room : select_accounts(users_col::type, str("conferences"), users_col::domain, str(request.domain, 1))) {
        const int row = users.get(room, users_col::id).to_int();
        if (conferences.get(row, conferences_col::type) != "scheduled") continue;
        const str account = account_name(room);
        const str room_name = conferences.get(row, conferences_col::name);
        const str name = room_name.empty() ? account
                                           : str::sprintf("%s (%s)", str::make_arg(text_to_html(room_name)),
                                                          str::make_arg(account));
        items.push_back(str::sprintf("{ \"name\":%j, \"value\":%j, \"selected\":\"false\" }", str::make_arg(name),
                                     str::make_arg(account)));
    }
    if (items.empty())
        items.push_back(str::sprintf("{ \"name\":%j, \"value\":\"-\", \"selected\":\"false\" }",
                                     str::make_arg(text_to_html(label))));
    return option_list(items);
}

str list_adrbook(const list_request& request) REQUIRES(ctrl_run_mutex)
{
    // The book of the session, whatever account the path names: a user sees
    // only the book the pages show the user.
    return adrbook_json(request.connection.domain, request.connection.user, request.web_session.variable("search"),
                        request.web_session.variable("maxlen").to_int(), request.word(1) == "true");
}

str list_locations(const list_request& request) REQUIRES(ctrl_run_mutex)
{
    std::vector<str> items;
    for (int row : locations.select(locations_col::domain, str(request.domain, 1), locations_col::user, str(request.account, 1))) {
        if (row == 0) continue;
        auto column = [&](locations_col name)
                          REQUIRES(ctrl_run_mutex) { return str::make_arg(locations.get(row, name)); };
        items.push_back(str::sprintf(
            "{\"id\":%j, \"name\":%j, \"token\":%j, \"street\":%j, \"city\":%j, \"state\":%j, \"country\":%j}",
            str::make_arg(str(row, 1)), column(locations_col::name), column(locations_col::tvalue),
            column(locations_col::street), column(locations_col::city), column(locations_col::state),
            column(locations_col::country)));
    }
    return option_list(items);
}

str list_actsync(const list_request& request) REQUIRES(ctrl_run_mutex)
{
    const str search = request.word(2).to_lower();
    std::vector<str> items;
    for (int row : synced_contacts.select(synced_contacts_col::user, str(request.account, 1))) {
        if (row == 0) continue;
        if (!search_match(search, synced_contacts.get(row, synced_contacts_col::number)) &&
            !search_match(search, synced_contacts.get(row, synced_contacts_col::first)) &&
            !search_match(search, synced_contacts.get(row, synced_contacts_col::name)))
            continue;
        auto column = [&](synced_contacts_col name)
                          REQUIRES(ctrl_run_mutex) { return str::make_arg(synced_contacts.get(row, name)); };
        items.push_back(str::sprintf(
            "{\"id\":%j, \"firstname\":%j, \"lastname\":%j, \"number\":%j, "
            "\"number2\":%j, \"mobile\":%j, \"type\":%j}",
            str::make_arg(str(row, 1)), column(synced_contacts_col::first), column(synced_contacts_col::name),
            column(synced_contacts_col::number), column(synced_contacts_col::number2),
            column(synced_contacts_col::mobile), column(synced_contacts_col::type)));
    }
    return option_list(items);
}

// "2016 02 26 10:11:53 6" becomes "02/26/2016 10:11:53".
str start_display(unsigned start, const str& zone)
{
    const str local = format_local_time(int64_t(start), zone);
    return str::sprintf("%s/%s/%s %s", str::make_arg(local.field(1, ' ')), str::make_arg(local.field(2, ' ')),
                        str::make_arg(local.field(0, ' ')), str::make_arg(local.field(3, ' ')));
}

str list_confs(const list_request& request) REQUIRES(ctrl_run_mutex)
{
    const str zone = get_user_timezone(request.account);
    const int64_t cutoff = int64_t(::time(nullptr)) - ctrl_read_registry(setting::conf_expiry).to_int();
    std::vector<str> items;
    for (int row : schedules.select(schedules_col::moderator, str(request.account, 1))) {
        auto column = [&](schedules_col name) REQUIRES(ctrl_run_mutex) { return schedules.get(row, name); };
        const bool kept = column(schedules_col::start).empty() ||
                          int64_t(column(schedules_col::end).to_unsigned()) >= cutoff ||
                          column(schedules_col::record) == "true";
        if (!kept) {
            log_add_with_domain(
                log_category::APP, 6, request.domain >= 1 ? request.domain : 0,
                str::sprintf("Deleting expired conference %s", str::make_arg(column(schedules_col::name))));
            delete_scheduled_conference(row);
            continue;
        }
        // The conference records a booking under the booking's key; the
        // player names the booking, and the server finds the file again
        // for its moderator only.
        const str link = booking_recording_for(row, request.account).empty()
                             ? str()
                             : str::sprintf("<audio controls preload=\"none\"><source src=\"playback.wav?conf=%d\" "
                                            "type=\"audio/wav\"></audio>",
                                            str::make_arg(row));
        items.push_back(str::sprintf(
            "{\"confid\":%j, \"name\":%j, \"recording\":%j, \"initcall\":%j, \"display\":%j, \"username\":%j, "
            "\"modpin\":%j, \"userpin\":%j, \"filelink\":%j}",
            str::make_arg(str(row, 1)), str::make_arg(text_to_html(column(schedules_col::name))),
            str::make_arg(str(column(schedules_col::record) == "true" ? " (R)" : "")),
            str::make_arg(str(column(schedules_col::initiate_call) == "true" ? " (A)" : "")),
            str::make_arg(start_display(column(schedules_col::start).to_unsigned(), zone)),
            str::make_arg(text_to_html(account_name(column(schedules_col::id).to_int()))),
            str::make_arg(column(schedules_col::mpin)), str::make_arg(column(schedules_col::upin)),
            str::make_arg(link)));
    }
    return option_list(items);
}

str list_identity(const list_request& request) REQUIRES(ctrl_run_mutex)
{
    return str::sprintf("{\"user\":%j,\"userid\":%j}", str::make_arg(account_name(request.account)),
                        str::make_arg(str(request.account, 1)));
}

str list_greeting_files(const list_request& request)
{
    const str a(request.account, 1);
    std::vector<std::pair<str, str>> files = {{str("recordings/name") + a + str(".wav"), str("name")}};
    for (int n = 1; n <= 5; n++)
        files.push_back({str("recordings/personal") + a + str("-") + str(n, 1) + str(".wav"),
                         str("personal") + str(n, 1)});
    files.push_back({str("recordings/ringback") + a + str(".wav"), str("ringback")});
    std::vector<str> keys;
    for (const auto& [file, key] : files)
        if (file_exists(file)) keys.push_back(str::sprintf("%j", str::make_arg(key)));
    return option_list(keys);
}

// Removes the listed locations; false, with nothing removed, when one of them
// is a row of another account or domain.
bool delete_locations(const list_request& request, const json& body) REQUIRES(ctrl_run_mutex)
{
    if (!body.has_string(str("table")) || !body.has_array(str("list"))) return true;
    if (body.member_string(str("table")) != "locations") return true;
    std::vector<int> rows;
    for (const json& item : body.member_array(str("list")).get_array()) {
        const std::vector<str> parts = [&] {
            const std::list<str> pieces = split_list(item.member_string(str("id")), '_');
            return std::vector<str>(pieces.begin(), pieces.end());
        }();
        const int row = parts.size() >= 2 ? parts[1].to_int() : 0;
        if (row == 0 || !locations.exists(row)) continue;
        if (locations.get(row, locations_col::domain).to_int() != request.domain ||
            locations.get(row, locations_col::user).to_int() != request.account)
            return false;
        rows.push_back(row);
    }
    for (int row : rows) locations.remove(row);
    return true;
}

void delete_conf(const list_request& request, const json& body) REQUIRES(ctrl_run_mutex)
{
    if (!body.has_string(str("confid")) || request.account == 0) return;
    const int row = body.member_string(str("confid")).to_int();
    if (schedules.exists(row) && schedules.get(row, schedules_col::moderator).to_int() == request.account) {
        delete_scheduled_conference(row);
        return;
    }
    log_add_with_domain(log_category::WEBSERVER, 2, request.domain >= 1 ? request.domain : 0,
                        str("Cannot delete conference because ID does not match moderator ID"));
}

// A location the account may choose: one of its own or a shared one of its
// domain.
bool location_of_account(int row, int domain, int account) REQUIRES(ctrl_run_mutex)
{
    if (!locations.exists(row) || locations.get(row, locations_col::domain).to_int() != domain) return false;
    const str user = locations.get(row, locations_col::user);
    return user.empty() || user.to_int() == account;
}

// Saves the posted page; false, with nothing saved, when the form chooses a
// location of another account or domain.
bool saveform(const list_request& request, const json& body) REQUIRES(ctrl_run_mutex)
{
    if (!body.has_array(str("list"))) return true;
    std::map<str, str> form;
    const str blanks(" \t\r\n");
    for (const json& item : body.member_array(str("list")).get_array()) {
        const str name = item.member_string(str("name"));
        const str value = item.member_string(str("value")).trim(blanks);
        auto found = form.find(name);
        if (found != form.end())
            found->second = found->second.empty() ? value : found->second + str(" ") + value;
        else
            form[name] = value;
    }
    const auto location = form.find(str("location"));
    if (form.count(str("setloc")) && location != form.end() && location->second.to_int() != 0 &&
        !location_of_account(location->second.to_int(), request.domain, request.account))
        return false;
    save_form_data(request.connection, form, str(request.domain, 1), str(request.account, 1));
    return true;
}

}  // namespace

std::vector<str> account_list_words(const str& list_text)
{
    const std::list<str> words = split_list(list_text, ',');
    return std::vector<str>(words.begin(), words.end());
}

void rest_account_list(http_request& connection, const rest_call& call)
{
    if (!authorize_account(connection, call.account)) {
        connection.send_response(403, str("Permission Denied"), str(), str());
        return;
    }
    session& web_session = get_session(connection.session_id);
    str language = web_session.variable("lang");
    if (language.empty()) language = get_system_web_language();
    list_request request{connection,
                         call.domain,
                         call.account,
                         account_list_words(call.args.empty() ? str() : call.args[0]),
                         web_session,
                         language,
                         web_session.variable("editmode") == "true"};
    const str name = request.word(0);
    if (call.method == "POST" || call.method == "PUT") {
        const json body(call.body);
        if (name == "delete_locations" && !delete_locations(request, body)) {
            rest_not_found(connection);
            return;
        }
        if (name == "delete_conf") delete_conf(request, body);
        if (name == "saveform" && !saveform(request, body)) {
            rest_not_found(connection);
            return;
        }
        rest_reply(connection, str("{}"));
        return;
    }
    if (call.method != "GET") {
        rest_unsupported(connection, "domain admins", true);
        return;
    }
    using lister = str (*)(const list_request&);
    static const std::map<str, std::pair<lister, bool>> lists = {
        {str("list_languages"), {list_languages, false}},
        {str("list_timezones"), {list_timezones, false}},
        {str("list_moh"), {list_moh, false}},
        {str("list_locations_set"), {list_locations_set, true}},
        {str("list_melodies"), {list_melodies, true}},
        {str("list_flags"), {list_flags, true}},
        {str("list_confrooms"), {list_confrooms, false}},
        {str("list_adrbook"), {list_adrbook, false}},
        {str("list_locations"), {list_locations, false}},
        {str("list_actsync"), {list_actsync, false}},
        {str("list_confs"), {list_confs, false}},
        {str("list_identity"), {list_identity, false}},
        {str("list_greeting_files"), {list_greeting_files, false}},
    };
    const auto found = lists.find(name);
    if (found == lists.end()) {
        rest_reply(connection, str("{}"));
        return;
    }
    const str body = found->second.first(request);
    if (found->second.second)
        reply_plain(connection, body);
    else
        rest_reply(connection, body);
}
