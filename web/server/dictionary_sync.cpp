// The dictionary service's two requests and the fetch's completion.
#include "web/server/dictionary_sync.h"

#include "clients/http_client.h"
#include "core/json/json.h"
#include "runtime/locale/language.h"
#include "runtime/settings/settings.h"
#include "server/installation_id.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/dictionary_objects.h"

namespace {

const char* const json_header = "Content-Type: application/json\r\n";

// The service's address parts, when setting dictionary_url is an HTTPS URL
// with a host. The texts travel with the installation's name, so they go
// only where the server's certificate is checked; an address of any other
// kind turns the exchange off.
bool service_address(str& scheme, str& address, str& path)
{
    const str url = ctrl_read_registry(setting::dictionary_url).trim(str(" \t\r\n"));
    if (url.empty()) return false;
    if (url.leftstr(8) == "https://") {
        split_url(url, scheme, address, path);
        if (scheme == "https" && !address.empty() && address[0] != ':') return true;
    }
    log_web(2, 0, str::sprintf("Dictionary: the service address %s is not an HTTPS URL, nothing is exchanged",
                               str::make_arg(url)));
    return false;
}

void report_answered(const str&, const str&, const str&, int, const str&, const http_headers&) {}

// An element of the fetch's answer that gives a text. Its language becomes
// a column code, which translation.txt writes unquoted in its header: a
// code with a TAB, a line break or a quote from the service would shift or
// cut every record after it, so only proper codes (or none) are taken.
bool usable_text(const json& element)
{
    if (element.get_type() != json::type_object) return false;
    const str& language = element.member_string(str("lang"));
    return language.empty() || is_language_code(language);
}

}  // namespace

str dictionary_fetch_body(const str& installation)
{
    return str::sprintf("{\"action\":\"get-latest\",\"code\":%j}", str::make_arg(installation));
}

str translation_report_body(const str& file, const str& entry, const str& language, const str& content,
                            const str& installation)
{
    return str::sprintf(
        "{\"action\":\"add-translation\",\r\n\"file\":%j,\r\n\"entry\":%j,\r\n\"lang\":%j,\r\n\"user\":%j,\r\n"
        "\"content\":%j}",
        str::make_arg(file), str::make_arg(entry), str::make_arg(language), str::make_arg(installation),
        str::make_arg(content));
}

void request_latest_dictionary()
{
    str scheme, address, path;
    if (!service_address(scheme, address, path)) return;
    send_web_request(0, str(), scheme, address, path, str("POST"), dictionary_fetch_body(installation_identifier()),
                     str(json_header), dictionary_sync_done);
}

void dictionary_sync_done(const str&, const str&, const str&, int status, const str& body, const http_headers&)
{
    const json answer = status >= 200 && status < 300 && !body.empty() ? json(body) : json();
    int texts = 0;
    int passed_over = 0;
    if (answer.get_type() == json::type_array) {
        for (const json& element : answer.get_array()) {
            if (usable_text(element)) texts++;
            else if (element.get_type() == json::type_object) passed_over++;
        }
    }
    if (passed_over > 0)
        log_web(4, 0, str::sprintf("Dictionary: %d texts of the service's answer have no proper language code and "
                                   "are passed over", str::make_arg(passed_over)));
    // A failed fetch, or one that brings no texts, must not cost the
    // installation its dictionary: it is kept, in memory and on disk.
    if (texts == 0) {
        log_web(4, 0, str::sprintf("Dictionary: the service's answer (status %d) holds no texts, the dictionary "
                                   "is kept", str::make_arg(status)));
        return;
    }
    dictionary.files.clear();
    dictionary.languages.clear();
    for (const json& element : answer.get_array()) {
        if (!usable_text(element)) continue;
        submit_translation(element.member_string(str("file")), element.member_string(str("entry")),
                           element.member_string(str("lang")), element.member_string(str("content")), false);
    }
    // Nobody waits for the fetch: a failed save is logged by the file
    // helper, the texts serve from memory and the next save writes them whole.
    static_cast<void>(save_dictionary());
}

bool submit_translation(const str& file, const str& entry, const str& language, const str& content, bool upload)
{
    str scheme, address, path;
    if (upload && service_address(scheme, address, path)) {
        send_web_request(0, str(), scheme, address, path, str("POST"),
                         translation_report_body(file, entry, language, content, installation_identifier()),
                         str(json_header), report_answered);
    }
    set_translation(file, entry, language, content);
    return !upload || save_dictionary();
}
