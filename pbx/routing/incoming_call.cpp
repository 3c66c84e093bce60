// New incoming calls: classification, normalisation, limits, the call
// object and its first leg, and the hand-over to routing.
#include "pbx/routing/incoming_call.h"

#include "ctrl/dialog_commands.h"
#include "ctrl/dialog_events.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/charge_ticks.h"
#include "pbx/calls/dialog_policy.h"
#include "pbx/calls/dialog_responses.h"
#include "pbx/calls/extension_ringing.h"
#include "pbx/routing/call_limits.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/call_transfer.h"
#include "pbx/routing/caller_identity.h"
#include "pbx/routing/credit_check.h"
#include "pbx/routing/dial_plan.h"
#include "pbx/routing/forward_legs.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"

namespace {

// A refusal before any row exists: the final answer of the dialog.
void reject(const str& call_id, int code, const char* reason) REQUIRES(ctrl_run_mutex)
{
    dialog_state_request request;
    request.code = code;
    request.reason = str(reason);
    send_set_dialog_state(0, call_id, request);
}

str port_text(const char* format, const str& call_id)
{
    return str::sprintf(format, str::make_arg(call_id));
}

// A call that came back goes on with the call whose leg sent it: it starts
// with that call's redirections and at most the hops that leg was given, so
// forwards that lead to each other through the loopback or through a
// carrier still end at the redirection limit (or where the hops run out)
// instead of calling round for ever. Through the loopback, and a carrier
// that proxies, the call keeps its SIP Call-ID. A carrier that makes a call
// of its own (a new Call-ID, Max-Forwards as it likes) over any trunk is
// known first by who calls: the caller of a forward's live leg, or the
// number that leg rings. Failing that, by what it brings back: a call for
// the account whose forward went out to that trunk and still rings or
// talks, or a call to the very number a leg of the domain dialled and that
// still rings or talks; failing both, a leg still unanswered on that trunk
// that went out from the same caller (one whose number shows who he is)
// with no fewer hops left.
void continue_redirections(int call_object, const get_dialog_state_input& input, int trunk, bool loopback,
                           int destination_account, const str& destination) REQUIRES(ctrl_run_mutex)
{
    const auto continue_from = [&](int leg) REQUIRES(ctrl_run_mutex) {
        const int sender = call_leg_at(leg).ref();
        if (call_leg_at(leg).inbound() || sender == call_object || !cobjs.exists(sender)) return false;
        call_object_at(call_object).set_loop(call_object_at(sender).loop(), false);
        const int hops_left = cobj_leg_max_forwards(sender).value_or(70) - 1;
        if (hops_left < input.max_forwards) call_object_at(call_object).set_mf(str(hops_left, 1), false);
        return true;
    };
    const str trunk_text = loopback ? str("lo") : str(trunk, 1);
    for (int leg : legs_select(leg_column::cid, input.sip_id))
        if (call_leg_at(leg).trunk() == trunk_text && continue_from(leg)) return;
    if (loopback || trunk == 0) return;
    // Whatever trunk it returns by, a call whose caller is a live forward's
    // caller, or the number that forward rings, is that forward's call.
    if (const int forward_leg = forward_leg_called_back(call_object); forward_leg != 0 && continue_from(forward_leg))
        return;
    const int domain = call_object_at(call_object).domain();
    // Of the legs the call may have come from, the one with the fewest hops
    // left to give is the latest round of the loop.
    const auto latest_of = [&](const std::set<int>& legs, const auto& sent_it) REQUIRES(ctrl_run_mutex) {
        int closest = 0;
        int closest_hops = 0;
        for (int leg : legs) {
            const int sender = call_leg_at(leg).ref();
            if (call_leg_at(leg).inbound() || call_leg_at(leg).state() == "terminated") continue;
            if (sender == call_object || !cobjs.exists(sender) || cobj_domain(sender) != domain) continue;
            if (!sent_it(leg, sender)) continue;
            const int hops = cobj_leg_max_forwards(sender).value_or(70);
            if (closest != 0 && hops >= closest_hops) continue;
            closest = leg;
            closest_hops = hops;
        }
        return closest;
    };
    // A forward to a number the exchange itself answers: the number the
    // forwarded leg reached is the user of the request URI its dial plan
    // made, in the global form of the trunk it went by.
    const str wanted = destination.empty() ? str() : normalize_number(trunk, destination);
    const auto reached = [&](int leg, int sender) REQUIRES(ctrl_run_mutex) {
        const int account = call_leg_at(leg).cu().to_int();
        const str dialled = call_leg_at(leg).number();
        if (call_object_at(sender).ia().empty() || account == 0 || dialled.empty()) return false;
        int route_trunk = 0;
        int preference = dial_plan_first_attempt;
        bool by_loopback = false;
        str uri;
        if (evaluate_dial_plan(account_dial_plan(account), domain, account, to_local_format(domain, dialled), 0,
                               route_trunk, uri, preference, dial_plan_first_attempt, by_loopback) != dial_plan_route ||
            route_trunk == 0 || str(route_trunk, 1) != call_leg_at(leg).trunk())
            return false;
        return normalize_number(route_trunk, sip_uri(uri).get_user()) == wanted;
    };
    // Whichever way it came back, the latest round of the loop is the one it
    // continues.
    std::set<int> candidates = legs_select(leg_column::trunk, trunk_text);
    if (!wanted.empty())
        for (int other : trunks.select(trunks_col::domain, str(domain, 1)))
            if (other != trunk)
                for (int leg : legs_select(leg_column::trunk, str(other, 1))) candidates.insert(leg);
    const int found = latest_of(candidates, [&](int leg, int sender) REQUIRES(ctrl_run_mutex) {
        const bool forwarded_by_callee = call_leg_at(leg).trunk() == trunk_text && destination_account != 0 &&
                                         call_object_at(sender).ia().to_int() == destination_account;
        return forwarded_by_callee || (!wanted.empty() && reached(leg, sender));
    });
    if (found != 0) {
        continue_from(found);
        return;
    }
    // A withheld caller is every withheld caller: his call is no other's
    // come back.
    const str caller = normalize_number(trunk, input.from.addr_spec().get_user());
    if (caller_proves_nothing(caller)) return;
    int closest = 0;
    int closest_hops = 0;
    for (int leg : legs_select(leg_column::trunk, trunk_text)) {
        const int sender = call_leg_at(leg).ref();
        if (call_leg_at(leg).inbound() || !call_leg_at(leg).connect().empty()) continue;
        if (sender == call_object || !cobjs.exists(sender) || cobj_domain(sender) != domain) continue;
        const int hops = cobj_leg_max_forwards(sender).value_or(70);
        if (hops < input.max_forwards || (closest != 0 && hops >= closest_hops)) continue;
        if (normalize_number(trunk, from_to_spec(call_leg_at(leg).from()).addr_spec().get_user()) != caller) continue;
        closest = leg;
        closest_hops = hops;
    }
    if (closest != 0) continue_from(closest);
}

void send_codecs(const str& call_id, int account, int trunk, bool loopback) REQUIRES(ctrl_run_mutex)
{
    const bool system_lock = registry_value(setting::codec_lock) == "true";
    if (account != 0) {
        send_set_codecs(call_id, get_extension_value(account, extensions_col::codecs), system_lock, str());
        if (get_extension_value(account, extensions_col::pcap) == "true") send_set_pcap(call_id, true);
    } else if (trunk != 0) {
        // Only "false" unlocks: an empty column locks the trunk's codecs.
        send_set_codecs(call_id, trunks.get(trunk, trunks_col::codecs), trunks.get(trunk, trunks_col::codec_lock) != "false",
                        trunks.get(trunk, trunks_col::dtmf_mode));
        if (trunks.get(trunk, trunks_col::pcap) == "true") send_set_pcap(call_id, true);
    } else if (loopback) {
        send_set_codecs(call_id, str(), system_lock, str());
    }
}

// What a Replaces header asks, read once: the dialog's Call-ID and whether
// only a dialog still ringing may be replaced (RFC 3891 "early-only"). The
// tags are not compared: the dialog lamps name a call by its Call-ID alone.
struct replaces_request {
    str call_id;
    bool early_only = false;
};

replaces_request read_replaces(const str& value)
{
    const str blanks(" \t\r\n");
    replaces_request request;
    request.call_id = value.field(0, ';').trim(blanks);
    for (int n = 1;; n++) {
        const str parameter = value.field(n, ';');
        if (parameter.empty()) break;
        if (parameter.field(0, '=').trim(blanks).to_lower() == "early-only") request.early_only = true;
    }
    return request;
}

// The new dialog ends with the answer given, logged with why.
void refuse_replacement(int domain, int call_object, int code, const char* reason, const str& why)
    REQUIRES(ctrl_run_mutex)
{
    call_log(log_category::SIP, 4, domain, why);
    cobj_hangup(call_object, code, str(reason));
}

// An INVITE with Replaces takes the place of a leg of an existing call. A
// call not yet answered by two parties is picked up: its caller is joined
// with the new dialog and every phone it rings is cancelled, whichever of
// its legs the Replaces names (the lamps show the caller's, a phone may
// know the one it rang).
void replace_leg(const get_dialog_state_input& input, int domain, int account, int call_object, int new_leg)
    REQUIRES(ctrl_run_mutex)
{
    const replaces_request request = read_replaces(input.replaces);
    // A dialog of another domain is as unknown as one that never was, and a
    // dialog cannot take its own place.
    const int replaced = find_leg_by_cid(domain, request.call_id);
    const auto no_dialog = [&]() REQUIRES(ctrl_run_mutex) {
        refuse_replacement(domain, call_object, 404, "Not Available",
                           str::sprintf("Replaces: no call %s to replace", str::make_arg(request.call_id)));
    };
    if (!leg_is_live(replaced) || call_leg_at(replaced).ref() == call_object) {
        no_dialog();
        return;
    }
    const int replaced_call = call_leg_at(replaced).ref();
    // A queue or hunt group decides itself which accounts may pick its
    // callers; every other replaced leg needs a party of its call or the
    // rights to pick it up. Only who may see the call learns its state.
    const replace_standing standing = replace_standing_of(account, 0, replaced);
    const bool answered = answered_by_two(replaced_call);
    const bool out_of_reach =
        standing == replace_standing::none || (standing == replace_standing::watcher && answered && !request.early_only);
    if (out_of_reach) {
        refuse_replacement(domain, call_object, 403, "Forbidden",
                           str::sprintf("Replaces: %s may not replace a leg of call %s",
                                        str::make_arg(account_name(account)), str::make_arg(request.call_id)));
        return;
    }
    if (answered && request.early_only) {
        refuse_replacement(domain, call_object, 486, "Busy Here",
                           str::sprintf("Replaces: call %s is answered already", str::make_arg(request.call_id)));
        return;
    }
    if (!answered) {
        // The pickup takes the caller of the call named, never another: a
        // queue's own next choice is some other caller, who would be pulled
        // out of his wait into this call.
        const int caller = cobj_primary_leg(replaced_call);
        if (!leg_is_live(caller) || call_leg_at(caller).ref() != replaced_call) {
            no_dialog();
            return;
        }
        call_log(log_category::APP, 6, domain,
                 str::sprintf("Replaces: %s picks up call %s", str::make_arg(account_name(account)),
                              str::make_arg(request.call_id)));
        const bool queue_call = call_object_at(replaced_call).type() == "acd";
        if (queue_call)
            cobj_disconnect_others(replaced_call, caller, 486, str("Busy Here"));
        else
            cobj_disconnect_others(replaced_call, caller, 1487, str("Request Terminated"));
        cobj_take_leg(replaced_call, new_leg, caller);
        return;
    }
    // A party takes a held call over: the held leg's partner, or the
    // holding leg itself.
    const str state = call_leg_at(replaced).state();
    int target = 0;
    if (state == "onhold" || state == "alerting")
        target = cobj_other_leg(replaced_call, replaced);
    else if (state == "holding")
        target = replaced;
    if (target == 0) {
        no_dialog();
        return;
    }
    replace_call_leg(target, new_leg, true);
    dialog_response_input answer;
    answer.call_id = input.call_id;
    answer.code = 200;
    answer.explanation = str("Ok");
    on_dialog_response(&answer);
}

// A call from a trunk rated for its destination is charged while it runs.
void charge_inbound_call(int domain, int trunk, int destination_account, const str& destination, int call_object,
                         int leg, const str& call_id) REQUIRES(ctrl_run_mutex)
{
    rate_terms terms;
    check_credit(domain, destination_account, trunk, false, destination, to_global_format(domain, destination), terms);
    if (terms.period.empty()) return;
    call_log(log_category::BILL, 5, domain,
             str::sprintf("Call %d: Charge inbound call on leg %d with price %s (%ss)", str::make_arg(call_object),
                          str::make_arg(leg), str::make_arg(terms.price), str::make_arg(terms.period)));
    call_leg_at(leg).set_cu(destination_account != 0 ? str(destination_account, 1) : str(), false);
    call_leg_at(leg).set_cp(terms.price, false);
    call_leg_at(leg).set_cd(terms.period, false);
    call_leg_at(leg).set_rate(terms.name, false);
    call_leg_at(leg).set_cn(terms.upfront, false);
    charge_tick(call_object, leg, call_id, terms.upfront, true, false);
}

// A user calling his own extension or an auto attendant from his cell
// phone gets the call-management dialog, or a call back. True when it took
// the call.
bool cell_phone_assistant(int domain, int account, int destination_account, int call_object, const str& caller_user)
    REQUIRES(ctrl_run_mutex)
{
    if (destination_account != account && !is_attendant(destination_account)) return false;
    if (get_extension_value(account, extensions_col::no_vpa) == "true") return false;
    const str code = domains.get(domain, domains_col::code_cm);
    if (code.empty()) return false;
    if (get_extension_value(account, extensions_col::cell_callback) == "true") {
        // The call back dials the cell phone from the system, so it takes
        // the number in the domain's global form, whatever form the trunk
        // handed the caller in.
        if (routing_hooks.schedule_call)
            routing_hooks.schedule_call(account, 10, str("cell_callback"), to_global_format(domain, caller_user), str());
        const int leg = call_object_at(call_object).leg();
        const int code_of_ring = ringback_code(leg);
        cobj_set_state(call_object, str("alerting"));
        dialog_state_request request;
        request.prompts = str("$a/ex_hangup.wav space10 $a/mb_callback_number.wav");
        request.loop = true;
        request.code = code_of_ring;
        request.reason = str(code_of_ring == 180 ? "Ringing" : "Session Progress");
        send_set_dialog_state(leg, call_leg_at(leg).id(), request);
        return true;
    }
    call_log(log_category::APP, 7, domain,
             str::sprintf("Received call from cell phone of extension %s, play cell phone options",
                          str::make_arg(account_address(account))));
    set_call_owner(call_object, account, str("starcode"), 0);
    if (!call_object_hooks.starcode_start) {
        call_log(log_category::APP, 3, domain, str("No star-code dialog for the cell phone's call"));
        cobj_hangup(call_object, 480, str("Temporarily Unavailable"));
        return true;
    }
    call_object_hooks.starcode_start(call_object, code);
    return true;
}

}  // namespace

