// The caller call object and its first call. Legs that ring an account's
// phones carry that account in ext; the answer and what follows are the
// caller events' concern.
#include "pbx/calls/caller_calls.h"

#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/registrations.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/extension_ringing.h"
#include "prov/ring_tones.h"
#include "runtime/log/log.h"

namespace {

// The lowest 32-bit integer: every dial-plan entry lies above it.
constexpr int any_dial_plan_entry = int(0x80000000u);
// Nobody answers a placed call after this long; without it a party that
// never picks up (a phone without voicemail, a number that only rings)
// would keep the call object and its legs for ever.
constexpr int ringing_limit_seconds = 60;

void set_stage(int call_object, const char* stage) REQUIRES(ctrl_run_mutex)
{
    if (call_object_hooks.cobj_set_stage) call_object_hooks.cobj_set_stage(call_object, str(stage));
}

str with_caller_name(int domain, int target, const str& name_addr) REQUIRES(ctrl_run_mutex)
{
    return call_object_hooks.lookup_caller_name ? call_object_hooks.lookup_caller_name(domain, target, name_addr)
                                                : name_addr;
}

int place_outgoing(int& new_leg, const caller& view, const str& destination, bool cell_leg) REQUIRES(ctrl_run_mutex)
{
    if (!call_object_hooks.place_call) {
        call_log(log_category::APP, 3, view.domain(), str("Placed call to a number needs the routing of calls"));
        return -1;
    }
    return call_object_hooks.place_call(new_leg, view.cobj, view.leg, view.account, destination,
                                        any_dial_plan_entry, cell_leg);
}

bool enter_kind(caller& view, const char* kind, const str& destination, const str& party, int seconds,
                bool intercom) REQUIRES(ctrl_run_mutex)
{
    view.kind = kind;
    view.destination = destination;
    view.first_party = party;
    view.answer_limit = seconds;
    if (caller_place_call(view, intercom)) {
        cobj_schedule_callback(view.cobj, ringing_limit_seconds * 1000, str(caller_ringing_timer), str(), false);
        return true;
    }
    cobj_hangup(view.cobj, 486, str("Busy Here"));
    return false;
}

}  // namespace

caller::caller(int call_object, int leg_row) : cobj(call_object), leg(leg_row), row(call_object)
{
    if (leg == 0) leg = row.leg;
    if (leg != 0) key = call_leg_at(leg).id();
    kind = row.dialog_state;
    account = row.i1.to_int();
    answer_limit = row.i2.to_int();
    destination = row.i3;
    first_party = row.i4;
    owner = row.i5.to_int();
}

caller::~caller()
{
    // A detached view (call object 0) writes nothing. An integer field read
    // empty and still 0 has not changed.
    if (cobj == 0) return;
    const auto integer = [](int value, const str& read) { return read.empty() && value == 0 ? read : str(value, 1); };
    row.dialog_state = kind;
    row.i1 = integer(account, row.i1);
    row.i2 = integer(answer_limit, row.i2);
    row.i3 = destination;
    row.i4 = first_party;
    row.i5 = integer(owner, row.i5);
    row.store();
}

int caller::domain() const
{
    return call_object_at(cobj).domain();
}

str caller::get_id() const
{
    return call_object_at(cobj).id();
}

int caller_create(int account, const str& from, const str& to)
{
    const int domain = account_domain(account);
    const int call_object = cobjs.add(false);
    call_object_at(call_object).set_id(make_call_id(), false);
    call_object_at(call_object).set_i1(str(account, 1), false);
    call_object_at(call_object).set_domain(domain, false);
    call_object_at(call_object)
        .set_lang(is_extension(account) ? account_audio_language(account, domain) : domain_audio_language(domain),
                  false);
    call_object_at(call_object).set_from(from, false);
    call_object_at(call_object).set_to(to, true);
    if (call_object_hooks.set_call_object_user)
        call_object_hooks.set_call_object_user(call_object, 0, str("caller"), 0);
    else
        call_object_at(call_object).set_type(str("caller"), true);
    cobj_set_state(call_object, str("idle"));
    return call_object;
}

bool caller_place_call(caller& view, bool intercom)
{
    const int domain = account_domain(view.account);
    const int target = find_account(domain, view.first_party);
    const int dial_plan = call_object_hooks.account_dial_plan ? call_object_hooks.account_dial_plan(view.account) : 0;
    call_object_at(view.cobj).set_dialplan(dial_plan, true);

    if (!is_extension(target)) {
        int new_leg = 0;
        if (place_outgoing(new_leg, view, view.first_party, false) != 0) return false;
        set_stage(view.cobj, "dr");
        return true;
    }
    str cell;
    str picture;
    if (is_extension(view.account)) {
        cell = get_extension_value(view.account, extensions_col::cell_c2d);
        picture = expand_http_prefix(get_extension_value(view.account, extensions_col::picture));
    }
    const std::set<int> registered = account_registrations(redirect_target(target), str());
    if (registered.empty() && cell != "true") return false;
    if (!extension_available(target, true, false)) return false;
    // A camp-on callback shows the party that camped; every other kind
    // shows the far party of the call as the caller.
    const bool camp = view.kind == "camp";
    const call_object_at call(view.cobj);
    const str from = with_caller_name(domain, target, camp ? call.from() : call.to());
    const str to = with_caller_name(domain, target, camp ? call.to() : call.from());
    const str ring_tone = intercom ? ringtone_intercom : ringtone_internal;
    for (int new_leg : call_extension(registered, view.cobj, view.leg, from, to, target, false, ring_tone, picture))
        call_leg_at(new_leg).set_inbound(true, true);
    if (cell == "true") {
        const std::set<int> rows = cells.select(cells_col::user, str(view.account, 1));
        if (rows.empty()) return false;
        int new_leg = 0;
        if (place_outgoing(new_leg, view, cells.get(*rows.begin(), cells_col::number), true) != 0) return false;
        call_leg_at(new_leg).set_ext(str(view.account, 1), true);
    }
    set_stage(view.cobj, "dr");
    return true;
}

bool caller_c2d(caller& view, const str& destination, const str& first_party, int seconds)
{
    const int domain = view.domain();  // read first: a failure finishes the call object
    if (enter_kind(view, "c2d", destination, first_party, seconds, false)) return true;
    call_log(log_category::APP, 5, domain, str("c2d: create call failed"));
    return false;
}

bool caller_c2d2(caller& view, const str& destination, const str& first_party, int seconds)
{
    const int domain = view.domain();
    if (enter_kind(view, "c2d2", destination, first_party, seconds, true)) return true;
    call_log(log_category::APP, 5, domain, str("c2d2: create call failed"));
    return false;
}

void caller_camp_on(caller& view, const str& party, int seconds)
{
    enter_kind(view, "camp", view.destination, party, seconds, false);
}

void caller_mwi(caller& view, const str& party, int seconds)
{
    enter_kind(view, "mwi", view.destination, party, seconds, false);
}

void caller_join_conference(caller& view, const str& party, const str& name, int conference, int seconds)
{
    view.owner = conference;
    enter_kind(view, "jc", name, party, seconds, false);
}

void caller_wakeup(caller& view, const str& party, const str& text, int seconds)
{
    enter_kind(view, "wakeup", text, party, seconds, false);
}

void caller_callback(caller& view, const str& party, const str& text, int owner, int seconds)
{
    view.owner = owner;
    enter_kind(view, "cb", text, party, seconds, false);
}

void caller_cell_callback(caller& view, const str& party, const str& text, int owner, int seconds)
{
    view.owner = owner;
    enter_kind(view, "ccb", text, party, seconds, false);
}
