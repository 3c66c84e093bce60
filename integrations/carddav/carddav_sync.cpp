// The address book requests of an authorised CardDAV account and the reader
// of their answers.
#include "integrations/carddav/carddav_sync.h"

#include "core/string/xml_escape.h"
#include "db/schema.h"
#include "db/table.h"
#include "integrations/carddav/carddav.h"
#include "pbx/accounts/address_book.h"
#include "runtime/log/log.h"

namespace {

// The calendar-server extensions namespace the PROPFIND bodies declare.
const char* const calendarserver_namespace = "http://calendarserver.org/ns/";
constexpr int64_t sync_interval_ns = 900LL * 1000000000;
const str line_blanks(" \t\r\n");

void send(carddav& object, const char* method, bool report, const str& body, webclient_callback callback)
    REQUIRES(ctrl_run_mutex)
{
    str scheme;
    str host;
    str path;
    split_url(carddav_address_book_url(object), scheme, host, path);
    const str headers = str::sprintf("Content-type: %S\r\nDepth: 1\r\nAuthorization: Bearer %s\r\n",
                                     str::make_arg(report ? "text/xml; charset=utf-8" : "application/xml; charset=utf-8"),
                                     str::make_arg(object.access_token));
    carddav_web_sender(object.domain_id.to_int(), object.user_id, scheme, host, path, str(method), body, headers,
                       callback);
}

void arm_sync(carddav& object)
{
    object.sync_timer.callback(http_thread_queue, sync_interval_ns, callback_argument(carddav_timer_sync, object.user_id));
}

// The four steps every answer handler shares; the object when the answer
// is a success to go on with.
carddav* answered(const str& context, int status, const char* trace, const char* not_found, const char* failure)
    REQUIRES(ctrl_run_mutex)
{
    if (log_enabled(log_category::WEBCLIENT, 9))
        log_add_message(log_category::WEBCLIENT, 9, 0, str::sprintf(trace, str::make_arg(status)), str());
    carddav* object = find_carddav(context, not_found);
    if (!object) return nullptr;
    if (status < 200 || status >= 300) {
        carddav_log_failure(*object, failure, status);
        return nullptr;
    }
    return object;
}

// The name (prefix included) and body of the first element of a line.
void first_element(const str& line, str& name, str& body)
{
    name.clear();
    body.clear();
    const str text = line.trim_left(str(" \t"));
    if (text.length() < 2 || text[0] != '<' || text[1] == '?' || text[1] == '!' || text[1] == '/') return;
    int end = 1;
    while (end < text.length() && text[end] != '>' && text[end] != ' ' && text[end] != '/' && text[end] != '\t') end++;
    name = text.midstr(1, end - 1);
    const int open_end = text.find(">");
    if (open_end < 0 || text[open_end - 1] == '/') return;
    const int close = text.find(str("</") + name + ">");
    body = close > open_end ? text.midstr(open_end + 1, close - open_end - 1) : text.midstr(open_end + 1);
}

// A card was removed: its row goes unless another known card of the
// account has the same names (the table keeps one row per name pair).
void remove_card(carddav& object, const str& href) REQUIRES(ctrl_run_mutex)
{
    const auto found = object.contacts.find(href);
    if (found == object.contacts.end()) return;
    const carddav::contact gone = found->second;
    object.contacts.erase(found);
    for (const auto& [other_href, other] : object.contacts)
        if (other.first == gone.first && other.name == gone.name) return;
    synced_contacts.remove_where(synced_contacts_col::domain, object.domain_id, synced_contacts_col::user, object.user_id, synced_contacts_col::first, gone.first,
                                 synced_contacts_col::name, gone.name);
}

}  // namespace

str carddav_address_book_url(const carddav& object)
{
    return object.principals_url + "/" + object.email + "/lists/default";
}

str carddav_collection_href(const carddav& object)
{
    // The text after "scheme://host/", runs of slashes counting as one.
    const str url = object.principals_url;
    int at = url.find("//");
    at = at < 0 ? 0 : at + 2;
    while (at < url.length() && url[at] != '/') at++;
    while (at < url.length() && url[at] == '/') at++;
    return str("/") + url.midstr(at) + "/" + object.email + "/lists/default/";
}

str vcard_value(const str& card, const str& name)
{
    str rest = card;
    while (!rest.empty()) {
        str line = rest.cut_line();
        // Folded continuation lines belong to the line before.
        while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) line += rest.cut_line().midstr(1);
        const int colon = line.find(":");
        if (colon < 0) continue;
        if (line.leftstr(colon).trim(line_blanks).equals_nocase(name)) return line.midstr(colon + 1).trim(line_blanks);
    }
    return str();
}

void carddav_initial_sync(carddav& object)
{
    send(object, "PROPFIND", false,
         str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><d:propfind xmlns:d=\"DAV:\" xmlns:cs=\"%S\">"
                      "<d:prop><d:displayname /><d:getetag /></d:prop></d:propfind>",
                      str::make_arg(calendarserver_namespace)),
         carddav_initial_sync_response);
}

void carddav_get_contacts(carddav& object, const std::list<str>& hrefs)
{
    str body("<?xml version=\"1.0\" encoding=\"UTF-8\"?><c:addressbook-multiget xmlns:d=\"DAV:\" "
             "xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:prop><d:getetag/><c:address-data/></d:prop>");
    for (const str& href : hrefs) body += str::sprintf("<d:href>%m</d:href>\r\n", str::make_arg(href));
    body += "</c:addressbook-multiget>";
    send(object, "REPORT", true, body, carddav_contacts_response);
}

