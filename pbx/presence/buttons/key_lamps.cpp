// Lamp states of keys, derived from "cobjs", "legs", "colines" and the
// account rows.
#include "pbx/presence/buttons/key_lamps.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "sip/message/from_to_spec.h"

namespace {


str user_of(const str& name_addr)
{
    if (name_addr.empty()) return str();
    return from_to_spec(name_addr).addr_spec().get_user();
}

// The calls a queue or hunt group serves, ascending.
std::set<int> served_calls(const char* type, int account) REQUIRES(ctrl_run_mutex)
{
    return cobjs.select(cobjs_col::type, str(type), cobjs_col::iu, str(account, 1));
}

void caller_lines(int cobj, key_line_values& values) REQUIRES(ctrl_run_mutex)
{
    values.i = user_of(cobjs.get(cobj, cobjs_col::from));
    values.b = "in";
}

void queue_lamp(int account, int domain, key_line_values& values) REQUIRES(ctrl_run_mutex)
{
    int offered = 0, talking = 0, waiting = 0;
    unsigned int waiting_since = 0;
    for (int call : served_calls("acd", account)) {
        const str state = cobjs.get(call, cobjs_col::is);
        if (state == "ringing" || state == "next") {
            offered = call;
            break;
        }
        if (state == "connected") {
            if (talking == 0) talking = call;
        } else if (state == "waiting" || state == "init") {
            const unsigned int since = cobjs.get(call, cobjs_col::ss).to_unsigned();
            if (waiting == 0 || waiting_since == 0 || since < waiting_since) {
                waiting = call;
                waiting_since = since;
            }
        }
    }
    if (offered != 0) {
        connect_code_lines(domain, cobjs.get(offered, cobjs_col::leg).to_int(), values);
        caller_lines(offered, values);
        values.c = "pickup";
    } else if (waiting != 0) {
        caller_lines(waiting, values);
        values.c = "park";
    } else if (talking != 0) {
        caller_lines(talking, values);
        values.c = "on";
    }
}

void hunt_lamp(int account, int domain, key_line_values& values) REQUIRES(ctrl_run_mutex)
{
    int offered = 0, talking = 0;
    for (int call : served_calls("hunt", account)) {
        if (cobjs.get(call, cobjs_col::is) != "connected") {
            offered = call;
            break;
        }
        talking = call;
    }
    if (offered != 0) {
        connect_code_lines(domain, cobjs.get(offered, cobjs_col::leg).to_int(), values);
        caller_lines(offered, values);
        values.c = "pickup";
    } else if (talking != 0) {
        caller_lines(talking, values);
        values.c = "on";
    }
}

void co_line_lamp(int account, int domain, key_line_values& values) REQUIRES(ctrl_run_mutex)
{
    const int row = users.get(account, users_col::id).to_int();
    const int leg = colines.get(row, colines_col::leg).to_int();
    if (leg == 0) return;
    const int cobj = legs.get(leg, legs_col::ref).to_int();
    call_state_lamp_lines(cobj, leg, domain, cobjs.get(cobj, cobjs_col::state), values);
    if (cobjs.get(cobj, cobjs_col::type) == "extcall") {
        values.i = user_of(cobjs.get(cobj, cobjs_col::to));
        values.b = "out";
    } else {
        values.i = user_of(cobjs.get(cobj, cobjs_col::from));
        values.b = "in";
    }
}

void extension_lamp(int account, int domain, bool long_form, key_line_values& values) REQUIRES(ctrl_run_mutex)
{
    const str name = account_name(account);
    const bool dnd = get_extension_value(account, extensions_col::dnd) == "true";
    const str external =
        call_object_hooks.get_external_call_state ? call_object_hooks.get_external_call_state(account) : str();
    if (!external.empty() || dnd) {
        values.c = "on";
        values.n = name;
    }
    values.x = "ext";
    int ringing = 0, held = 0, busy = 0;
    for (int leg : legs.select(legs_col::ext, str(account, 1))) {
        const str state = legs.get(leg, legs_col::state);
        if (state == "alerting")
            ringing = leg;
        else if (state == "onhold")
            held = leg;
        else if (state == "ringback" || state == "holding" || state == "connected")
            busy = leg;
    }
    if (ringing != 0) {
        values.c = "pickup";
        const int primary = cobjs.get(legs.get(ringing, legs_col::ref).to_int(), cobjs_col::leg).to_int();
        if (primary != 0 && legs.exists(primary)) connect_code_lines(domain, primary, values);
        leg_party_lines(ringing, values);
    } else if (held != 0) {
        values.c = "hold";
        connect_code_lines(domain, held, values);
        leg_party_lines(held, values);
    } else if (busy != 0) {
        values.c = "on";
        if (registry_value(setting::button_speed_on_busy) == "true") {
            values.a = "invite";
            values.n = name;
        }
    } else if (registry_value(setting::button_speed_on_idle) == "true") {
        values.a = "invite";
        values.n = name;
    }
    values.l = name;
    if (!long_form) return;
    if (dnd) values.s = "dnd";
    if (account_registrations(redirect_target(account), str()).empty()) {
        if (!values.s.empty()) values.s += " ";
        values.s += "offline";
    }
    values.m = get_extension_value(account, extensions_col::vm_indicator).field(0, ' ');
    const str first = get_extension_value(account, extensions_col::first_name);
    const str display = get_extension_value(account, extensions_col::display_name);
    values.d = first;
    if (!first.empty() && !display.empty()) values.d += " ";
    values.d += display;
    const str always = get_extension_value(account, extensions_col::cfa);
    const str busy_target = get_extension_value(account, extensions_col::cfb);
    if (!always.empty())
        values.f = str("always ") + always;
    else if (!busy_target.empty())
        values.f = str("busy ") + busy_target;
}

}  // namespace

