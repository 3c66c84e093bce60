// The CardDAV state of each account, the administrator's OAuth2 values and
// the token exchanges.
#include "integrations/carddav/carddav.h"

#include <sys/stat.h>

#include "core/json/json.h"
#include "core/string/file_helpers.h"
#include "core/text/encoding.h"
#include "core/xml/xml_tree.h"
#include "db/schema.h"
#include "db/table.h"
#include "integrations/carddav/carddav_sync.h"
#include "pbx/accounts/accounts.h"
#include "runtime/log/log.h"

const char* const carddav_oauth_file = "carddav-oauth.xml";

std::map<int, carddav> carddav_objects;

void (*carddav_web_sender)(int, const str&, const str&, const str&, const str&, const str&, const str&, const str&,
                           webclient_callback) = send_web_request;

namespace {

// The out-of-band redirect of the installed-application flow: the code
// reaches us through the REST API.
const char* const redirect_uri = "urn:ietf:wg:oauth:2.0:oob";
const char* const form_header = "Content-type: application/x-www-form-urlencoded\r\n";
constexpr int64_t ns_per_second = 1000000000;

void log_line(int level, const str& text)
{
    if (log_enabled(log_category::WEBCLIENT, level)) log_add_message(log_category::WEBCLIENT, level, 0, text, str());
}

void post_form(carddav& object, const carddav_oauth& oauth, const str& body, webclient_callback callback)
    REQUIRES(ctrl_run_mutex)
{
    str scheme;
    str host;
    str path;
    split_url(oauth.token_url, scheme, host, path);
    carddav_web_sender(object.domain_id.to_int(), object.user_id, scheme, host, path, str("POST"), body,
                       str(form_header), callback);
}

// Takes the access token, its lifetime and type of a token answer and
// re-arms the refresh 10 seconds before the token runs out.
void take_token(carddav& object, const json& answer)
{
    object.access_token = answer.member_string(str("access_token"));
    object.expires_in = str(answer.has_int(str("expires_in")) ? answer.member_int(str("expires_in")) : 0, 1);
    object.token_type = answer.member_string(str("token_type"));
    int64_t delay = object.expires_in.to_int() - 10;
    if (delay <= 0) delay = 60;
    object.refresh_timer.callback(http_thread_queue, delay * ns_per_second,
                                  callback_argument(carddav_timer_refresh, object.user_id));
}

}  // namespace

carddav_oauth read_carddav_oauth()
{
    carddav_oauth oauth;
    const str text = read_whole_file(str(carddav_oauth_file), true);
    if (text.empty()) return oauth;
    const xml_tree root(text, true);
    root.get_child_values(str("token_url"), oauth.token_url, str("principals_url"), oauth.principals_url,
                          str("scope"), oauth.scope, str("client_id"), oauth.client_id);
    str rest = root.get_body();
    xml_tree element(false);
    bool in_clear = false;
    while (xml_next_child(rest, element)) {
        if (element.get_name() != "client_secret") continue;
        in_clear = element.get_attribute(str("encrypted")) != "true";
        oauth.client_secret = in_clear ? element.get_value()
                                       : table::decrypt(base64_decode(element.get_value()));
    }
    if (in_clear && !oauth.client_secret.empty()) {
        // The secret is the installation's: it stays on disk only
        // encrypted, in a file only the server's user can read.
        xml_tree file(true);
        file.set_name(str("carddav-oauth"));
        file.add_child(xml_tree(str("token_url"), oauth.token_url));
        file.add_child(xml_tree(str("principals_url"), oauth.principals_url));
        file.add_child(xml_tree(str("scope"), oauth.scope));
        file.add_child(xml_tree(str("client_id"), oauth.client_id));
        xml_tree secret(str("client_secret"),
                        base64_encode(table::encrypt(oauth.client_secret), 2147483647));
        secret.add_attribute(str("encrypted"), str("true"));
        file.add_child(secret);
        if (write_whole_file(file.to_string(true), str(carddav_oauth_file)))
            chmod(carddav_oauth_file, S_IRUSR | S_IWUSR);
        else
            log_line(2, str("Carddav: Could not store the OAuth2 client secret encrypted"));
    }
    return oauth;
}

carddav::carddav()
{
    principals_url = read_carddav_oauth().principals_url;
}

carddav::~carddav()
{
    initial_sync_timer.clear();
    sync_timer.clear();
    refresh_timer.clear();
}

