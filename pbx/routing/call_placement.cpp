// Placing calls on trunks, through the loopback and to extensions.
#include "pbx/routing/call_placement.h"

#include "ctrl/dialog_commands.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/co_line_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/caller_numbers.h"
#include "pbx/accounts/registrations.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/extension_ringing.h"
#include "pbx/routing/call_limits.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/caller_identity.h"
#include "pbx/routing/co_lines.h"
#include "pbx/routing/credit_check.h"
#include "pbx/routing/dial_plan.h"
#include "pbx/routing/forward_legs.h"
#include "pbx/routing/trunk_failover.h"
#include "pbx/routing/trunk_headers.h"
#include "runtime/log/log.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"

namespace {

// The ring tone that tells a called extension the call is internal.
const char* const internal_ring_tone = "internal";

bool withholds_identity(int call_object, int account) REQUIRES(ctrl_run_mutex)
{
    if (call_object_at(call_object).clip()) return true;
    const str type = users.get(account, users_col::type);
    if (type == "callingcards")
        return callingcards.get(users.get(account, users_col::id).to_int(), callingcards_col::block_cid) == "true";
    if (type == "acds" || type == "hunts" || type == "attendants" || type == "ivrnodes") return false;
    if (emergency_priority(call_object)) return false;
    return is_extension(account) && get_extension_value(account, extensions_col::block_cid) == "true";
}

// The identification a CO line adds to outgoing calls: a URI parameter of
// the request URI, or of the To URI when the line says "to".
void add_line_identification(int line, str& request_uri, str& to) REQUIRES(ctrl_run_mutex)
{
    const str name = co_line_at(line).on();
    if (line == 0 || name.empty()) return;
    const str value = co_line_at(line).ov();
    if (co_line_at(line).oh() == "to") {
        from_to_spec party(to);
        party.addr_spec().set_parameter(name, value);
        to = party.name_addr();
    } else {
        sip_uri uri(request_uri);
        uri.set_parameter(name, value);
        request_uri = uri.serialize();
    }
}

int place_on_trunk(int& new_leg, int call_object, int caller_leg, int account, const str& destination,
                   int trunk, str request_uri, int preference, bool cell) REQUIRES(ctrl_run_mutex)
{
    const int domain = cobj_domain(call_object);
    // A forward never rings the number its call came back from; for the
    // forward that is as if the number were busy.
    const bool forward = placement_is_forward(call_object, caller_leg, account, cell);
    const str outside_number = forward ? forward_number_of(trunk, domain, request_uri) : str();
    if (forward_comes_back(call_object, outside_number)) return placement_busy;
    const str local = to_local_format(domain, destination);
    rate_terms terms;
    const int credit = check_credit(domain, account, trunk, true, local, request_uri, terms);
    if (credit == credit_no_rate || credit == credit_too_little) return credit;
    int line = 0;
    if (!allocate_coline(trunk, str("i"), account, str(), str(), line)) {
        // No free line counts as a server failure of the trunk.
        if (trunk_failover(trunk, 500, destination))
            return place_call(new_leg, call_object, caller_leg, account, destination, preference, cell);
        return placement_busy;
    }
    const str call_id = make_call_id();
    const str other_side = call_leg_at(caller_leg).id();
    const bool emergency = emergency_priority(call_object);
    const bool withheld = withholds_identity(call_object, account);
    const str prefix = trunks.get(trunk, trunks_col::bcp);
    if (withheld && !emergency && !prefix.empty()) {
        sip_uri uri(request_uri);
        uri.set_user(prefix + uri.get_user());
        request_uri = uri.serialize();
    }
    trunk_request_headers headers = build_trunk_headers(trunk, domain, account, call_object, request_uri, withheld);
    add_line_identification(line, headers.request_uri, headers.to);

    start_dialog_request start;
    start.domain = domain;
    start.call_id = call_id;
    start.trunk = str(trunk, 1);
    start.other_side = other_side;
    start.secure = call_leg_at(caller_leg).sec() && trunks.get(trunk, trunks_col::trusted) != "true";
    start.user = trunks.get(trunk, trunks_col::reg_user);
    if (start.user.empty()) start.user = trunks.get(trunk, trunks_col::reg_account);
    start.password = trunks.get(trunk, trunks_col::reg_pass);
    start.uri = str::sprintf("<%s>", str::make_arg(headers.request_uri));
    start.from = headers.from;
    start.to = headers.to;
    start.outbound_proxy = headers.outbound_proxy;
    start.ppi = headers.ppi;
    start.pai = headers.pai;
    start.rpi = headers.rpi;
    start.privacy = headers.privacy;
    start.pcv = headers.pcv;
    start.diversion = headers.diversion;
    start.accept_redirect = trunks.get(trunk, trunks_col::redirect) == "true";
    start.codecs = trunks.get(trunk, trunks_col::codecs);
    start.codec_lock = trunks.get(trunk, trunks_col::codec_lock) != "false";
    start.dtmf_mode = trunks.get(trunk, trunks_col::dtmf_mode);
    start.user_header = headers.user_header;
    start.max_forwards = cobj_leg_max_forwards(call_object);

    const int leg = leg_create(false, str(), call_id, headers.from, headers.to, call_object, str(trunk, 1), start.secure);
    new_leg = leg;
    if (cell) call_leg_at(leg).set_cell_leg(str("alerting"), false);
    if (forward)
        mark_forward_leg(leg, call_object, outside_number,
                         normalize_number(trunk, from_to_spec(headers.from).addr_spec().get_user()));
    send_start_dialog(start);
    if (trunks.get(trunk, trunks_col::pcap) == "true") send_set_pcap(call_id, true);

    call_leg_at(leg).set_trunk(str(trunk, 1), false);
    call_leg_at(leg).set_cu(str(account, 1), false);
    call_leg_at(leg).set_cl(account_name(account), false);
    call_leg_at(leg).set_cr(to_global_format(domain, destination), false);
    // The cost grows only by what is debited: the connect charge is taken
    // at the answer, so an unanswered leg costs nothing.
    call_leg_at(leg).set_cn(terms.upfront, false);
    call_leg_at(leg).set_cd(terms.period, false);
    call_leg_at(leg).set_cp(terms.price, false);
    call_leg_at(leg).set_rate(terms.name, false);
    call_leg_at(leg).set_from(headers.from, false);
    call_leg_at(leg).set_to(headers.to, false);
    call_leg_at(leg).set_inbound(false, false);
    call_leg_at(leg).set_prio(preference, false);
    call_leg_at(leg).set_number(destination, true);
    if (start.accept_redirect)
        call_log(log_category::APP, 5, domain,
                 str::sprintf("Charge user %s for redirecting calls", str::make_arg(account_name(account))));
    if (line != 0) coline_seize(line, leg);
    const int timeout = trunks.get(trunk, trunks_col::request_timeout).to_int();
    if (timeout != 0)
        cobj_schedule_callback_arg(call_object, caller_leg, timeout * 1000, str("request-timeout"), str(), false);
    return placement_started;
}

int place_loopback(int& new_leg, int call_object, int caller_leg, int account, const str& destination,
                   const str& request_uri, bool cell) REQUIRES(ctrl_run_mutex)
{
    const int domain = cobj_domain(call_object);
    const str call_id = make_call_id();
    const from_to_spec to{sip_uri(request_uri)};
    from_to_spec from(call_object_at(call_object).from());
    const str caller_number = account_ani(account);
    if (find_account(domain, from.addr_spec().get_user()) != 0 && !caller_number.empty())
        from.addr_spec().set_user(caller_number);
    const bool secure = call_leg_at(caller_leg).sec();

    start_dialog_request start;
    start.domain = domain;
    start.call_id = call_id;
    start.trunk = str("0");
    start.other_side = call_leg_at(caller_leg).id();
    start.secure = secure;
    start.uri = str::sprintf("<%s>", str::make_arg(request_uri));
    start.from = from.name_addr();
    start.to = to.name_addr();
    // The engine sends a request for this proxy to the system's own SIP
    // port, where it arrives as a call from the loopback trunk.
    start.outbound_proxy = str("sip:loopback");
    start.pai = account_from(account, str());
    start.diversion = call_object_at(call_object).diversion();
    start.max_forwards = cobj_leg_max_forwards(call_object);

    const int leg = leg_create(false, str(), call_id, start.from, start.to, call_object, str(), secure);
    new_leg = leg;
    if (cell) call_leg_at(leg).set_cell_leg(str("alerting"), false);
    send_start_dialog(start);
    call_leg_at(leg).set_trunk(str("lo"), false);
    call_leg_at(leg).set_cu(str(account, 1), false);
    call_leg_at(leg).set_cl(account_name(account), false);
    call_leg_at(leg).set_cr(to_local_format(domain, destination), false);
    call_leg_at(leg).set_inbound(false, false);
    call_leg_at(leg).set_number(destination, true);
    return placement_started;
}

int ring_extension(int& new_leg, int call_object, int caller_leg, int extension, const str& name, bool cell)
    REQUIRES(ctrl_run_mutex)
{
    const int domain = cobj_domain(call_object);
    const std::set<int> registrations = account_registrations(redirect_target(extension), str());
    if (registrations.empty() || !extension_available(extension, true, false)) {
        call_log(log_category::APP, 5, domain,
                 str::sprintf("Could not start call to extension %s because there is no registration or the "
                              "extension is busy",
                              str::make_arg(name)));
        return placement_busy;
    }
    const str from = lookup_caller_name(domain, extension, call_object_at(call_object).from());
    const str to = lookup_caller_name(domain, extension, call_object_at(call_object).to());
    const std::set<int> rung = call_extension(registrations, call_object, caller_leg, from, to, extension, false,
                                              str(internal_ring_tone), str());
    if (!rung.empty()) new_leg = *rung.begin();
    // A cell number that is an extension of the system rings that
    // extension's phones; they are the cell phone's legs all the same, and
    // their answer is taken as a cell phone's.
    if (cell)
        for (int leg : rung) call_leg_at(leg).set_cell_leg(str("alerting"), true);
    return placement_started;
}

}  // namespace

