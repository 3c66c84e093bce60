// Paging through the call records and the recordings from the newest row
// down; a list walk stops as soon as its page is full, so a page near the
// top of a long history reads only the rows up to it.
#include "web/forms/history_pages.h"

#include <vector>

#include "core/json/json.h"
#include "db/schema.h"
#include "pbx/accounts/accounts.h"
#include "pbx/conference/account_lists.h"
#include "sip/message/from_to_spec.h"
#include "web/forms/domain_scope.h"
#include "web/server/connection.h"
#include "web/server/session.h"

namespace {

// The distinct values of one column over the rows whose cid is the call's,
// in row order: numbers bare, anything else as a JSON string.
template <class C>
str leg_values(typed_table<C>& rows, const str& call, C column) REQUIRES(ctrl_run_mutex)
{
    std::vector<str> seen;
    str out;
    for (int id = rows.first_where(C::cid, call); id != 0; id = rows.next_where(id, C::cid)) {
        const str value = rows.get(id, column);
        bool repeated = false;
        for (const str& earlier : seen) repeated = repeated || earlier == value;
        if (repeated) continue;
        seen.push_back(value);
        if (!out.empty()) out += str(",");
        out += value.is_number() ? value : str::sprintf("%j", str::make_arg(value));
    }
    return str("[") + out + str("]");
}

str cdr_item(int row, const str& call, const str& connect) REQUIRES(ctrl_run_mutex)
{
    return str::sprintf("{\"id\":%d,\"call_id\":%j,\"domain\":%d,\"from\":%j,\"to\":%j,\"start\":%j,\"connect\":%j,"
                        "\"end\":%j,\"extensions\":%s,\"trunks\":%s}",
                        str::make_arg(row), str::make_arg(call), str::make_arg(cdr.get(row, cdr_col::d).to_int()),
                        str::make_arg(cdr.get(row, cdr_col::f)), str::make_arg(cdr.get(row, cdr_col::t)),
                        str::make_arg(cdr.get(row, cdr_col::t0)), str::make_arg(connect),
                        str::make_arg(cdr.get(row, cdr_col::t2)), str::make_arg(leg_values(cdre, call, cdre_col::u)),
                        str::make_arg(leg_values(cdrt, call, cdrt_col::i)));
}

int account_of_address(int domain, const str& address) REQUIRES(ctrl_run_mutex)
{
    const from_to_spec parsed(address);
    return find_account(domain, parsed.addr_spec().get_user());
}

// Whether the user's view holds the call: its own leg connected (or, for
// missed calls, never connected), or else a call from or to it by address,
// where a missed one is an unanswered call to it. connect becomes the time
// its leg was connected.
bool user_takes_call(int row, const str& call, int domain, int user, bool missed, str& connect)
    REQUIRES(ctrl_run_mutex)
{
    const int leg = cdre.find(cdre_col::i, call);
    connect = leg != 0 ? cdre.get(leg, cdre_col::c) : str();
    if (leg != 0 && cdre.get(leg, cdre_col::u).to_int() == user) {
        if (!missed) return !connect.empty() && connect.to_int() != 0;
        return connect.to_int() <= 0;
    }
    const int from = account_of_address(domain, cdr.get(row, cdr_col::f));
    const int to = account_of_address(domain, cdr.get(row, cdr_col::t));
    if (user != from && user != to) return false;
    if (!missed) return true;
    return user == to && cdr.get(row, cdr_col::t1).to_int() <= 0;
}

// The bodies of both answers: the count, or the page of items.
str listed(bool count, int counted, const str& items)
{
    return count ? str(counted, 1) : str("[") + items + str("]");
}

}  // namespace

void json_cdr_summary(http_request& connection, bool count, const json& request, int&, str&, str& reply)
{
    const session& web_session = get_session(connection.session_id);
    const int domain = request.member_bool(str("domain")) ? connection.domain : 0;
    const int user = request.member_bool(str("user")) ? connection.user : 0;
    const bool missed = request.member_bool(str("missed"));
    const int start = request.member_int(str("start"));
    const int length = request.member_int(str("length"));
    if (!session::is_admin(web_session.type)) {
        // Below the administrators a session sees its own domain's records,
        // and a user only the calls of its own account.
        if (!session_works_in_domain(web_session, domain)) return;
        if (web_session.type == session::user && user == 0) return;
    }
    int counted = 0;
    str items;
    for (int row = cdr.last(); row != 0; row = cdr.previous(row)) {
        if (domain != 0 && cdr.get(row, cdr_col::d).to_int() != domain) continue;
        const str call = cdr.get(row, cdr_col::i);
        if (call.empty()) continue;
        str connect = cdr.get(row, cdr_col::t1);
        if (user != 0 && !user_takes_call(row, call, domain, user, missed, connect)) continue;
        ++counted;
        if (!count && counted > start) {
            if (!items.empty()) items += str(",\n");
            items += cdr_item(row, call, connect);
        }
        if (counted >= start + length) break;
    }
    reply = listed(count, counted, items);
}

void json_recordings(http_request& connection, bool count, const json& request, int&, str&, str& reply)
{
    const session& web_session = get_session(connection.session_id);
    const int extension = request.member_int(str("extension"));
    const int group = request.member_int(str("group"));
    const int start = request.member_int(str("start"));
    const int length = request.member_int(str("length"));
    const int domain = connection.domain;
    const bool administers = session::is_admin(web_session.type) ||
                             (web_session.type == session::domain_admin && session_works_in_domain(web_session, domain));
    if (!administers && (extension == 0 || extension != session_own_account(web_session) ||
                         !session_works_in_domain(web_session, domain))) {
        return;
    }
    int counted = 0;
    str items;
    for (int row = recs.last(); row != 0; row = recs.previous(row)) {
        if (recs.get(row, recs_col::d).to_int() != domain) continue;
        const int agent = recs.get(row, recs_col::e).to_int();
        const int owner_group = recs.get(row, recs_col::a).to_int();
        bool match = true;
        if (extension != 0) {
            match = agent == extension ||
                    (owner_group != 0 && extension_list_contains(extension, owner_group, str("playrec"), false));
        } else if (group != 0) {
            match = owner_group == group;
        }
        if (!match) continue;
        ++counted;
        if (count) continue;
        if (counted > start) {
            const int call = cdri.find(cdri_col::cid, recs.get(row, recs_col::c));
            if (call != 0) {
                if (!items.empty()) items += str(",\n");
                items += str::sprintf("{\"file\":%d,\"from\":%j,\"to\":%j,\"agent\":%d,\"group\":%d,\"status\":%j,"
                                      "\"time\":%j}",
                                      str::make_arg(row), str::make_arg(cdri.get(call, cdri_col::f)),
                                      str::make_arg(cdri.get(call, cdri_col::t)), str::make_arg(agent),
                                      str::make_arg(owner_group), str::make_arg(recs.get(row, recs_col::s)),
                                      str::make_arg(cdri.get(call, cdri_col::s)));
            }
        }
        if (counted - start >= length) break;
    }
    reply = listed(count, counted, items);
}
