// Star codes recognised while a call is routed.
#include "pbx/routing/star_codes.h"

#include "ctrl/in_dialog_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/co_line_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/dialog_responses.h"
#include "pbx/routing/call_transfer.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/log/log.h"

namespace {

// The codes the star-code dialog carries out, in the order they are tried.
using d = domains_col;

const domains_col dialog_codes[] = {
    d::code_park,        d::code_return,       d::code_redial,    d::code_cfr,     d::code_cfaa,    d::code_cfae,
    d::code_cfad,        d::code_cfbe,         d::code_cfbd,      d::code_cfne,    d::code_cfnd,    d::code_bcide,
    d::code_bcidd,       d::code_banoe,        d::code_banod,     d::code_dnde,    d::code_dndd,    d::code_roomcleaned,
    d::code_agent_login, d::code_agent_logout, d::code_play_recs, d::code_clrvm,   d::code_intercom, d::code_govm,
    d::code_rec,         d::code_transfer,     d::code_conf,      d::code_trace,   d::code_vme,     d::code_vmd,
    d::code_barge,       d::code_listen,       d::code_teach,     d::code_white,   d::code_black,   d::code_page,
    d::code_seize,       d::code_unseize,      d::code_readvm,    d::code_callcell, d::code_wakeup, d::code_credit,
    d::code_cleanup,     d::code_c2,           d::code_cm,        d::code_ob,
};

str code(int domain, domains_col field) REQUIRES(ctrl_run_mutex)
{
    return domains.get(domain, field);
}

bool begins_with(const str& text, const str& prefix)
{
    return !prefix.empty() && text.leftstr(prefix.length()) == prefix;
}

void hand_to_star_code_dialog(int call_object, int caller, const str& dialled) REQUIRES(ctrl_run_mutex)
{
    set_call_owner(call_object, caller, str("starcode"), 0);
    if (routing_hooks.starcode_start) {
        routing_hooks.starcode_start(call_object, dialled, false);
    } else {
        call_log(log_category::APP, 3, cobj_domain(call_object),
                 str::sprintf("Call %d: No star code service to take the call", str::make_arg(call_object)));
        cobj_hangup(call_object, 480, str("Temporarily Unavailable"));
    }
}

bool retrieve(int call_object, int leg, int caller, const str& retrieve_text, const str& rest) REQUIRES(ctrl_run_mutex)
{
    if (rest.empty() && get_extension_value(caller, extensions_col::orbits) == "*") {
        hand_to_star_code_dialog(call_object, caller, retrieve_text);
        return true;
    }
    if (rest == "*") {
        const int mailbox_call = cobjs_find(cobj_column::iu, str(caller, 1), cobj_column::type, str("mailbox"));
        if (mailbox_call == 0) return false;
        set_call_owner(call_object, caller, str("starcode"), 0);
        const int its_leg = cobj_primary_leg(mailbox_call);
        cobj_take_leg(mailbox_call, leg, its_leg);
        send_reinvite(call_leg_at(its_leg).id());
        return true;
    }
    const int parked = routing_hooks.find_parked_call ? routing_hooks.find_parked_call(caller, leg, rest) : 0;
    if (parked == 0) return false;
    // The parked party is the call's primary leg: a call parked with "##"
    // keeps the parker's leg too, and that one may be the lower-numbered.
    const int parked_leg = cobj_primary_leg(parked);
    cobj_take_leg(parked, leg, parked_leg);
    send_reinvite(call_leg_at(parked_leg).id());
    return true;
}

bool pickup(int leg, int caller, const str& rest) REQUIRES(ctrl_run_mutex)
{
    int picked = 0;
    if (rest.empty())
        picked = routing_hooks.group_pickup ? routing_hooks.group_pickup(caller, leg) : 0;
    else
        picked = routing_hooks.directed_pickup ? routing_hooks.directed_pickup(caller, leg, rest, true) : 0;
    if (picked == 0) return false;
    const int its_call = call_leg_at(picked).ref();
    cobj_disconnect_others(its_call, picked, 1487, str("Request Terminated"));
    cobj_take_leg(its_call, leg, picked);
    return true;
}

// The caller ends its own leg over a trunk and takes the far party of that
// call.
bool take_trunk_call(int leg, int caller) REQUIRES(ctrl_run_mutex)
{
    for (int own : legs_select(leg_column::ext, str(caller, 1))) {
        if (call_leg_at(own).trunk().empty()) continue;
        const int its_call = call_leg_at(own).ref();
        leg_hangup(its_call, own, 486, str("Busy Here"));
        for (int other : legs_select(leg_column::ref, str(its_call, 1))) {
            if (other == own) continue;
            cobj_take_leg(its_call, leg, other);
            return true;
        }
    }
    return false;
}

// The connect code takes a leg by its row number: the number is the
// dialler's to choose, so it takes only what a Replaces from him would.
bool join_leg(int leg, int caller, const str& rest) REQUIRES(ctrl_run_mutex)
{
    if (!rest.is_number()) return false;
    const int target = rest.to_int();
    if (target <= 0 || !leg_exists(target) || target == leg || !legs_same_domain(leg, target)) return false;
    if (!replaces_allowed(caller, 0, target)) {
        call_log(log_category::APP, 4, cobj_domain(call_leg_at(target).ref()),
                 str::sprintf("Connect code: %s may not take leg %d", str::make_arg(account_name(caller)),
                              str::make_arg(target)));
        return false;
    }
    const int its_call = call_leg_at(target).ref();
    cobj_disconnect_others(its_call, target, 1487, str("Request Terminated"));
    cobj_take_leg(its_call, leg, target);
    return true;
}

}  // namespace

