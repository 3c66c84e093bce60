// Paging through the call records and the recordings from the newest row
// down; a list walk stops as soon as its page is full, so a page near the
// top of a long history reads only the rows up to it.
#include "web/forms/history_pages.h"

#include "core/json/json.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/conference/account_lists.h"
#include "sip/message/from_to_spec.h"
#include "web/forms/domain_scope.h"
#include "web/pages/call_record_json.h"
#include "web/server/connection.h"
#include "web/server/session.h"

namespace {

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
        const int record_domain = cdr.get(row, cdr_col::d).to_int();
        if (domain != 0 && record_domain != domain) continue;
        // Across domains a system administrator reads none of the records of
        // a domain the super administrator hid.
        if (domain_hidden_from(web_session.role(), record_domain)) continue;
        const str call = cdr.get(row, cdr_col::i);
        if (call.empty()) continue;
        str connect = cdr.get(row, cdr_col::t1);
        if (user != 0 && !user_takes_call(row, call, domain, user, missed, connect)) continue;
        ++counted;
        if (!count && counted > start) {
            if (!items.empty()) items += str(",\n");
            items += call_record_json(row, connect);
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
    const bool administers = session_administers_domain(web_session, domain);
    // An administrator out of the domain's reach (hidden from him) lists
    // none; a user his own recordings only.
    if (!administers && (session::is_admin(web_session.type) || extension == 0 ||
                         extension != session_own_account(web_session) ||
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
                    (owner_group != 0 && extension_list_contains(extension, owner_group, extensions_col::playrec, false));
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
