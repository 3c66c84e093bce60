// The call record and trunk lists.
#include "web/rest/record_lists.h"

#include "db/schema.h"
#include "web/pages/call_record_json.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

const char* const unsupported = "domain admins";

// The records at positions from to to-1, position 0 the newest; a record
// without a call id takes its place and shows nothing.
str record_page(const str& range) REQUIRES(ctrl_run_mutex)
{
    int from = range.field(0, '-').to_int();
    int to = range.field(1, '-').to_int();
    str entries;
    for (int row = cdr.last(); row != 0; row = cdr.previous(row)) {
        if (from > 0) {
            from--;
            to--;
            continue;
        }
        if (to <= 0) break;
        to--;
        if (cdr.get(row, cdr_col::i).empty()) continue;
        if (!entries.empty()) entries += ",";
        entries += call_record_json(row, cdr.get(row, cdr_col::t1));
    }
    return str("[") + entries + str("]");
}

str trunk_list() REQUIRES(ctrl_run_mutex)
{
    str entries;
    for (int row = trunks.first(); row != 0; row = trunks.next(row)) {
        if (!entries.empty()) entries += ",";
        const bool disabled = trunks.get(row, trunks_col::dis).to_lower() == "true";
        const bool global = trunks.get(row, trunks_col::global).to_lower() == "true";
        entries += str::sprintf("\"%d\":{\"name\":%j,\"type\":%j,\"domain\":%d,\"disabled\":%s,\"global\":%s}",
                                str::make_arg(row), str::make_arg(trunks.get(row, trunks_col::name)),
                                str::make_arg(trunks.get(row, trunks_col::type)),
                                str::make_arg(trunks.get(row, trunks_col::domain).to_int()),
                                str::make_arg(str(disabled ? "true" : "false")),
                                str::make_arg(str(global ? "true" : "false")));
    }
    return str("{") + entries + str("}");
}

// Both lists are read by system administrators alone; anything but a GET
// is answered here. False when the request has had its answer.
bool admitted_read(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex)
{
    if (!admit_system_admin(connection)) return false;
    if (call.method != "GET") {
        rest_unsupported(connection, unsupported, true);
        return false;
    }
    return true;
}

}  // namespace

void rest_system_cdr(http_request& connection, const rest_call& call)
{
    if (!admitted_read(connection, call)) return;
    if (call.args[0] == "count") {
        rest_reply(connection, str(cdr.size(), 1));
        return;
    }
    rest_reply(connection, record_page(call.args[0]));
}

void rest_system_trunks(http_request& connection, const rest_call& call)
{
    if (!admitted_read(connection, call)) return;
    rest_reply(connection, trunk_list());
}
