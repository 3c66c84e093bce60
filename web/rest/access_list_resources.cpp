// Address access list rows and the live lists.
#include "web/rest/access_list_resources.h"

#include "core/json/json.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "runtime/clock/timestamp.h"
#include "runtime/settings/settings.h"
#include "web/forms/message_forms.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

str access_rows() REQUIRES(ctrl_run_mutex)
{
    const int lasts = ctrl_read_registry(setting::blacklist_expires).to_int();
    const int64_t now = int64_t(atimestamp::now().get_time());
    str items;
    for (int row : accesslist.select()) {
        if (!items.empty()) items += ",";
        items += str::sprintf("{\"id\":%d,\"adr\":%j,\"mask\":%d,\"type\":%j,\"reason\":%j,\"comment\":%j",
                              str::make_arg(row), str::make_arg(accesslist.get(row, str("adr"))),
                              str::make_arg(accesslist.get(row, str("mask")).to_int()),
                              str::make_arg(accesslist.get(row, str("type"))),
                              str::make_arg(accesslist.get(row, str("reason"))),
                              str::make_arg(accesslist.get(row, str("comment"))));
        const str listed = accesslist.get(row, str("expires"));
        if (!listed.empty()) {
            const int64_t since = now - int64_t(atimestamp(listed).get_time());
            items += str::sprintf(",\"expires\":%d", str::make_arg(int(lasts - since)));
        }
        items += "}";
    }
    return str("[") + items + str("]");
}

}  // namespace

void rest_system_access(http_request& connection, const rest_call& call)
{
    if (!authorize_system_admin(connection)) {
        rest_refuse(connection);
        return;
    }
    if (call.method == "GET") {
        rest_reply(connection, access_rows());
        return;
    }
    if (call.method == "DELETE") {
        for (const str& id : split_list(call.args[0], ','))
            if (id.is_number()) delete_access_entry(id.to_int());
        rest_reply(connection, str("true"));
        return;
    }
    if (call.method != "POST" && call.method != "PUT") {
        rest_unsupported(connection, "", true);
        return;
    }
    const json entry(call.body);
    // An unreadable address or a length out of range changes nothing; the
    // page learns it from the list it reads again.
    add_access_entry(entry.member_string(str("ip")), entry.member_string(str("netmask")),
                     entry.member_string(str("type")) == "true", entry.member_string(str("comment")));
    rest_reply(connection, str("true"));
}