bool is_emergency_number(int domain, const str& number)
{
    const str list = domains.get(domain, domains_col::e911);
    for (int i = 0;; i++) {
        const str entry = list.word(i, str(" "));
        if (entry.empty()) return false;
        if (entry == number) return true;
    }
}

str normalize_party(int domain, int trunk, const str& party)
{
    const from_to_spec given(party);
    str user = given.addr_spec().get_user();
    if (user.empty()) return party;
    if (trunk != 0) {
        if (user.leftstr(1) != "+") user = normalize_number(trunk, user);
    } else {
        user = to_global_format(domain, user);
    }
    str display = given.display_name();
    const account_index found = find_account_index(domain, user, false);
    if (found.account_id != 0) {
        const str alias_text = user_alias.get(found.alias_id, user_alias_col::text);
        display = alias_text.empty() ? account_display_name(found.account_id) : alias_text;
    } else {
        for (const adrbook_col column : {adrbook_col::number, adrbook_col::mobile}) {
            bool named = false;
            for (int row : adrbook.select(column, user, adrbook_col::domain, str(domain, 1))) {
                if (!adrbook.get(row, adrbook_col::user).empty()) continue;
                display = adrbook_entry_name(row);
                named = true;
                break;
            }
            if (named) break;
        }
    }
    from_to_spec result(sip_uri(str("sip"), user, domain_name(domain), str()));
    result.set_display_name(display);
    return result.name_addr();
}

