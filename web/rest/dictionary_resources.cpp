// Dictionary entries and help links.
#include "web/rest/dictionary_resources.h"

#include "core/json/json.h"
#include "web/rest/domain_resources.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/dictionary_sync.h"
#include "web/templates/web_file_store.h"

namespace {

// Time zone names are stored in upper case, the offsets as "GMT+n"; a '+'
// in the path arrives as a blank, so the sign is rebuilt.
str entry_key(const str& file, const str& entry)
{
    if (file != "timezones.xml") return entry;
    if (entry.leftstr(3).equals_nocase("gmt")) return str("GMT+") + entry.midstr(4);
    return entry.to_upper();
}

}  // namespace

void rest_system_dict(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    const str language = call.args.size() > 0 ? call.args[0] : str();
    const str file = call.args.size() > 1 ? call.args[1] : str();
    const str key = entry_key(file, call.args.size() > 2 ? call.args[2] : str());
    if (call.method == "GET") {
        rest_reply(connection, str::sprintf("%j", str::make_arg(translate(file, key, language))));
        return;
    }
    if (call.method != "POST" && call.method != "PUT") {
        rest_unsupported(connection, "domain admins", true);
        return;
    }
    if (!may_change_dictionary(rest_writer_role(connection))) {
        log_web(2, 0, str("REST: Change of a dictionary text refused: only the super administrator changes them"));
        rest_changed_nothing(connection, rest_unchanged::refused, str(dictionary_change_refusal));
        return;
    }
    submit_translation(file, key, language, json(call.body).get_string(), true);
    rest_reply(connection, str("{}"));
}

void rest_system_help(http_request& connection, const rest_call& call)
{
    if (call.method != "GET") {
        rest_unsupported(connection, "domain admins", true);
        return;
    }
    const str language = call.args.empty() ? str() : call.args[0];
    str items = str::sprintf("%j:%j", str::make_arg(str("#")), str::make_arg(get_help_base(language)));
    for (const str& page : call.list) {
        if (page.empty()) continue;
        items += str::sprintf(",%j:%j", str::make_arg(page), str::make_arg(get_help_link(page, language, true)));
    }
    rest_reply(connection, str("{") + items + str("}"));
}
