// REST dispatch: path elements, the four routing tables and the shared
// replies.
#include "web/rest/rest_dispatch.h"

#include "core/text/encoding.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/acd/queue_email.h"
#include "pbx/attendant/hunt_group.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_session.h"
#include "web/rest/system_actions.h"
#include "web/rest/system_administrators.h"
#include "web/rest/system_pages.h"
#include "web/rest/system_settings.h"
#include "web/rest/account_lists.h"
#include "web/rest/account_user_settings.h"
#include "web/rest/domain_account_lists.h"
#include "web/rest/domain_resources.h"
#include "web/rest/trunk_resources.h"
#include "web/rest/address_book_resources.h"
#include "web/rest/domain_actions.h"
#include "web/rest/button_resources.h"
#include "web/rest/attendant_settings.h"
#include "web/rest/mailbox_resources.h"
#include "web/rest/log_resources.h"
#include "web/rest/dictionary_resources.h"
#include "web/rest/access_list_resources.h"
#include "web/rest/audio_template_resources.h"
#include "web/rest/hold_music_resources.h"
#include "web/rest/image_resources.h"
#include "web/rest/recording_resources.h"
#include "web/rest/status_resources.h"
#include "web/rest/account_user_settings.h"
#include "web/rest/account_aliases.h"
#include "web/rest/room_commands.h"
#include "web/rest/action_url_settings.h"
#include "web/rest/extension_locations.h"
#include "web/rest/domain_admin_record.h"
#include "web/rest/wallboards.h"
#include "web/rest/billing_settings.h"
#include "web/rest/did_numbers.h"
#include "web/rest/domain_config.h"
#include "web/rest/domain_list.h"
#include "web/rest/record_lists.h"
#include "web/rest/update_resources.h"
#include "web/server/connection.h"
#include "web/server/replies.h"
#include "web/server/session.h"
#include "web/server/system_admin_faces.h"
#include "web/templates/web_file_store.h"

