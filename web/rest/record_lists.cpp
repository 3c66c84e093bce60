// The call record and trunk lists.
#include "web/rest/record_lists.h"

#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "web/pages/call_record_json.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

const char* const unsupported = "domain admins";

// The caller's role for the domains the super administrator hid: their
// records and trunks are left out of a system administrator's lists.
writer_role reader_role(const http_request& connection) REQUIRES(ctrl_run_mutex)
{
    return rest_caller_is_super(connection) ? writer_role::super_admin : writer_role::system_admin;
}

// The records at positions from to to-1, position 0 the newest; a record
// without a call id takes its place and shows nothing.
str record_page(const str& range, writer_role reader) REQUIRES(ctrl_run_mutex)
{
    int from = range.field(0, '-').to_int();
    int to = range.field(1, '-').to_int();
    str entries;
    for (int row = cdr.last(); row != 0; row = cdr.previous(row)) {
        if (domain_hidden_from(reader, cdr.get(row, cdr_col::d).to_int())) continue;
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

int record_count(writer_role reader) REQUIRES(ctrl_run_mutex)
{
    if (reader == writer_role::super_admin) return cdr.size();
    int counted = 0;
    for (int row = cdr.last(); row != 0; row = cdr.previous(row))
        if (!domain_hidden_from(reader, cdr.get(row, cdr_col::d).to_int())) counted++;
    return counted;
}

str trunk_list(writer_role reader) REQUIRES(ctrl_run_mutex)
{
    str entries;
    for (int row = trunks.first(); row != 0; row = trunks.next(row)) {
        if (domain_hidden_from(reader, trunks.get(row, trunks_col::domain).to_int())) continue;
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
        rest_reply(connection, str(record_count(reader_role(connection)), 1));
        return;
    }
    rest_reply(connection, record_page(call.args[0], reader_role(connection)));
}

void rest_system_trunks(http_request& connection, const rest_call& call)
{
    if (!admitted_read(connection, call)) return;
    rest_reply(connection, trunk_list(reader_role(connection)));
}