bool emergency_priority(int call_object)
{
    return call_object_at(call_object).priority() == "911";
}

void make_destination_uri(sip_uri& uri, const str& destination, int domain)
{
    if (!destination.field(1, '@').empty()) {
        uri = sip_uri(destination);
        if (uri.get_scheme().empty()) uri = sip_uri(str("sip:") + destination);
        return;
    }
    uri = sip_uri(str("sip"), destination, domain_name(domain), str());
}

int place_call(int& new_leg, int call_object, int caller_leg, int account, const str& destination,
               int start_preference, bool cell)
{
    const int domain = cobj_domain(call_object);
    if (is_extension(account) && get_extension_value(account, extensions_col::euse) == "mailbox") {
        call_log(log_category::APP, 5, domain,
                 str::sprintf("Extension %s has no permission for outbound calls", str::make_arg(account_name(account))));
        return placement_refused;
    }
    const str local = to_local_format(domain, destination);
    int trunk = 0;
    int preference = start_preference;
    bool loopback = false;
    str request_uri;
    const int plan = evaluate_dial_plan(call_object_at(call_object).dialplan(), domain, account, local,
                                        call_object_at(call_object).tp().to_int(), trunk, request_uri, preference,
                                        start_preference, loopback);
    if (plan == dial_plan_forbidden) {
        call_log(log_category::APP, 5, domain,
                 str::sprintf("Destination %s is forbidden", str::make_arg(destination)));
        return placement_refused;
    }
    if (!check_outbound_trunk_calls(domain)) return placement_refused;
    if (trunk != 0 && !request_uri.empty() && trunks.exists(trunk))
        return place_on_trunk(new_leg, call_object, caller_leg, account, destination, trunk, request_uri, preference,
                              cell);
    if (loopback) return place_loopback(new_leg, call_object, caller_leg, account, destination, request_uri, cell);
    const int target = request_uri.empty() ? 0 : find_account(domain, request_uri);
    if (target == 0) return placement_no_route;
    if (!is_extension(target)) {
        route_call(account, account_dial_plan(account), call_object, request_uri);
        return placement_routed;
    }
    return ring_extension(new_leg, call_object, caller_leg, target, request_uri, cell);
}

int place_call_after_failure(int& new_leg, int call_object, int caller_leg, int account, int failed_leg, int code)
{
    const int trunk = call_leg_at(failed_leg).trunk().to_int();
    const str number = call_leg_at(failed_leg).number();
    if (trunk == 0 || !trunk_failover(trunk, code, number)) return -1;
    return place_call(new_leg, call_object, caller_leg, account, number, call_leg_at(failed_leg).prio(),
                      !call_leg_at(failed_leg).cell_leg().empty());
}