void account_lamp_lines(int account, bool long_form, key_line_values& values)
{
    if (account == 0) return;
    const str type = users.get(account, users_col::type);
    const int domain = account_domain(account);
    if (type == "srvflags") {
        values.x = "flag";
        flag_key_lines(account, values);
    } else if (type == "colines") {
        values.x = "line";
        values.l = account_name(account);
        co_line_lamp(account, domain, values);
    } else if (type == "acds") {
        values.x = "queue";
        values.l = account_name(account);
        queue_lamp(account, domain, values);
    } else if (type == "hunts") {
        values.x = "group";
        values.l = account_name(account);
        hunt_lamp(account, domain, values);
    } else if (type == "extensions") {
        extension_lamp(account, domain, long_form, values);
    } else {
        const std::set<int> calls = cobjs.select(cobjs_col::iu, str(account, 1));
        if (calls.empty()) return;
        const int cobj = *calls.rbegin();
        call_state_lamp_lines(cobj, 0, domain, cobjs.get(cobj, cobjs_col::state), values);
    }
}

void flag_key_lines(int account, key_line_values& values)
{
    if (account == 0) return;
    const int row = users.get(account, users_col::id).to_int();
    if (users.get(account, users_col::type) == "acds") {
        if (acds.get(row, acds_col::agents).empty()) values.c = "on";
        values.l = acds.get(row, acds_col::display);
        return;
    }
    if (routing_hooks.srvflag_state && routing_hooks.srvflag_state(account) == "true") values.c = "on";
    values.n = account_name(account);
    values.a = "invite";
    values.l = srvflags.get(row, srvflags_col::display);
}

void call_state_lamp_lines(int cobj, int leg, int domain, const str& state, key_line_values& values)
{
    if (state == "alerting" || state == "ringback" || state == "idle") {
        if (cobjs.get(cobj, cobjs_col::type) == "extcall") {
            values.c = "on";
        } else {
            values.c = "pickup";
            connect_code_lines(domain, cobjs.get(cobj, cobjs_col::leg).to_int(), values);
        }
    } else if (state == "onhold" || state == "holding") {
        values.c = "hold";
        connect_code_lines(domain, leg, values);
    } else {
        values.c = "on";
    }
}

void connect_code_lines(int domain, int leg, key_line_values& values)
{
    const str code = domains.get(domain, domains_col::code_connect);
    if (code.empty()) {
        call_log(log_category::APP, 7, domain, str("No code for connect available"));
        return;
    }
    values.a = "invite";
    values.n = code + str(leg, 1);
}

void leg_party_lines(int leg, key_line_values& values)
{
    values.b = legs.get(leg, legs_col::inbound) == "true" ? "in" : "out";
    values.i = user_of(legs.get(leg, legs_col::to));
}
