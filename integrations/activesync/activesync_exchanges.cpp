// The requests and answers of one ActiveSync synchronisation: discovery,
// redirection, FolderSync with its retries, and the Sync requests of the
// contacts and calendar folders.
#include "integrations/activesync/activesync_exchanges.h"

#include "clients/http_client.h"
#include "core/text/encoding.h"
#include "core/xml/xml_tree.h"
#include "integrations/activesync/activesync.h"
#include "integrations/activesync/activesync_import.h"
#include "integrations/activesync/wbxml.h"
#include "runtime/log/log.h"

void (*activesync_web_sender)(int, const str&, const str&, const str&, const str&, const str&, const str&,
                              const str&, webclient_callback) = send_web_request;

namespace {

const char* const sync_url_format =
    "%s/Microsoft-Server-ActiveSync?Cmd=Sync&User=anyuser&DeviceId=v140Device&DeviceType=SmartPhone";
const char* const folder_sync_url_format =
    "%s/Microsoft-Server-ActiveSync?Cmd=FolderSync&User=anyuser&DeviceId=v140Device&DeviceType=SmartPhone";
const char* const wbxml_content_type = "Content-Type: application/vnd.ms-sync.wbxml\r\n";

void log_exchange(const activesync& object, const str& text)
{
    const int domain = object.get_domain();
    if (log_wanted_with_domain(log_category::WEBCLIENT, 5, domain))
        log_add_with_domain(log_category::WEBCLIENT, 5, domain, text);
}

void log_code(const activesync& object, const char* format, int status)
{
    log_exchange(object, str::sprintf(format, str::make_arg(status)));
}

// The copy stored under the context, or nothing (logged) when the key names
// no object that saved settings made.
bool fetch_object(const str& context, activesync& object) REQUIRES(ctrl_run_mutex)
{
    object = activesync_objects.get(context);
    if (object.valid_object()) return true;
    if (log_enabled(log_category::WEBCLIENT, 5))
        log_add_message(log_category::WEBCLIENT, 5, 0,
                        str("Activesync: Could not find valid response object for corresponding request."), str());
    return false;
}

bool is_success(int status)
{
    return status >= 200 && status <= 299;
}

}  // namespace

str activesync_server_of(const str& url)
{
    const int first_slash = url.find("/");
    if (first_slash < 0) return str::sprintf("%s//", str::make_arg(url));
    int host_start = first_slash;
    while (host_start < url.length() && url[host_start] == '/') host_start++;
    int host_end = host_start;
    while (host_end < url.length() && url[host_end] != '/') host_end++;
    return str::sprintf("%s//%s", str::make_arg(url.leftstr(first_slash)),
                        str::make_arg(url.midstr(host_start, host_end - host_start)));
}

str activesync_discovery_xml(const str& user)
{
    // The published autodiscover mobilesync schemas.
    return str::sprintf(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<Autodiscover xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/mobilesync/requestschema/2006\">\r\n"
        "<Request>\r\n"
        "<EMailAddress>%s</EMailAddress>\r\n"
        "<AcceptableResponseSchema>http://schemas.microsoft.com/exchange/autodiscover/mobilesync/responseschema/2006"
        "</AcceptableResponseSchema>\r\n"
        "</Request>\r\n"
        "</Autodiscover>",
        str::make_arg(xml_escape(user)));
}

void activesync_send(activesync& object, const str& url, const str& body, const str& content_type,
                     const str& header, activesync_callback callback, activesync_method method)
{
    str scheme;
    str host;
    str path;
    split_url(url, scheme, host, path);
    if (scheme.empty()) scheme = str("http");
    // Basic credentials are as good as the password itself: never in the
    // clear, and never to a server whose certificate was not checked unless
    // the account chose so.
    if (method == activesync_method::post && scheme != "https") {
        log_exchange(object, str::sprintf("Activesync: Credentials are sent over https only, not to %s",
                                          str::make_arg(url)));
        return;
    }
    const str credentials = base64_encode(object.user + ":" + object.password, 2147483647);
    const str key = activesync_objects.store(object);
    if (!object.check_certificate) scheme += ":nocert";
    if (method == activesync_method::post) {
        const str headers = str::sprintf("Authorization: Basic %s\r\n", str::make_arg(credentials)) + header +
                            content_type;
        activesync_web_sender(object.get_domain(), key, scheme, host, path, str("POST"), body, headers, callback);
    } else {
        activesync_web_sender(object.get_domain(), key, scheme, host, path, str("GET"), str(), str(), callback);
    }
}