namespace {

const char* const json_type = "application/json";

// One row of a routing table: the path word, the resource's key, the least
// element count it needs, the elements passed whole (in order), the element
// passed as its part before '.', and the element passed as a list.
struct route_row {
    const char* word;
    const char* key;
    int least = 0;
    std::vector<int> whole;
    int dotted = -1;
    int listed = -1;
    bool list_keeps_empties = false;
};

// /rest/domain/<d>/<word>[/...]
const std::vector<route_row>& domain_rows()
{
    static const std::vector<route_row> rows = {
        {"config", "domain/config", 4, {2}},
        {"billing", "domain/billing", 4, {2}},
        {"admin", "domain/admin", 4, {}},
        {"settings", "domain/settings", 4, {}},
        {"user_settings", "domain/user_settings", 4, {4}},
        {"domain_trunks", "domain/domain_trunks", 4, {}},
        {"edit_trunk", "domain/edit_trunk", 4, {4}},
        {"dialplans", "domain/dialplans", 4, {}},
        {"edit_dialplan", "domain/edit_dialplan", 4, {4}},
        {"adrbook", "domain/adrbook", 4, {}},
        {"edit_adrbook", "domain/edit_adrbook", 4, {4}},
        {"buttonlists", "domain/buttonlists", 4, {4}},
        {"edit_buttonlist", "domain/edit_buttonlist", 4, {4, 5}},
        {"status", "domain/status", 4, {4}},
        {"userlist", "domain/userlist", 4, {4}},
        {"system_setting", "domain/system_setting", 4, {4}},
        {"domain_action", "domain/domain_action", 4, {}},
        {"addacc", "domain/addacc", 4, {}},
        {"job", "domain/job", 4, {}},
        {"users", "domain/users", 4, {}},
        {"srvflags", "domain/srvflags", 4, {}},
        {"location", "domain/location", 4, {}},
        {"moh", "domain/moh", 4, {4}},
        {"recs", "recs", 4, {}, -1, 4, true},
        {"image", "image", 4, {4}, 5},
        {"actionurl_settings", "domain/actionurl_settings", 4, {}},
        {"room", "domain/room", 6, {4, 5, 6}},
    };
    return rows;
}

// /rest/domain/<d>/account/<a>/<word>[/...]
const std::vector<route_row>& account_rows()
{
    static const std::vector<route_row> rows = {
        {"user_settings", "account/user_settings", 6, {}},
        {"list", "account/list", 7, {6}},
        {"image", "image", 6, {6}, 7},
        {"edit_buttonlist", "domain/edit_buttonlist", 6, {6, 7}},
    };
    return rows;
}

// The roots whose element 2 names an account of one type.
enum class account_kind { any, extension, attendant, ivrnode, acd, hunt };

struct other_row {
    const char* root;
    bool self_allowed;
    account_kind kind;
    route_row route;
};

const std::vector<other_row>& other_rows()
{
    static const std::vector<other_row> rows = {
        {"account", false, account_kind::any, {"alias", "account/alias", 4, {4}}},
        {"user", true, account_kind::extension, {"messages", "user/messages", 4, {}}},
        {"user", true, account_kind::extension, {"wallboard", "user/wallboard", 4, {4}}},
        {"user", true, account_kind::extension, {"log", "user/log", 4, {}}},
        {"user", true, account_kind::extension, {"message", "user/message", 5, {4}}},
        {"user", true, account_kind::extension, {"recs", "recs", 4, {}, -1, 4, true}},
        {"attendant", true, account_kind::attendant, {"settings", "attendant/settings", 4, {}}},
        {"attendant", true, account_kind::attendant, {"wave", "attendant/wave", 5, {4}}},
        {"ivrnode", false, account_kind::ivrnode, {"settings", "ivrnode/settings", 4, {}}},
        {"acd", false, account_kind::acd, {"wallboard", "acd/wallboard", 4, {}}},
        {"acd", false, account_kind::acd, {"email", "acd/email", 5, {4}}},
        {"acd", false, account_kind::acd, {"recs", "recs", 4, {}, -1, 4, true}},
        {"hunt", false, account_kind::hunt, {"dial", "hunt/dial", 5, {4}}},
    };
    return rows;
}

// /rest/system/<word>[/...]
const std::vector<route_row>& system_rows()
{
    static const std::vector<route_row> rows = {
        {"config", "system/config", 3, {}},
        {"failover", "system/failover", 3, {}},
        {"administrators", "system/administrators", 3, {}},
        {"certs", "system/certs", 3, {3}},
        {"translation", "system/translation", 5, {3}, -1, 4},
        {"audiofiles", "system/audiofiles", 3, {}},
        {"log", "system/log", 3, {}},
        {"dns", "system/dns", 3, {}},
        {"pagetemplate", "system/pagetemplate", 4, {3}},
        {"pagedefault", "system/pagedefault", 4, {3}},
        {"domains", "system/domains", 3, {3, 4}},
        {"webtempl", "system/webtempl", 3, {3}},
        {"swupdate", "system/swupdate", 3, {}},
        {"trunks", "system/trunks", 3, {}},
        {"cdr", "system/cdr", 3, {3}},
        {"domaininfo", "system/domaininfo", 3, {}},
        {"getip", "system/getip", 3, {3}},
        {"prov_phones", "system/prov_phones", 3, {}},
        {"did", "system/did", 3, {}},
        {"billing", "domain/billing", 3, {}},
        {"localization", "system/localization", 3, {}},
        {"numbers", "system/numbers", 3, {}},
        {"session", "system/session", 3, {}},
        {"image", "image", 3, {3, 4}},
        {"moh", "system/moh", 3, {3}},
        {"recs", "recs", 3, {}, -1, 3, true},
        {"audio", "system/audio", 3, {3}},
        {"status", "system/status", 3, {3}},
        {"editlang", "system/editlang", 3, {3}},
        {"synckvir", "system/synckvir", 3, {}},
        {"testemail", "system/testemail", 3, {}},
        {"access", "system/access", 3, {3}},
        {"wave", "system/wave", 5, {3, 4}},
        {"dict", "system/dict", 5, {}},
        {"help", "system/help", 5, {3}, -1, 4},
    };
    return rows;
}

str element(const std::vector<str>& elements, int at)
{
    return at >= 0 && at < int(elements.size()) ? elements[at] : str();
}

std::vector<str> as_list(const str& text, bool keep_empties)
{
    if (text.empty()) return {};
    if (keep_empties) return split_vector(text, ',');
    const std::list<str> items = split_list(text, ',');
    return std::vector<str>(items.begin(), items.end());
}

// The row's arguments taken from the elements.
void fill_call(const route_row& row, const std::vector<str>& elements, rest_call& call)
{
    for (int at : row.whole) call.args.push_back(element(elements, at));
    if (row.dotted >= 0) call.args.push_back(element(elements, row.dotted).field(0, '.'));
    if (row.listed >= 0) call.list = as_list(element(elements, row.listed), row.list_keeps_empties);
}

const route_row* find_row(const std::vector<route_row>& rows, const str& word)
{
    for (const route_row& row : rows)
        if (word == row.word) return &row;
    return nullptr;
}

bool of_kind(int account, account_kind kind) REQUIRES(ctrl_run_mutex)
{
    switch (kind) {
    case account_kind::any: return true;
    case account_kind::extension: return is_extension(account);
    case account_kind::attendant: return is_attendant(account);
    case account_kind::ivrnode: return is_ivrnode(account);
    case account_kind::acd: return is_acd(account);
    case account_kind::hunt: return is_hunt(account);
    }
    return false;
}

rest_target routed(const route_row& row, const std::vector<str>& elements, int domain, int account)
{
    rest_target target;
    target.key = str(row.key);
    target.call.domain = domain;
    target.call.account = account;
    fill_call(row, elements, target.call);
    return target;
}

rest_target route_domain(const std::vector<str>& elements, int session_domain, int session_account)
    REQUIRES(ctrl_run_mutex)
{
    const int n = int(elements.size());
    // The path's domain is taken as written: a typo must find no domain,
    // never fall back to "localhost" and write another tenant.
    const int domain = elements[2] == "self" ? session_domain : find_domain_exact(elements[2]);
    if (domain == 0 || !domains.exists(domain) || n < 4) {
        // The pictures of a domain that is gone are still asked for by the
        // pages that show them; the image resource answers by its scope.
        if (n >= 6 && elements[5] == "image") return routed(account_rows()[2], elements, 0, 0);
        rest_target unknown;
        unknown.unknown_name = domain == 0 || !domains.exists(domain);
        return unknown;
    }
    if (n >= 5 && elements[3] == "account") {
        // The account must be one of the path's domain: a name resolves in
        // it, and the session's own account only when it lives there.
        const int account = elements[4] == "self" ? session_account : find_own_account(domain, elements[4]);
        if (account == 0 || account_domain(account) != domain) {
            rest_target unknown;
            unknown.unknown_name = true;
            return unknown;
        }
        const route_row* row = n >= 6 ? find_row(account_rows(), elements[5]) : nullptr;
        if (!row || n < row->least) return {};
        rest_target target = routed(*row, elements, domain, account);
        // The button list editor works on the domain's lists alone.
        if (target.key == "domain/edit_buttonlist") target.call.account = 0;
        return target;
    }
    const route_row* row = find_row(domain_rows(), elements[3]);
    if (!row || n < row->least) return {};
    return routed(*row, elements, domain, 0);
}

// The account of a "name@domain" path element, the domain taken as written
// (no fall-back to "localhost"); 0 when either is missing.
int account_at_exact_address(const str& address) REQUIRES(ctrl_run_mutex)
{
    const int domain = find_domain_exact(address.field(1, '@'));
    return domain == 0 ? 0 : find_account(domain, address.field(0, '@'));
}

rest_target route_other(const std::vector<str>& elements, int session_account) REQUIRES(ctrl_run_mutex)
{
    const int n = int(elements.size());
    for (const other_row& other : other_rows()) {
        if (elements[1] != other.root || n < 4 || elements[3] != other.route.word) continue;
        if (n < other.route.least) return {};
        const int account = other.self_allowed && elements[2] == "self" ? session_account
                                                                         : account_at_exact_address(elements[2]);
        if (account == 0 || !of_kind(account, other.kind)) {
            rest_target unknown;
            unknown.unknown_name = true;
            return unknown;
        }
        int domain = 0;
        const str key(other.route.key);
        // These resources work on the domain of the account.
        if (key == "recs" || key == "acd/email" || key == "hunt/dial") domain = account_domain(account);
        rest_target target = routed(other.route, elements, domain, account);
        if (target.key == "account/alias") target.call.args.insert(target.call.args.begin(), str());
        if (target.key == "user/message") {
            // The signed form's two elements travel together or not at all.
            const bool signed_form = n >= 7;
            target.call.args.push_back(signed_form ? elements[5] : str());
            target.call.args.push_back(signed_form ? elements[6] : str());
        }
        return target;
    }
    return {};
}

rest_target route_system(const std::vector<str>& elements)
{
    const int n = int(elements.size());
    const route_row* row = find_row(system_rows(), elements[2]);
    if (!row || n < row->least) return {};
    rest_target target = routed(*row, elements, 0, 0);
    if (target.key == "system/dict") {
        // Two names of an entry, or one with an empty first.
        target.call.args = {elements[3], n >= 6 ? elements[4] : str(), n >= 6 ? elements[5] : elements[4]};
    }
    return target;
}

}  // namespace

