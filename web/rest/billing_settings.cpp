// The billing settings resource.
#include "web/rest/billing_settings.h"

#include "core/json/json.h"
#include "db/schema.h"
#include "pbx/cdr/billing_lines.h"
#include "web/rest/domain_list.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

// The billed categories: the member a client writes and the member it
// reads back. Each group holds one column per category, in this order.
struct category {
    const char* written;
    const char* read;
};
constexpr category categories[] = {
    {"fixed", "fixed"}, {"ext", "ext"},   {"extm", "extm"},       {"extr", "extr"},       {"extc", "extc"},
    {"acd", "acd"},     {"conf", "conf"}, {"parm1", "parmeter1"}, {"parm2", "parmeter2"}, {"parm3", "parmeter3"},
};

// The price, item and description groups by their first column.
struct group {
    const char* member;
    billcfg_col first;
};
constexpr group groups[] = {
    {"price", billcfg_col::pfixed}, {"item", billcfg_col::ifixed}, {"descr", billcfg_col::dfixed}};

// The group's column of the category at that place of categories.
billcfg_col column_of(const group& which, int place)
{
    return *billcfg.column_after(which.first, place);
}

str group_text(int row, const group& which) REQUIRES(ctrl_run_mutex)
{
    str members;
    for (int place = 0; place < int(std::size(categories)); place++) {
        if (!members.empty()) members += ",";
        members += str::sprintf("\"%S\":%j", str::make_arg(categories[place].read),
                                str::make_arg(billcfg.get(row, column_of(which, place))));
    }
    if (which.first == billcfg_col::ifixed)
        members += str::sprintf(",\"minutes\":%j", str::make_arg(billcfg.get(row, billcfg_col::iminutes)));
    return str("{") + members + str("}");
}

str configuration(int row, int domain) REQUIRES(ctrl_run_mutex)
{
    const str start = domain == 0 ? str() : domains.get(domain, domains_col::billing_start);
    return str::sprintf("{\"email\":%j,\"autocharge\":%j,\"currency\":%j,\"start\":%j,\"price\":%s,\"item\":%s,"
                        "\"descr\":%s}",
                        str::make_arg(billcfg.get(row, billcfg_col::email)), str::make_arg(billcfg.get(row, billcfg_col::autocharge)),
                        str::make_arg(billcfg.get(row, billcfg_col::cur)), str::make_arg(start),
                        str::make_arg(group_text(row, groups[0])), str::make_arg(group_text(row, groups[1])),
                        str::make_arg(group_text(row, groups[2])));
}

void save(int row, const str& key, const json& body) REQUIRES(ctrl_run_mutex)
{
    if (row == 0) {
        row = billcfg.add(false);
        if (row == 0) return;
        billcfg.set(row, billcfg_col::domain, key, false);
    }
    // Every column is written: what the body leaves out is emptied.
    billcfg.set(row, billcfg_col::email, body.member_string(str("email")), false);
    billcfg.set(row, billcfg_col::autocharge, body.member_string(str("autocharge")), false);
    billcfg.set(row, billcfg_col::cur, body.member_string(str("currency")), false);
    for (const group& which : groups) {
        const json& members = body.member_object(str(which.member));
        for (int place = 0; place < int(std::size(categories)); place++)
            billcfg.set(row, column_of(which, place), members.member_string(str(categories[place].written)), false);
        if (which.first == billcfg_col::ifixed)
            billcfg.set(row, billcfg_col::iminutes, members.member_string(str("minutes")), false);
    }
    // A failed write turns the reply into a refusal (rest_reply).
    static_cast<void>(billcfg.write_row(row, true));
}

}  // namespace

void rest_domain_billing(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    if (!call.args.empty() && !names_domain_exactly(call.args[0], call.domain)) {
        rest_not_found(connection);
        return;
    }
    const str key = call.domain == 0 ? str() : str(call.domain, 1);
    const int row = billcfg.find(billcfg_col::domain, key);
    if (call.method == "GET") {
        rest_reply(connection, row == 0 ? str("false") : configuration(row, call.domain));
        return;
    }
    if (call.method == "POST") {
        const json body(call.body);
        if (body.has_string(str("currency"))) save(row, key, body);
        else if (call.domain != 0 && body.has_bool(str("test")) && body.member_bool(str("test")))
            queue_billing_test(call.domain);
        else if (row != 0)
            billcfg.remove(row);
        rest_reply(connection, str("true"));
        return;
    }
    rest_unsupported(connection, "domain billing", true);
}
