// Translations and page templates for the browser client.
#include "web/rest/system_pages.h"

#include <ctime>
#include <map>

#include "core/json/json.h"
#include "db/schema.h"
#include "runtime/locale/date_text.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/templates/web_file_store.h"

namespace {

const char* const unsupported = "domain admins";

}  // namespace

void rest_system_translation(http_request& connection, const rest_call& call)
{
    if (call.method != "GET") {
        rest_unsupported(connection, unsupported, false);
        return;
    }
    str items;
    for (const str& listed : call.list) {
        const str file = listed == "-" ? str() : listed;
        std::map<str, str> texts;
        get_dictionary_file(file, call.args[0], texts);
        for (const auto& [key, text] : texts) {
            if (!items.empty()) items += ",";
            items += str::sprintf("%j:%j", str::make_arg(file + str("#") + key), str::make_arg(text));
        }
    }
    rest_reply(connection, str("{") + items + str("}"));
}

void rest_system_pagetemplate(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    const str& name = call.args[0];
    if (call.method == "GET") {
        str stamp;
        rest_reply(connection, str::sprintf("%j", str::make_arg(get_web_file(name, stamp, 0, 0))));
        return;
    }
    if (call.method == "POST" || call.method == "PUT") {
        if (!admit_installation_page_change(connection)) return;
        const json body(call.body);
        int row = webpages.find(webpages_col::name, name, webpages_col::domain, str(), webpages_col::user, str());
        if (row == 0) {
            row = webpages.add(false);
            if (row == 0) {
                rest_unsupported(connection, unsupported, false);
                return;
            }
            webpages.set(row, webpages_col::name, name, false);
        }
        webpages.set(row, webpages_col::timestamp, file_date(int64_t(::time(nullptr))), false);
        webpages.set(row, webpages_col::content, body.get_string(), false);
        // A failed write turns the reply into a refusal (rest_reply).
        static_cast<void>(webpages.write_row(row, true));
        rest_reply(connection, str("{}"));
        return;
    }
    rest_unsupported(connection, unsupported, false);
}

void rest_system_pagedefault(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    if (call.method != "GET") {
        rest_unsupported(connection, unsupported, false);
        return;
    }
    rest_reply(connection, str::sprintf("%j", str::make_arg(get_domain_web_file(call.args[0], 0))));
}