std::vector<str> rest_path_elements(const str& path)
{
    std::vector<str> elements;
    for (const str& piece : split_list(path, '/')) elements.push_back(form_to_lines(piece));
    return elements;
}

rest_target route_rest_path(const std::vector<str>& elements, int session_domain, int session_account)
{
    const int n = int(elements.size());
    if (n == 0 || elements[0] != "rest" || n < 3) return {};
    if (elements[1] == "domain") return route_domain(elements, session_domain, session_account);
    if (elements[1] == "system") return route_system(elements);
    return route_other(elements, session_account);
}

const std::map<str, rest_handler>& rest_handlers()
{
    static const std::map<str, rest_handler> handlers = {
        {str("system/session"), rest_system_session},
        {str("system/config"), rest_system_config},
        {str("system/failover"), rest_system_failover},
        {str("system/administrators"), rest_system_administrators},
        {str("system/certs"), rest_system_certs},
        {str("system/translation"), rest_system_translation},
        {str("system/pagetemplate"), rest_system_pagetemplate},
        {str("system/pagedefault"), rest_system_pagedefault},
        {str("system/numbers"), rest_system_numbers},
        {str("system/localization"), rest_system_localization},
        {str("system/synckvir"), rest_system_synckvir},
        {str("system/prov_phones"), rest_system_prov_phones},
        {str("system/testemail"), rest_system_testemail},
        {str("system/editlang"), rest_system_editlang},
        {str("acd/email"), rest_queue_email},
        {str("hunt/dial"), rest_hunt_dial},
        {str("account/list"), rest_account_list},
        {str("account/user_settings"), rest_account_user_settings},
        {str("domain/users"), rest_domain_users},
        {str("domain/userlist"), rest_domain_userlist},
        {str("domain/status"), rest_domain_status},
        {str("domain/srvflags"), rest_domain_srvflags},
        {str("domain/system_setting"), rest_domain_system_setting},
        {str("domain/settings"), rest_domain_settings},
        {str("domain/edit_trunk"), rest_domain_edit_trunk},
        {str("domain/edit_adrbook"), rest_domain_edit_adrbook},
        {str("domain/user_settings"), rest_domain_user_settings},
        {str("domain/domain_trunks"), rest_domain_trunks},
        {str("domain/dialplans"), rest_domain_dialplans},
        {str("domain/edit_dialplan"), rest_domain_edit_dialplan},
        {str("domain/adrbook"), rest_domain_adrbook},
        {str("domain/buttonlists"), rest_domain_buttonlists},
        {str("domain/domain_action"), rest_domain_action},
        {str("domain/addacc"), rest_domain_addacc},
        {str("domain/job"), rest_domain_job},
        {str("domain/edit_buttonlist"), rest_domain_edit_buttonlist},
        {str("attendant/settings"), rest_attendant_settings},
        {str("ivrnode/settings"), rest_ivrnode_settings},
        {str("attendant/wave"), rest_attendant_wave},
        {str("user/messages"), rest_user_messages},
        {str("user/message"), rest_user_message},
        {str("system/log"), rest_system_log},
        {str("system/dns"), rest_system_dns},
        {str("system/audiofiles"), rest_system_audiofiles},
        {str("system/wave"), rest_system_wave},
        {str("system/dict"), rest_system_dict},
        {str("system/help"), rest_system_help},
        {str("image"), rest_image},
        {str("system/status"), rest_system_status},
        {str("system/moh"), rest_system_moh},
        {str("domain/moh"), rest_domain_moh},
        {str("recs"), rest_recs},
        {str("system/access"), rest_system_access},
        {str("system/audio"), rest_system_audio},
        {str("system/webtempl"), rest_system_webtempl},
        {str("account/user_settings"), rest_account_user_settings},
        {str("account/alias"), rest_account_alias},
        {str("domain/room"), rest_domain_room},
        {str("domain/actionurl_settings"), rest_domain_actionurl_settings},
        {str("domain/location"), rest_domain_location},
        {str("domain/admin"), rest_domain_admin},
        {str("user/log"), rest_user_log},
        {str("user/wallboard"), rest_user_wallboard},
        {str("acd/wallboard"), rest_acd_wallboard},
        {str("system/domains"), rest_system_domains},
        {str("system/domaininfo"), rest_system_domaininfo},
        {str("domain/config"), rest_domain_config},
        {str("system/did"), rest_system_did},
        {str("domain/billing"), rest_domain_billing},
        {str("system/cdr"), rest_system_cdr},
        {str("system/trunks"), rest_system_trunks},
        {str("system/swupdate"), rest_system_swupdate},
        {str("system/getip"), rest_system_getip},
    };
    return handlers;
}

