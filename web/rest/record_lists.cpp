// The call record and trunk lists.
#include "web/rest/record_lists.h"

#include <set>

#include "db/schema.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

const char* const unsupported = "domain admins";

// A stored id as JSON: bare when it is a plain integer, else a string.
str id_value(const str& value)
{
    bool digits = !value.empty() && (value[0] != '0' || value.length() == 1);
    for (int i = 0; i < value.length() && digits; i++) digits = value[i] >= '0' && value[i] <= '9';
    return digits ? value : str::sprintf("%j", str::make_arg(value));
}

// The values of the column in the rows of one call, each once, in row order.
template <class C>
str leg_list(typed_table<C>& rows, const str& call_id, C column) REQUIRES(ctrl_run_mutex)
{
    std::set<str> seen;
    str items;
    for (int row : rows.select(C::cid, call_id)) {
        const str value = rows.get(row, column);
        if (!seen.insert(value).second) continue;
        if (!items.empty()) items += ",";
        items += id_value(value);
    }
    return str("[") + items + str("]");
}

str record_entry(int row) REQUIRES(ctrl_run_mutex)
{
    const str call_id = cdr.get(row, cdr_col::i);
    return str::sprintf("{\"id\":%d,\"call_id\":%j,\"domain\":%d,\"from\":%j,\"to\":%j,\"start\":%j,\"connect\":%j,"
                        "\"end\":%j,\"extensions\":%s,\"trunks\":%s}",
                        str::make_arg(row), str::make_arg(call_id), str::make_arg(cdr.get(row, cdr_col::d).to_int()),
                        str::make_arg(cdr.get(row, cdr_col::f)), str::make_arg(cdr.get(row, cdr_col::t)),
                        str::make_arg(cdr.get(row, cdr_col::t0)), str::make_arg(cdr.get(row, cdr_col::t1)),
                        str::make_arg(cdr.get(row, cdr_col::t2)), str::make_arg(leg_list(cdre, call_id, cdre_col::u)),
                        str::make_arg(leg_list(cdrt, call_id, cdrt_col::i)));
}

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
        entries += record_entry(row);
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
    if (!authorize_system_admin(connection)) {
        rest_refuse(connection);
        return false;
    }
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
