// Address access list rows and the live lists.
#include "web/rest/access_list_resources.h"

#include "core/json/json.h"
#include "core/text/string_list.h"
#include "web/forms/message_forms.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"
#include "web/templates/access_list_keywords.h"

void rest_system_access(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    if (call.method == "GET") {
        rest_reply(connection, access_list_json());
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