namespace {

// While a handler runs (under ctrl_run_mutex, one at a time): the count of
// failed row writes when it began, so that its reply can tell a change that
// did not reach the disk from one that did.
bool handler_running = false;
uint64_t failed_writes_at_start = 0;

}  // namespace

void handle_rest_request(http_request& connection, const str& method, const str& path, const str& body,
                         const str& content_type, const str& host)
{
    ctrl_run_mutex.must_own();
    // The router passes the path with its query; the query is never the
    // resource's.
    str resource = path;
    for (int i = 0; i < resource.length(); i++) {
        if (resource[i] == '?' || resource[i] == '&') {
            resource = resource.leftstr(i);
            break;
        }
    }
    const int session_account = get_session(connection.session_id).variable("id").to_int();
    rest_target target = route_rest_path(rest_path_elements(resource), connection.domain, session_account);
    auto found = target.key.empty() ? rest_handlers().end() : rest_handlers().find(target.key);
    // A domain the super administrator hid, and what belongs to it, is for
    // another system administrator a name of nothing: he gets what a
    // missing one gets (its own administrators and users still reach it).
    const int routed_domain = target.call.domain != 0 ? target.call.domain : account_domain(target.call.account);
    if (found != rest_handlers().end() && domain_hidden(routed_domain) && rest_caller_is_system_admin(connection)) {
        target.unknown_name = true;
        found = rest_handlers().end();
    }
    if (found == rest_handlers().end()) {
        if (target.unknown_name && !authorize_system_admin(connection)) {
            rest_refuse(connection);
            return;
        }
        rest_not_found(connection);
        return;
    }
    // A resource nobody listed for the other system administrators is the
    // super administrator's.
    if (rest_caller_is_system_admin(connection) && !system_admin_face_listed(face_kind::rest_resource, target.key)) {
        connection.send_response_nocache(403, str("Forbidden"), str(json_type),
                                         str::sprintf("{\"error\":%j}",
                                                      str::make_arg(str(super_administrator_face_refusal))));
        return;
    }
    target.call.method = method;
    target.call.body = body;
    target.call.content_type = content_type;
    target.call.host = host;
    if (target.key == "account/alias") target.call.args[0] = content_type;
    // The row his entry says the resource takes is found here, before the
    // resource runs: one out of his reach is, for the resource, not named
    // at all, so that it answers as it answers a missing row.
    if (rest_caller_is_system_admin(connection)) {
        std::vector<str>& args = target.call.args;
        const auto value_at = [&args](const char* at) {
            const int index = str(at).to_int();
            return index >= 0 && index < int(args.size()) ? args[index] : str();
        };
        const system_admin_face& face = *system_admin_face_of(face_kind::rest_resource, target.key);
        if (face_row_out_of_reach(face, value_at, rest_reader(connection))) {
            log_web(4, 0, str::sprintf("REST: %s names a row out of this administrator's reach, taken as none",
                                       str::make_arg(target.key)));
            args[str(face.row->id_at).to_int()] = str();
        }
    }
    // A page of another site can make the browser send the user's cookie;
    // what such a request would change is refused.
    const bool changes_state = method != "GET" || target.key == "hunt/dial" || target.key == "acd/email";
    if (changes_state && !rest_same_site(connection, host)) {
        rest_refuse(connection);
        return;
    }
    handler_running = true;
    failed_writes_at_start = table::failed_writes();
    {
        // A resource of a domain: whatever its work logs is about that
        // domain.
        const log_domain_scope resource_domain(routed_domain);
        found->second(connection, target.call);
    }
    handler_running = false;
}