bool legs_same_domain(int leg_a, int leg_b)
{
    const str a = cobj_text(call_leg_at(leg_a).ref(), cobj_column::domain);
    return !a.empty() && a == cobj_text(call_leg_at(leg_b).ref(), cobj_column::domain);
}

bool star_code_call_actions(int domain, const str& dialled, int& emergency_index)
{
    if (!dialled.empty() && dialled[0] == '*') return true;
    for (const domains_col field : {d::code_govm, d::code_wakeup, d::code_credit}) {
        const str value = code(domain, field);
        if (!value.empty() && dialled == value) return true;
    }
    for (const domains_col field : {d::code_intercom, d::code_callcell, d::code_ob})
        if (begins_with(dialled, code(domain, field))) return true;
    const str list = code(domain, domains_col::e911);
    for (int i = 0;; i++) {
        const str entry = list.word(i, str(" "));
        if (entry.empty()) return false;
        if (to_global_format(domain, entry) == dialled) {
            emergency_index = i;
            return true;
        }
    }
}

bool match_star_code(int domain, const str& dialled)
{
    for (const domains_col field : dialog_codes)
        if (begins_with(dialled, code(domain, field))) return true;
    return false;
}

bool star_code_pickup(int call_object, int leg, int caller, int domain, const str& dialled)
{
    const str retrieve_code = code(domain, domains_col::code_retrieve);
    if (begins_with(dialled, retrieve_code) && retrieve(call_object, leg, caller, dialled, dialled.midstr(retrieve_code.length())))
        return true;
    const str pickup_code = code(domain, domains_col::code_pickup);
    if (begins_with(dialled, pickup_code) && pickup(leg, caller, dialled.midstr(pickup_code.length()))) return true;
    const str c1 = code(domain, domains_col::code_c1);
    if (!c1.empty() && dialled == c1 && take_trunk_call(leg, caller)) return true;
    const str connect = code(domain, domains_col::code_connect);
    if (begins_with(dialled, connect) && join_leg(leg, caller, dialled.midstr(connect.length()))) return true;
    if (!match_star_code(domain, dialled)) return false;
    hand_to_star_code_dialog(call_object, caller, dialled);
    if (caller != 0) {
        const int line = colines_find(co_line_column::user, str(caller, 1));
        if (line != 0) release_coline(line);
    }
    return true;
}
