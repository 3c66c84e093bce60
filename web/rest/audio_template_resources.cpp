// Audio file rows and the installation's web file copies.
#include "web/rest/audio_template_resources.h"

#include <ctime>

#include "core/json/json.h"
#include "db/schema.h"
#include "pbx/accounts/domain_reader.h"
#include "runtime/locale/date_text.h"
#include "web/forms/list_actions.h"
#include "web/rest/domain_resources.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"
#include "web/templates/web_file_store.h"

namespace {

// A row of a domain the super administrator hid is, for another system
// administrator, not there.
str audio_list(const domain_reader& reader) REQUIRES(ctrl_run_mutex)
{
    str items;
    for (int row : audiofiles.select()) {
        if (!reader.reaches_row(table_access::whole(audiofiles), row)) continue;
        if (!items.empty()) items += ",";
        auto column = [row](audiofiles_col name)
                          REQUIRES(ctrl_run_mutex) { return str::make_arg(audiofiles.get(row, name)); };
        items += str::sprintf("\"%d\":{\"file\":%j,\"type\":%j,\"description\":%j,\"domain\":%j}", str::make_arg(row),
                              column(audiofiles_col::name), column(audiofiles_col::atype), column(audiofiles_col::desc),
                              column(audiofiles_col::domain));
    }
    return str("{") + items + str("}");
}

// The installation-wide copy of the file: no domain, no user.
int installation_copy(const str& name) REQUIRES(ctrl_run_mutex)
{
    for (int row : webpages.select(webpages_col::name, name, webpages_col::domain, str(), webpages_col::user, str())) return row;
    return 0;
}

str installation_copy_names() REQUIRES(ctrl_run_mutex)
{
    str items;
    for (int row : webpages.select(webpages_col::domain, str(), webpages_col::user, str())) {
        if (!items.empty()) items += ",";
        items += str::sprintf("%j", str::make_arg(webpages.get(row, webpages_col::name)));
    }
    return str("[") + items + str("]");
}

str builtin_text(const str& name)
{
    const auto found = builtin_web_files.files.find(name);
    return found == builtin_web_files.files.end() ? str() : found->second;
}

}  // namespace

void rest_system_audio(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    const domain_reader reader = rest_reader(connection);
    const int id = call.args[0].to_int();
    if (call.method == "GET") {
        rest_reply(connection, audio_list(reader));
        return;
    }
    const bool there = id > 0 && reader.reaches_row(table_access::whole(audiofiles), id);
    if (call.method == "DELETE") {
        if (there) delete_audio_file(id);
        rest_reply(connection, str(there ? id : 0, 1));
        return;
    }
    if (call.method != "POST" && call.method != "PUT") {
        rest_unsupported(connection, "domain admins", true);
        return;
    }
    // A change of a file that is not there (or out of reach) stores
    // nothing, and says so.
    if (call.method == "PUT" && !there) {
        rest_changed_nothing(connection, rest_unchanged::no_such, str("no such audio file; nothing was stored"));
        return;
    }
    const int row = call.method == "POST" ? audiofiles.add(true) : id;
    if (row > 0) {
        const json body(call.body);
        // The page sends the description as "string".
        const struct {
            const char* member;
            audiofiles_col column;
        } members[] = {
            {"type", audiofiles_col::atype}, {"string", audiofiles_col::desc}, {"domain", audiofiles_col::domain}};
        for (const auto& entry : members) {
            if (!body.has_string(str(entry.member))) continue;
            const str& value = body.member_string(str(entry.member));
            // Nor is a row given to a domain that is not there or out of
            // reach.
            if (entry.column == audiofiles_col::domain && !value.empty() &&
                !(value.is_number() && domains.exists(value.to_int()) && reader.reaches_domain(value.to_int())))
                continue;
            audiofiles.set(row, entry.column, value, false);
        }
        // A failed write turns the reply into a refusal (rest_reply).
        static_cast<void>(audiofiles.write_row(row, true));
    }
    rest_reply(connection, str(row, 1));
}

void rest_system_webtempl(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    const str& name = call.args[0];
    if (call.method == "GET" && name.empty()) {
        rest_reply(connection, installation_copy_names());
        return;
    }
    if (call.method == "GET") {
        const int row = installation_copy(name);
        connection.send_response_nocache(200, str("Ok"), str("text/html"),
                                         row != 0 ? webpages.get(row, webpages_col::content) : builtin_text(name));
        return;
    }
    if (name.empty() || (call.method != "POST" && call.method != "PUT" && call.method != "DELETE")) {
        rest_unsupported(connection, "web templates", true);
        return;
    }
    if (!admit_installation_page_change(connection)) return;
    if (call.method == "DELETE") {
        const int row = installation_copy(name);
        if (row == 0) {
            rest_changed_nothing(connection, rest_unchanged::no_such,
                                 str::sprintf("the installation has no copy of %s", str::make_arg(name)));
            return;
        }
        rest_reply(connection, str(webpages.remove(row) ? "true" : "false"));
        return;
    }
    // The page sends the whole text as one JSON string; any other value
    // leaves the copy as it is, and the answer says so.
    const json body(call.body);
    if (body.get_type() != json::type_string) {
        rest_changed_nothing(connection, rest_unchanged::bad_value,
                             str("the page's text must come as one JSON string; nothing was stored"));
        return;
    }
    int row = installation_copy(name);
    if (row == 0) {
        row = webpages.add(false);
        webpages.set(row, webpages_col::name, name, false);
    }
    // A new date, so that browsers holding the old text fetch the new.
    webpages.set(row, webpages_col::timestamp, file_date(int64_t(::time(nullptr))), false);
    webpages.set(row, webpages_col::content, body.get_string(), true);
    rest_reply(connection, str("true"));
}