void rest_not_stored(http_request& connection)
{
    connection.send_response_nocache(500, str("Internal Server Error"), str(json_type),
                                     str("{\"error\":\"not stored: the server could not write the change to disk\"}"));
}

void rest_reply(http_request& connection, const str& json)
{
    // Every change a handler makes is written before it replies; a write
    // that failed turns its success into the refusal (the file helper's log
    // line names the file and why).
    if (handler_running && table::failed_writes() != failed_writes_at_start) {
        rest_not_stored(connection);
        return;
    }
    if (connection.set_cookies.empty()) {
        connection.send_response_nocache(200, str("Ok"), str(json_type), json);
        return;
    }
    // A login's reply carries the new session's cookie.
    str cookies;
    for (const str& cookie : connection.set_cookies)
        cookies += str::sprintf("Set-Cookie: %s\r\n", str::make_arg(header_text(cookie)));
    connection.set_cookies.clear();
    connection.send(str::sprintf("%s 200 Ok\r\nCache-Control: no-cache\r\n%sContent-Type: %s\r\nContent-Length: %d\r\n\r\n",
                                 str::make_arg(connection.http_version), str::make_arg(cookies),
                                 str::make_arg(json_type), str::make_arg(json.length())) +
                    json);
}

void rest_refuse(http_request& connection)
{
    connection.send_response_nocache(403, str("Permission Denied"), str(), str());
}

