// Recordings list by scope.
#include "web/rest/recording_resources.h"

#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_reader.h"
#include "pbx/conference/account_lists.h"
#include "web/rest/domain_resources.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

// The "cdri" row of the recording's call; 0 when it is gone.
int call_record(int recording) REQUIRES(ctrl_run_mutex)
{
    const str call_id = recs.get(recording, recs_col::c);
    return call_id.empty() ? 0 : cdri.find(cdri_col::cid, call_id);
}

// The checks are asked for the path's own domain and account, so a caller
// who passes them acts within that scope, whether his rights come from a
// session or from credentials of this request.
bool may_list(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex)
{
    if (authorize_system_admin(connection)) return true;
    if (call.domain == 0) return false;
    if (authorize_domain_admin(connection, call.domain)) return true;
    return call.account != 0 && authorize_account(connection, call.account);
}

str detail(int recording) REQUIRES(ctrl_run_mutex)
{
    const int record = call_record(recording);
    return str::sprintf("{\"file\":%d,\"from\":%j,\"to\":%j,\"agent\":%j,\"group\":%j,\"status\":%j,\"time\":%j}",
                        str::make_arg(recording), str::make_arg(cdri.get(record, cdri_col::f)),
                        str::make_arg(cdri.get(record, cdri_col::t)),
                        str::make_arg(account_name(recs.get(recording, recs_col::e).to_int())),
                        str::make_arg(account_name(recs.get(recording, recs_col::a).to_int())),
                        str::make_arg(recs.get(recording, recs_col::s)), str::make_arg(cdri.get(record, cdri_col::s)));
}

}  // namespace

bool recording_visible(int recording, int domain, int extension, int other_account)
{
    if (!recs.exists(recording)) return false;
    const int group = recs.get(recording, recs_col::a).to_int();
    if (extension != 0) {
        if (recs.get(recording, recs_col::e).to_int() == extension) return true;
        return group != 0 && extension_list_contains(extension, group, extensions_col::playrec, false);
    }
    if (other_account != 0) return group == other_account;
    if (domain != 0) return recs.get(recording, recs_col::d).to_int() == domain;
    return true;
}

void rest_recs(http_request& connection, const rest_call& call)
{
    if (call.method != "GET") {
        rest_unsupported(connection, "recs", true);
        return;
    }
    if (!may_list(connection, call)) {
        rest_refuse(connection);
        return;
    }
    const bool extension = call.account != 0 && is_extension(call.account);
    const int as_extension = extension ? call.account : 0;
    const int as_other = extension ? 0 : call.account;
    // A recording of a domain the super administrator hid is, for another
    // system administrator, not there.
    const domain_reader reader = rest_reader(connection);
    auto visible = [&](int recording) REQUIRES(ctrl_run_mutex) {
        return reader.reaches_row(table_access::whole(recs), recording) && call_record(recording) != 0 &&
               (call.domain == 0 || recs.get(recording, recs_col::d).to_int() == call.domain) &&
               recording_visible(recording, call.domain, as_extension, as_other);
    };
    str items;
    if (call.list.empty()) {
        const std::set<int> rows = call.domain == 0 ? recs.select() : recs.select(recs_col::d, str(call.domain, 1));
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            if (!visible(*row)) continue;
            if (!items.empty()) items += ",";
            items += str(*row, 1);
        }
    } else {
        for (const str& id : call.list) {
            const int recording = id.is_number() ? id.to_int() : 0;
            if (recording <= 0 || !visible(recording)) continue;
            if (!items.empty()) items += ",";
            items += detail(recording);
        }
    }
    rest_reply(connection, str("[") + items + str("]"));
}
