// Routing: the owner of a call object chosen from the destination.
#include "pbx/routing/call_routing.h"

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
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/forward_target.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/dial_plan.h"
#include "pbx/routing/extcall_dialog.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/date_text.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "sip/message/from_to_spec.h"

namespace {

// A feature that is not there cannot take the call; the caller still gets
// a final answer.
void feature_unavailable(int call_object, const char* type) REQUIRES(ctrl_run_mutex)
{
    call_log(log_category::APP, 3, cobj_domain(call_object),
             str::sprintf("Call %d: No %S service to take the call", str::make_arg(call_object), str::make_arg(type)));
    cobj_hangup(call_object, 480, str("Temporarily Unavailable"));
}

bool is_fax_number(int domain, int extension, const str& destination) REQUIRES(ctrl_run_mutex)
{
    const str numbers = get_extension_value(extension, extensions_col::fax);
    for (int i = 0;; i++) {
        const str entry = numbers.word(i, str(" "));
        if (entry.empty()) return false;
        if (normalize_phone_number(domain, entry) == destination) return true;
    }
}

void deliver_to_account(int call_object, int domain, const account_index& found, const str& destination,
                        const str& dialled) REQUIRES(ctrl_run_mutex)
{
    const int account = found.account_id;
    const int alias = found.alias_id;
    const str type = users.get(account, users_col::type);
    if (type == "extensions") {
        if (is_fax_number(domain, account, destination)) {
            set_call_owner(call_object, account, str("mailbox"), 0);
            if (routing_hooks.cobj_set_diversion)
                routing_hooks.cobj_set_diversion(call_object, account, str("unconditional"));
            if (!routing_hooks.mailbox_start_fax) return feature_unavailable(call_object, "mailbox");
            routing_hooks.mailbox_start_fax(call_object);
            return;
        }
        set_call_owner(call_object, 0, str("attendant"), alias);
        if (!routing_hooks.attendant_start) return feature_unavailable(call_object, "attendant");
        routing_hooks.attendant_start(call_object, account, false, alias);
    } else if (type == "attendants") {
        set_call_owner(call_object, account, str("attendant"), alias);
        if (!routing_hooks.attendant_start) return feature_unavailable(call_object, "attendant");
        routing_hooks.attendant_start(call_object, 0, true, 0);
    } else if (type == "orbits") {
        const int leg = cobj_primary_leg(call_object);
        const int caller = call_leg_at(leg).ext().to_int();
        // An extension calling the orbit is served by the orbit itself: it
        // retrieves the parked call, or hears that there is none and is
        // ended, where the retrieve code would only refuse the call.
        if (caller != 0) {
            set_call_owner(call_object, account, str("orbit"), 0);
            if (!routing_hooks.orbit_start) return feature_unavailable(call_object, "park");
            routing_hooks.orbit_start(call_object);
            return;
        }
        if (!routing_hooks.star_code_pickup ||
            !routing_hooks.star_code_pickup(call_object, leg, caller, domain,
                                            domains.get(domain, domains_col::code_retrieve) + dialled))
            feature_unavailable(call_object, "park");
    } else if (!start_account_feature(call_object, account, type, alias)) {
        cobj_hangup(call_object, 404, str("Not Found"));
    }
}

}  // namespace