void carddav_get_sync_token(carddav& object)
{
    send(object, "PROPFIND", false,
         str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><d:propfind xmlns:d=\"DAV:\" xmlns:cs=\"%S\">"
                      "<d:prop><d:sync-token /></d:prop></d:propfind>",
                      str::make_arg(calendarserver_namespace)),
         carddav_sync_token_response);
}

void carddav_sync_collection(carddav& object)
{
    send(object, "REPORT", true,
         str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>%m"
                      "</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop></d:sync-collection>",
                      str::make_arg(object.sync_token)),
         carddav_new_sync_token_response);
}

void carddav_initial_sync_response(const str& context, const str&, const str&, int status, const str& body,
                                   const http_headers&)
{
    carddav* object = answered(context, status, "Carddav: initial sync response: code=%d",
                               "Carddav: initial sync response: No carddav object found.",
                               "Carddav: Initial sync failed. Error code = %d");
    if (!object) return;
    std::list<str> hrefs;
    carddav_parse_multistatus(*object, body, hrefs);
    if (!hrefs.empty()) carddav_get_contacts(*object, hrefs);
    arm_sync(*object);
}

void carddav_contacts_response(const str& context, const str&, const str&, int status, const str& body,
                               const http_headers&)
{
    carddav* object = answered(context, status, "Carddav: contacts response: code=%d",
                               "Carddav: contacts response: No carddav object found.",
                               "Carddav: Failed to get contacts. Error code = %d");
    if (!object) return;
    std::list<str> hrefs;
    carddav_parse_multistatus(*object, body, hrefs);
    if (object->sync_token.empty()) carddav_get_sync_token(*object);
}

void carddav_sync_token_response(const str& context, const str&, const str&, int status, const str& body,
                                 const http_headers&)
{
    carddav* object = answered(context, status, "Carddav: sync token response: code=%d",
                               "Carddav: sync token response: No carddav object found.",
                               "Carddav: Failed to get sync token. Error code = %d");
    if (!object) return;
    std::list<str> hrefs;
    carddav_parse_multistatus(*object, body, hrefs);
}

void carddav_new_sync_token_response(const str& context, const str&, const str&, int status, const str& body,
                                     const http_headers&)
{
    carddav* object = answered(context, status, "Carddav: new sync token response: code=%d",
                               "Carddav: new sync token response: No carddav object found.",
                               "Carddav: Failed to get new sync token. Error code = %d");
    if (!object) return;
    std::list<str> hrefs;
    carddav_parse_multistatus(*object, body, hrefs);
    if (!hrefs.empty()) carddav_get_contacts(*object, hrefs);
    arm_sync(*object);
}

void carddav_parse_multistatus(carddav& object, const str& body, std::list<str>& hrefs)
{
    const str collection = carddav_collection_href(object);
    str href, etag, status, sync_token, ctag, display_name, address_data;
    bool in_address_data = false;
    bool collection_seen = false;
    str rest = body;
    while (!rest.empty()) {
        const str line = rest.cut_line();
        str name;
        str element_body;
        first_element(line, name, element_body);
        const str trimmed = line.trim(line_blanks);
        if (name == "d:href") {
            href = xml_unescape(element_body);
        } else if (name == "d:sync-token") {
            sync_token = xml_unescape(element_body);
        } else if (name == "cs:getctag") {
            ctag = xml_unescape(element_body);
        } else if (name == "d:displayname") {
            display_name = xml_unescape(element_body);
        } else if (name == "d:getetag") {
            etag = xml_unescape(element_body);
        } else if (name == "d:status") {
            status = element_body;
        } else if (name == "card:address-data") {
            in_address_data = true;
            address_data.clear();
        } else if (trimmed == "</card:address-data>") {
            in_address_data = false;
        } else if (in_address_data) {
            address_data += line;
            address_data += "\r\n";
        } else if (trimmed == "</d:response>") {
            if (href == collection) {
                object.sync_token = sync_token;
                object.ctag = ctag;
                object.displayname = display_name;
                collection_seen = true;
            } else if (!href.empty()) {
                if (status == "HTTP/1.1 404 Not Found") {
                    remove_card(object, href);
                    status.clear();
                    continue;
                }
                carddav::contact& card = object.contacts[href];
                if (object.sync_token.empty() || card.etag != etag) hrefs.push_back(href);
                card.href = href;
                card.etag = etag;
                const str vcard = xml_unescape(address_data);
                if (vcard_value(vcard, str("VERSION")) == "3.0") {
                    const str n = vcard_value(vcard, str("N"));
                    card.name = n.field(0, ';');
                    card.first = n.field(1, ';');
                    card.work = vcard_value(vcard, str("TEL;TYPE=WORK"));
                    card.cell = vcard_value(vcard, str("TEL;TYPE=CELL"));
                    card.home = vcard_value(vcard, str("TEL;TYPE=HOME"));
                    save_synced_contact(object.domain_id, object.user_id, card.first, card.name, card.work, card.home,
                                        card.cell);
                }
            }
        } else if (trimmed == "</d:multistatus>") {
            if (!collection_seen && !sync_token.empty()) object.sync_token = sync_token;
        }
    }
}

void carddav_timer_initial_sync(const str& user_id)
{
    carddav* object = find_carddav(user_id, "Carddav: No carddav object found.");
    if (object) carddav_initial_sync(*object);
}

void carddav_timer_sync(const str& user_id)
{
    carddav* object = find_carddav(user_id, "Carddav: No carddav object found.");
    if (object) carddav_sync_collection(*object);
}