void on_incoming_call(const get_dialog_state_input* input)
{
    const str& call_id = input->call_id;
    const call_source source = identify_call_source(*input);
    const int domain = source.domain;
    int account = source.account;
    const int trunk = source.trunk;
    if (domain == 0) {
        call_log(log_category::GENERAL, 5, 0,
                 port_text("Port %s: Received incoming call without trunk information and user has not been found",
                           call_id));
        reject(call_id, 404, "Not Found");
        return;
    }

    const str to_party = normalize_party(domain, trunk, input->to.name_addr());
    const bool emergency =
        is_emergency_number(domain, to_local_format(domain, from_to_spec(to_party).addr_spec().get_user()));
    if (account != 0) {
        // A phone where someone logged in calls as that person, except for
        // an emergency call and the log-out code itself.
        const int desk = find_redirecting_account(domain, account_name(account));
        const str to_user = from_to_spec(to_party).addr_spec().get_user();
        if (desk != 0 && !emergency && to_user != domains.get(domain, domains_col::code_cfr)) {
            call_log(log_category::APP, 8, domain,
                     str::sprintf("Port %s: Calling from Hot Desking extension %s", str::make_arg(call_id),
                                  str::make_arg(account_name(account))));
            account = desk;
        }
    }
    const str caller_party = normalize_party(domain, trunk, source.caller);
    const str shown_caller = lookup_caller_name(domain, account, caller_party);
    const str shown_to = lookup_caller_name(domain, account, to_party);

    const str source_text = source.loopback ? str(" loopback")
                            : trunk != 0    ? str::sprintf(" trunk %s (%d)", str::make_arg(trunks.get(trunk, trunks_col::name)),
                                                           str::make_arg(trunk))
                                            : str();
    const str account_text =
        account != 0 ? str::sprintf(" extension %s", str::make_arg(account_name(account))) : str();
    call_log(log_category::APP, 5, domain,
             str::sprintf("Port %s: Incoming call in domain %s on port %s%s%s", str::make_arg(call_id),
                          str::make_arg(domain_name(domain)), str::make_arg(call_id), str::make_arg(source_text),
                          str::make_arg(account_text)));

    int dial_plan = 0;
    if (account != 0) {
        dial_plan = account_dial_plan(account);
    } else if (trunk != 0 && trunks.get(trunk, trunks_col::interoffice) == "true") {
        call_log(log_category::GENERAL, 5, domain, port_text("Port %s: Received incoming call from inter-office trunk", call_id));
        dial_plan = trunks.get(trunk, trunks_col::dialplan).to_int();
        if (!dial_plan_row_exists(dial_plan)) dial_plan = domains.get(domain, domains_col::default_dialplan).to_int();
    }
    if (trunk != 0) {
        send_trunk_credentials(call_id, input->trunk);
        const int named = find_account(domain, trunks.get(trunk, trunks_col::from_user));
        if (named != 0) {
            call_log(log_category::TRUNK, 8, domain,
                     str::sprintf("Port %s: Changing the user to %s because of trunk setting", str::make_arg(call_id),
                                  str::make_arg(account_name(named))));
            account = named;
        }
    }

    str destination;
    if (trunk != 0) {
        if (routing_hooks.match_number_ere) {
            int rule_domain = 0;
            routing_hooks.match_number_ere(trunk, normalize_party(domain, trunk, from_to_spec(input->uri).name_addr()),
                                           to_party, caller_party, rule_domain, destination);
        }
    } else {
        destination =
            from_to_spec(normalize_party(domain, 0, from_to_spec(input->uri).name_addr())).addr_spec().get_user();
    }
    if (destination.empty()) {
        call_log(log_category::APP, 3, domain, port_text("Port %s: No destination found for the call", call_id));
        reject(call_id, 404, "Not Found");
        return;
    }
    const account_index destination_account = find_account_index(domain, destination, false);
    if (destination_account.account_id != 0 && is_emergency_number(domain, to_local_format(domain, destination)))
        call_log(log_category::APP, 3, domain,
                 str::sprintf("Port %s: Calling user %s conflicts with an emergency number", str::make_arg(call_id),
                              str::make_arg(destination)));

    if (!check_call_limits(domain, 1, trunk != 0)) {
        call_log(log_category::GENERAL, 2, domain,
                 port_text("Port %s: Reject call because of too many calls in domain", call_id));
        reject(call_id, 503, "Service Unavailable");
        return;
    }
    if (account != 0 && !extension_available(account, false, false)) {
        call_log(log_category::APP, 5, domain,
                 str::sprintf("Port %s: Reject call because of too many calls for extension %s", str::make_arg(call_id),
                              str::make_arg(account_name(account))));
        reject(call_id, 503, "Service Unavailable");
        return;
    }

    const int call_object = cobjs.add(false);
    if (call_object == 0) {
        reject(call_id, 503, "Service Unavailable");
        return;
    }
    call_object_at(call_object).set_from(caller_party, false);
    call_object_at(call_object).set_to(to_party, false);
    call_object_at(call_object).set_id(input->sip_id, false);
    call_object_at(call_object).set_domain(domain, false);
    call_object_at(call_object)
        .set_lang(language_by_pattern(domain, from_to_spec(caller_party).addr_spec().get_user()), false);
    call_object_at(call_object).set_clip(input->privacy, false);
    call_object_at(call_object).set_mf(str(input->max_forwards, 1), false);
    if (source.loopback || trunk != 0)
        continue_redirections(call_object, *input, trunk, source.loopback, destination_account.account_id, destination);
    call_log(log_category::APP, 5, domain,
             str::sprintf("Port %d: New call created with Call-ID %s", str::make_arg(call_object),
                          str::make_arg(call_id)));

    const str trunk_text = source.loopback ? str("lo") : trunk != 0 ? str(trunk, 1) : str();
    const int leg = leg_create(true, call_id, input->sip_id, shown_caller, shown_to, call_object, trunk_text, false);
    const str account_id = account != 0 ? str(account, 1) : str();
    call_leg_at(leg).set_cell_leg(str(trunk != 0 && account != 0 ? "confirmed" : ""), false);
    call_leg_at(leg).set_cl(shown_to, false);
    call_leg_at(leg).set_cr(shown_caller, false);
    call_leg_at(leg).set_trunk(trunk_text, false);
    call_leg_at(leg).set_ext(account_id, false);
    call_leg_at(leg).set_cu(account_id, false);
    call_leg_at(leg).set_reg(input->registration_id, false);
    call_leg_at(leg).set_source(input->transport, false);
    if (trunk != 0) charge_inbound_call(domain, trunk, destination_account.account_id, destination, call_object, leg, call_id);
    call_object_at(call_object).set_leg(leg, false);
    cobj_set_state(call_object, str("idle"));

    if (input->alert_info == "true" && trunk == 0 && account != 0) {
        const str intercom = domains.get(domain, domains_col::code_intercom);
        if (intercom.empty()) {
            call_log(log_category::APP, 6, domain,
                     str::sprintf("Call %d: intercom star code is not set on domain %s or dialing a non-extension "
                                  "destination",
                                  str::make_arg(call_object), str::make_arg(domain_name(domain))));
        } else {
            destination = intercom + destination;
            call_log(log_category::APP, 6, domain,
                     str::sprintf("Call %d: Changing the destination to %s", str::make_arg(call_object),
                                  str::make_arg(destination)));
        }
    }
    send_codecs(call_id, account, trunk, source.loopback);
    // Call rows live in memory only: the write only notifies.
    static_cast<void>(legs.write_row(leg, true));
    static_cast<void>(cobjs.write_row(call_object, true));

    if (!input->replaces.empty() && account != 0) {
        replace_leg(*input, domain, account, call_object, leg);
        return;
    }
    if (trunk != 0 && account != 0 && cell_phone_assistant(domain, account, destination_account.account_id, call_object,
                                                           from_to_spec(caller_party).addr_spec().get_user()))
        return;
    route_call(account, dial_plan, call_object, destination);
}