bool start_account_feature(int call_object, int account, const str& type, int alias)
{
    if (type == "callingcards") {
        set_call_owner(call_object, account, str("extcall"), alias);
        extcall_start_call(call_object, str());
    } else if (type == "hunts") {
        set_call_owner(call_object, account, str("hunt"), alias);
        if (!routing_hooks.hunt_start) feature_unavailable(call_object, "hunt group");
        else routing_hooks.hunt_start(call_object, str());
    } else if (type == "conferences") {
        set_call_owner(call_object, account, str("conference"), alias);
        if (!routing_hooks.conference_start) feature_unavailable(call_object, "conference");
        else routing_hooks.conference_start(call_object);
    } else if (type == "hoots") {
        set_call_owner(call_object, account, str("hoot"), alias);
        if (!routing_hooks.hoot_start) feature_unavailable(call_object, "paging");
        else routing_hooks.hoot_start(call_object);
    } else if (type == "acds") {
        set_call_owner(call_object, account, str("acd"), alias);
        if (!routing_hooks.acd_start) feature_unavailable(call_object, "queue");
        else routing_hooks.acd_start(call_object);
    } else if (type == "srvflags") {
        set_call_owner(call_object, account, str("srvflag"), 0);
        if (!routing_hooks.srvflag_start) feature_unavailable(call_object, "service flag");
        else routing_hooks.srvflag_start(call_object);
    } else if (type == "ivrnodes") {
        set_call_owner(call_object, account, str("ivrnode"), alias);
        if (!routing_hooks.ivrnode_start) feature_unavailable(call_object, "IVR");
        else routing_hooks.ivrnode_start(call_object, str());
    } else {
        return false;
    }
    return true;
}

bool dial_plan_row_exists(int row)
{
    return row > 0 && dial_plan.exists(row);
}

bool cobj_check_loop(int call_object)
{
    const int limit = registry_value(setting::max_loop).to_int();
    const int current = call_object_at(call_object).loop();
    if (current > limit) {
        call_log(log_category::APP, 5, cobj_domain(call_object),
                 str::sprintf("Too many redirection loops, configured %d, current %d", str::make_arg(limit),
                              str::make_arg(current)));
        return true;
    }
    call_object_at(call_object).set_loop(current + 1, true);
    return false;
}

int acd_agent_dial_plan(int agent, int queue, int domain)
{
    if (queue == 0) return 0;
    const str plan = users.get(queue, users_col::dial_plan);
    if (plan.empty()) {
        call_log(log_category::APP, 5, domain,
                 str::sprintf("Agent %s on ACD %s trying to use domain default dialplan", str::make_arg(account_name(agent)),
                              str::make_arg(account_name(queue))));
        const int fallback = domains.get(domain, domains_col::default_dialplan).to_int();
        if (fallback == 0)
            call_log(log_category::APP, 5, domain,
                     str::sprintf("Domain %s does not have dialplan set", str::make_arg(domain_name(domain))));
        return fallback;
    }
    call_log(log_category::APP, 5, domain,
             str::sprintf("Agent %s using ACD %s dialplan", str::make_arg(account_name(agent)),
                          str::make_arg(account_name(queue))));
    return plan.to_int();
}

int account_dial_plan(int account)
{
    if (is_extension(account) && routing_hooks.agent_queue && get_extension_value(account, extensions_col::use_acd_dp) == "true") {
        const int queue = routing_hooks.agent_queue(account);
        if (queue != 0) return acd_agent_dial_plan(account, queue, account_domain(account));
    }
    const int own = users.get(account, users_col::dial_plan).to_int();
    if (dial_plan_row_exists(own)) return own;
    return domains.get(account_domain(account), domains_col::default_dialplan).to_int();
}

bool account_may_dial(int account, const str& target)
{
    const int domain = account_domain(account);
    if (target.empty()) return false;
    if (find_account(domain, target) != 0 || find_account(domain, forward_target_number(domain, target)) != 0)
        return true;
    int trunk = 0;
    int preference = dial_plan_first_attempt;
    bool loopback = false;
    str uri;
    const int result = evaluate_dial_plan(account_dial_plan(account), domain, account, to_local_format(domain, target),
                                          0, trunk, uri, preference, dial_plan_first_attempt, loopback);
    return result == dial_plan_route || result == dial_plan_account;
}

