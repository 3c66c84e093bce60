// Address access list rows and the live lists.
#include "web/rest/access_list_resources.h"

#include "core/json/json.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "web/forms/message_forms.h"
#include "web/rest/domain_resources.h"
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
        // Ids without a row are skipped, as a list that crossed another
        // administrator's deletion expects; a request that removed nothing
        // at all says so instead of answering as if it had.
        int removed = 0;
        for (const str& id : split_list(call.args.empty() ? str() : call.args[0], ','))
            if (id.is_number() && accesslist.exists(id.to_int())) {
                delete_access_entry(id.to_int());
                removed++;
            }
        if (removed == 0) {
            rest_changed_nothing(connection, rest_unchanged::no_such,
                                 str("no access list entry has the ids named; nothing was deleted"));
            return;
        }
        rest_reply(connection, str("true"));
        return;
    }
    if (call.method != "POST" && call.method != "PUT") {
        rest_unsupported(connection, "", true);
        return;
    }
    const json entry(call.body);
    // An unreadable address or a length out of range changes nothing, and
    // the answer says which and why.
    const str ip = entry.member_string(str("ip"));
    const str netmask = entry.member_string(str("netmask"));
    const access_entry_refusal refused = access_entry_check(ip, netmask);
    if (refused.reason != nullptr) {
        rest_refuse_value(connection, str(refused.column), str(refused.reason));
        return;
    }
    add_access_entry(ip, netmask, entry.member_string(str("type")) == "true", entry.member_string(str("comment")));
    rest_reply(connection, str("true"));
}