carddav* find_carddav(const str& user_id, const char* not_found)
{
    const auto found = carddav_objects.find(user_id.to_int());
    if (found != carddav_objects.end()) return &found->second;
    log_line(5, str(not_found));
    return nullptr;
}

void carddav_log_failure(const carddav& object, const char* format, int status)
{
    const int domain = object.domain_id.to_int();
    if (log_wanted_with_domain(log_category::WEBCLIENT, 5, domain))
        log_add_with_domain(log_category::WEBCLIENT, 5, domain, str::sprintf(format, str::make_arg(status)));
}

void carddav_authorize(carddav& object, int domain_id, int user_id, const str& code)
{
    object.domain_id = str(domain_id, 1);
    object.user_id = str(user_id, 1);
    object.email = get_extension_value(user_id, extensions_col::carddav_email);
    const carddav_oauth oauth = read_carddav_oauth();
    if (!oauth.usable()) {
        log_line(3, str("Carddav: The OAuth2 client of the installation is not configured"));
        return;
    }
    // Codes and secrets are form values, percent-encoded so that no byte of
    // them can add a field.
    post_form(object, oauth,
              str::sprintf("grant_type=authorization_code&client_id=%s&client_secret=%s&scope=%s&code=%s&redirect_uri=%s",
                           str::make_arg(url_encode(oauth.client_id)), str::make_arg(url_encode(oauth.client_secret)),
                           str::make_arg(url_encode(oauth.scope)), str::make_arg(url_encode(code)),
                           str::make_arg(url_encode(str(redirect_uri)))),
              carddav_token_response);
}

void carddav_token_response(const str& context, const str&, const str&, int status, const str& body,
                            const http_headers&)
{
    log_line(9, str::sprintf("Carddav: token response: code=%d", str::make_arg(status)));
    carddav* object = find_carddav(context, "Carddav: token response: No carddav object found.");
    if (!object) return;
    if (status < 200 || status >= 300) {
        carddav_log_failure(*object, "Carddav: Failed to get token. Error code = %d", status);
        return;
    }
    const json answer(body);
    object->sync_token.clear();
    object->refresh_token = answer.member_string(str("refresh_token"));
    take_token(*object, answer);
    object->initial_sync_timer.callback(http_thread_queue, 5 * ns_per_second,
                                        callback_argument(carddav_timer_initial_sync, object->user_id));
}

void carddav_refresh_token(carddav& object)
{
    if (object.refresh_token.empty()) return;
    const carddav_oauth oauth = read_carddav_oauth();
    if (!oauth.usable()) return;
    post_form(object, oauth,
              str::sprintf("client_id=%s&client_secret=%s&refresh_token=%s&grant_type=refresh_token",
                           str::make_arg(url_encode(oauth.client_id)), str::make_arg(url_encode(oauth.client_secret)),
                           str::make_arg(url_encode(object.refresh_token))),
              carddav_refresh_response);
}

void carddav_refresh_response(const str& context, const str&, const str&, int status, const str& body,
                              const http_headers&)
{
    log_line(9, str::sprintf("Carddav: refresh access token response: code=%d", str::make_arg(status)));
    carddav* object = find_carddav(context, "Carddav: refresh access token response: No carddav object found.");
    if (!object) return;
    if (status < 200 || status >= 300) {
        carddav_log_failure(*object, "Carddav: Failed to refresh access token. Error code = %d", status);
        return;
    }
    take_token(*object, json(body));
}

void carddav_timer_refresh(const str& user_id)
{
    carddav* object = find_carddav(user_id, "Carddav: No carddav object found.");
    if (object) carddav_refresh_token(*object);
}

void carddav_authorize_account(int domain_id, int user_id, const str& code)
{
    carddav_authorize(carddav_objects.try_emplace(user_id).first->second, domain_id, user_id, code);
}

void carddav_sync_account(int user_id)
{
    const auto found = carddav_objects.find(user_id);
    if (found != carddav_objects.end()) carddav_sync_collection(found->second);
}

void carddav_log_out(int user_id)
{
    carddav_objects.erase(user_id);
}

bool is_carddav_user_setting(const str& name)
{
    return name == "carddav_authcode" || name == "carddav_logout";
}

bool carddav_user_setting(int domain_id, int user_id, const str& name, const str& value)
{
    if (name == "carddav_authcode") {
        if (!value.empty())
            carddav_authorize_account(domain_id, user_id, value);
        else
            carddav_sync_account(user_id);
        return true;
    }
    if (name == "carddav_logout") {
        if (value == "logout") carddav_log_out(user_id);
        return true;
    }
    return false;
}