void rest_changed_nothing(http_request& connection, rest_unchanged why, const str& words)
{
    // The reason every other 404 of this interface gives.
    int status = 404;
    const char* reason = "notfound";
    if (why == rest_unchanged::refused) {
        status = 403;
        reason = "Permission Denied";
    } else if (why == rest_unchanged::busy) {
        status = 409;
        reason = "Conflict";
    } else if (why == rest_unchanged::bad_value) {
        status = 400;
        reason = "Bad Request";
    }
    connection.send_response_nocache(status, str(reason), str(json_type),
                                     str::sprintf("{\"error\":%j}", str::make_arg(words)));
}

bool admit_system_admin(http_request& connection)
{
    if (authorize_system_admin(connection)) return true;
    rest_refuse(connection);
    return false;
}

bool admit_installation_page_change(http_request& connection)
{
    const writer_role writer = authorize_super_admin(connection) ? writer_role::super_admin : writer_role::system_admin;
    if (web_file_write_refusal(writer, str(), 0, 0) == nullptr) return true;
    log_web(2, 0, str("REST: Change of an installation page refused: only the super administrator changes them"));
    connection.send_response_nocache(
        403, str("Permission Denied"), str(json_type),
        str("{\"error\":\"only the super administrator changes the installation's pages\"}"));
    return false;
}

void rest_not_found(http_request& connection)
{
    connection.send_response_nocache(404, str("notfound"), str(), str());
}

void rest_unsupported(http_request& connection, const char* description, bool to_domain_log)
{
    rest_unsupported_in(connection, description, to_domain_log ? connection.domain : 0);
}

void rest_unsupported_in(http_request& connection, const char* description, int log_domain)
{
    str text("REST: Unsupported call");
    if (description && *description) text += str(" for ") + str(description);
    log_web(4, log_domain, text);
    rest_not_found(connection);
}

bool rest_domain_admin_admitted(http_request& connection, const rest_call& call, const char* unsupported,
                                bool& reads)
{
    if (!authorize_domain_admin(connection, call.domain)) {
        rest_refuse(connection);
        return false;
    }
    reads = call.method == "GET";
    if (reads || call.method == "POST" || call.method == "PUT") return true;
    rest_unsupported(connection, unsupported, true);
    return false;
}

void rest_queue_email(http_request& connection, const rest_call& call)
{
    // A caller who may not mail the report learns nothing from the answer.
    if (authorize_domain_admin(connection, call.domain))
        send_queue_email(call.account, call.args[0], domains.get(call.domain, domains_col::cdr_as_att));
    connection.send_response_nocache(200, str("Ok"), str(), str());
}

void rest_hunt_dial(http_request& connection, const rest_call& call)
{
    if (!authorize_domain_admin(connection, call.domain)) {
        connection.send_response(403, str("Permission Denied"), str(), str());
        return;
    }
    if (call.method != "GET") {
        rest_unsupported(connection, "", true);
        return;
    }
    click_to_hunt(call.account, call.args[0]);
    rest_reply(connection, str("true"));
}