void activesync_discover(activesync& object, activesync_method method)
{
    log_exchange(object, str("Activesync: Start discovery."));
    if (method == activesync_method::get)
        activesync_send(object, object.address, str(), str(), str(), activesync_discover_response, method);
    else
        activesync_send(object, object.address, activesync_discovery_xml(object.user), str("Content-Type: text/xml\r\n"),
                        str(), activesync_discover_response, method);
}

void activesync_folder_sync(activesync& object)
{
    log_exchange(object, str("Activesync: Start syncing."));
    activesync_send(object, str::sprintf(folder_sync_url_format, str::make_arg(object.address)),
                    wbxml_folder_sync_body(), str(wbxml_content_type), object.version,
                    activesync_folder_sync_response, activesync_method::post);
}

void activesync_first_sync(activesync& object, const str& server_id)
{
    activesync_send(object, str::sprintf(sync_url_format, str::make_arg(object.address)),
                    wbxml_sync_body(str("0"), server_id), str(wbxml_content_type), object.version,
                    activesync_first_sync_response, activesync_method::post);
}

void activesync_sync(activesync& object, const str& sync_key, const str& collection_id)
{
    activesync_send(object, str::sprintf(sync_url_format, str::make_arg(object.address)),
                    wbxml_sync_body(sync_key, collection_id), str(wbxml_content_type), object.version,
                    activesync_sync_response, activesync_method::post);
}

void activesync_discover_response(const str& context, const str&, const str&, int status, const str& body,
                                  const http_headers& headers)
{
    activesync object;
    if (!fetch_object(context, object)) return;
    if (is_success(status)) {
        log_exchange(object, str("Activesync: OK"));
        const xml_tree root(body, true);
        str response;
        root.get_child_body(str("Response"), response);
        str url;
        xml_tree item(false);
        while (xml_next_child(response, item)) {
            str settings;
            item.get_child_body(str("Settings"), settings);
            xml_tree server(false);
            if (xml_next_child(settings, server) && server.get_name() == "Server") server.get_child_value(str("Url"), url);
        }
        if (url.empty()) return;
        object.address = activesync_server_of(url);
        activesync_folder_sync(object);
    } else if (status >= 300 && status <= 399) {
        log_exchange(object, str("Activesync: Redirection."));
        const str location = get_http_header(str("Location"), headers);
        if (location.empty()) return;
        object.inc_tries();
        object.address = activesync_server_of(location);
        if (object.tries > 2)
            activesync_folder_sync(object);
        else
            activesync_discover(object, activesync_method::post);
    } else if (status == 0 || (status >= 400 && status <= 499)) {
        if (status == 0)
            log_exchange(object, str("Activesync: Timeout."));
        else
            log_code(object, "Activesync: Error code = %d", status);
        const int scheme_end = object.address.find("://");
        object.address = str::sprintf("https://%s", str::make_arg(scheme_end >= 0 ? object.address.midstr(scheme_end + 3)
                                                                                   : object.address));
        if (object.inc_tries() > 1) {
            log_exchange(object, str("Activesync: Discovery failed."));
            return;
        }
        activesync_discover(object, activesync_method::post);
    } else {
        log_code(object, "Activesync: Discovery failed. Error code = %d", status);
    }
}

void activesync_folder_sync_response(const str& context, const str&, const str&, int status, const str& body,
                                     const http_headers& headers)
{
    activesync object;
    if (!fetch_object(context, object)) return;
    if (is_success(status)) {
        activesync_read_folders(object, body);
    } else if (status == 451) {
        log_code(object, "Activesync: Syncing failed 1. Error code = %d. Trying suggested location.", status);
        const str location = get_http_header(str("X-MS-Location"), headers);
        if (location.empty()) return;
        object.address = activesync_server_of(location);
        if (object.inc_tries() > 4) {
            log_code(object, "Activesync: Syncing failed 1. Error code = %d. Suggested location failed.", status);
            return;
        }
        activesync_folder_sync(object);
    } else if (status == 400) {
        log_code(object, "Activesync: Syncing failed 1. Error code = %d. Trying another version.", status);
        object.set_version(str("MS-ASProtocolVersion: 12.1\r\n"));
        if (object.inc_tries() > 4) {
            log_code(object, "Activesync: Syncing failed 1. Error code = %d. Other version failed.", status);
            return;
        }
        activesync_folder_sync(object);
    } else {
        log_code(object, "Activesync: Syncing failed 1. Error code = %d", status);
    }
}