namespace {

// Whoever the domain named for emergencies, and the administrators, learn
// who dialled the emergency number and when, in the domain's local time.
void tell_of_emergency_call(int call_object, int caller, int domain, const str& dialled) REQUIRES(ctrl_run_mutex)
{
    const str from = call_object_at(call_object).from();
    const str user = from_to_spec(from).addr_spec().get_user();
    const str local = format_local_time(call_wall_clock().get_time(), get_domain_timezone(domain));
    const str subject = str::sprintf("%s is calling %s!", str::make_arg(user), str::make_arg(dialled));
    const str text = str::sprintf("Account %s is calling the emergency number %s at %s/%s/%s %s",
                                  str::make_arg(account_address(caller)), str::make_arg(dialled),
                                  str::make_arg(local.word(0, str(" "))), str::make_arg(local.word(1, str(" "))),
                                  str::make_arg(local.word(2, str(" "))), str::make_arg(local.word(3, str(" "))));
    if (routing_hooks.send_domain_notification_email)
        routing_hooks.send_domain_notification_email(domain, subject, text);
    if (routing_hooks.notify_admins) routing_hooks.notify_admins(domain, setting::email_emergency_call, subject, text);
}

}  // namespace

void route_call(int caller, int dial_plan, int call_object, const str& destination)
{
    route_call_showing(caller, dial_plan, call_object, destination, str());
}

void route_call_showing(int caller, int dial_plan, int call_object, const str& destination, const str& shown)
{
    call_object_at(call_object).set_dialplan(dial_plan, true);
    const int primary = cobj_primary_leg(call_object);
    // A call whose legs would go out with no hop left ends here, as a proxy
    // would end it (RFC 3261 16.3).
    if (cobj_leg_max_forwards(call_object).value_or(0) < 0) {
        call_log(log_category::APP, 5, cobj_domain(call_object),
                 str::sprintf("Call %d: Max-Forwards exhausted, the call goes no further",
                              str::make_arg(call_object)));
        cobj_hangup(call_object, 483, str("Too Many Hops"));
        return;
    }
    if (cobj_check_loop(call_object)) {
        cobj_hangup(call_object, 482, str("Loop Detected"));
        return;
    }
    cobj_set_stage(call_object, str());
    cobj_disconnect_others(call_object, primary, 486, str("Busy Here"));
    if (primary != 0) send_set_moh_file(call_leg_at(primary).id(), str(), 0, -4);

    str target = destination;
    const int domain = cobj_domain(call_object);
    int emergency_index = -1;
    bool feature_codes = false;
    if (caller != 0 && !destination.empty() && routing_hooks.star_code_call_actions)
        feature_codes = routing_hooks.star_code_call_actions(domain, destination, emergency_index) &&
                        is_extension(caller);
    if (feature_codes) {
        if (emergency_index == -1 && routing_hooks.star_code_pickup &&
            routing_hooks.star_code_pickup(call_object, primary, caller, domain, destination))
            return;
    } else if (caller != 0 && is_extension(caller)) {
        // The redial code calls back what the extension dialled last.
        set_extension_value(caller, extensions_col::call_redial, call_object_at(call_object).to());
        if (primary != 0)
            send_set_dialog_cid(call_leg_at(primary).id(), shown.empty() ? call_leg_at(primary).to() : shown);
    }

    if (emergency_index >= 0) tell_of_emergency_call(call_object, caller, domain, destination);
    if (emergency_index < 0) {
        const account_index found = find_account_index(domain, target, false);
        if (found.account_id != 0) {
            if (caller != 0) {
                const int line = colines_find(co_line_column::user, str(caller, 1));
                if (line != 0) release_coline(line);
            }
            deliver_to_account(call_object, domain, found, target, destination);
            return;
        }
    }
    int greeting = 0;
    const int mailbox = routing_hooks.match_mailbox_prefix
                            ? routing_hooks.match_mailbox_prefix(domain, target, greeting)
                            : 0;
    if (mailbox != 0) {
        set_call_owner(call_object, mailbox, str("mailbox"), 0);
        if (routing_hooks.cobj_set_diversion)
            routing_hooks.cobj_set_diversion(call_object, mailbox, str("unconditional"));
        if (!routing_hooks.mailbox_start) return feature_unavailable(call_object, "mailbox");
        routing_hooks.mailbox_start(call_object, false, greeting);
        return;
    }
    set_call_owner(call_object, caller, str("extcall"), 0);
    // Numbers outside the domain's accounts go out through the dial plans.
    extcall_start_call(call_object, target);
}