namespace {

// A Sync answer: read on success, else the chain ends with the failure line.
void sync_answered(const str& context, int status, const str& body, void (*reader)(activesync&, const str&),
                   const char* failure) REQUIRES(ctrl_run_mutex)
{
    activesync object;
    if (!fetch_object(context, object)) return;
    if (is_success(status))
        reader(object, body);
    else
        log_code(object, failure, status);
}

}  // namespace

void activesync_first_sync_response(const str& context, const str&, const str&, int status, const str& body,
                                    const http_headers&)
{
    sync_answered(context, status, body, activesync_read_first_sync, "Activesync: Syncing failed 2. Error code = %d");
}

void activesync_sync_response(const str& context, const str&, const str&, int status, const str& body,
                              const http_headers&)
{
    sync_answered(context, status, body, activesync_read_sync, "Activesync: Syncing failed 3. Error code = %d");
}

void activesync_read_folders(activesync& object, const str& body)
{
    const str text = wbxml_to_xml(body);
    if (text.empty()) {
        log_exchange(object, str("Activesync Error: Failure in response level 1."));
        return;
    }
    const xml_tree root(text, false);
    str status;
    str changes;
    root.get_child_value(str("Status"), status);
    root.get_child_body(str("Changes"), changes);
    if (status != "1") {
        log_exchange(object, str::sprintf("Activesync Status Error: Failure 1. Status = %s", str::make_arg(status)));
        return;
    }
    xml_tree element(false);
    if (!xml_next_child(changes, element) || element.get_name() != "Count") return;
    int count = element.get_value().to_int();
    while (count-- > 0 && xml_next_child(changes, element)) {
        str server_id;
        str parent_id;
        str display_name;
        str type;
        element.get_child_values(str("ServerId"), server_id, str("ParentId"), parent_id, str("DisplayName"),
                                 display_name, str("Type"), type);
        if (type == object.sync_object) activesync_first_sync(object, server_id);
    }
}

str activesync_commands_of(const str& collection_body, bool& more_available)
{
    more_available = false;
    str commands;
    str rest = collection_body;
    xml_tree child(false);
    while (xml_next_child(rest, child)) {
        if (child.get_name() == "MoreAvailable") more_available = true;
        if (child.get_name() == "Commands") commands = child.get_body();
    }
    return commands;
}

namespace {

// A Sync answer's first Collection with its Status, SyncKey and
// CollectionId; false (logged with the level's line) when the body does not
// decode or the Status is not "1".
bool read_collection(activesync& object, const str& body, int level, xml_tree& collection, str& sync_key,
                     str& collection_id)
{
    const str text = wbxml_to_xml(body);
    if (text.empty()) {
        log_exchange(object, str::sprintf("Activesync Error: Failure in response level %d.", str::make_arg(level)));
        return false;
    }
    const xml_tree root(text, false);
    str collections;
    root.get_child_body(str("Collections"), collections);
    xml_next_child(collections, collection);
    str status;
    collection.get_child_values(str("Status"), status, str("SyncKey"), sync_key, str("CollectionId"), collection_id);
    if (status == "1") return true;
    log_exchange(object, str::sprintf("Activesync Status Error: Failure %d. Status = %s", str::make_arg(level),
                                      str::make_arg(status)));
    return false;
}

}  // namespace

void activesync_read_first_sync(activesync& object, const str& body)
{
    xml_tree collection(false);
    str sync_key;
    str collection_id;
    if (read_collection(object, body, 2, collection, sync_key, collection_id))
        activesync_sync(object, sync_key, collection_id);
}

void activesync_read_sync(activesync& object, const str& body)
{
    log_exchange(object, str("Activesync: Syncing ..."));
    xml_tree collection(false);
    str sync_key;
    str collection_id;
    if (!read_collection(object, body, 3, collection, sync_key, collection_id)) return;
    bool more_available = false;
    const str commands = activesync_commands_of(collection.get_body(), more_available);
    if (object.sync_object == "9") {
        activesync_import_contacts(object, commands);
        if (more_available) {
            activesync_sync(object, sync_key, collection_id);
            return;
        }
        log_exchange(object, str("Activesync: Syncing contacts complete."));
        if (object.calendar) {
            object.sync_object = str("8");
            activesync_folder_sync(object);
        }
    } else if (object.sync_object == "8") {
        // Only the first batch of calendar items is read.
        activesync_import_calendar(object, commands);
        object.reset_sync_object();
        log_exchange(object, str("Activesync: Syncing calendar complete."));
    }
}
