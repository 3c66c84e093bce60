// The lamp cache. Rows of one account are added in list order, so their
// ascending ids give the list back.
#include "pbx/presence/blf_state.h"

#include <set>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/attendant/attendant.h"
#include "pbx/cdr/record_text.h"
#include "runtime/clock/timestamp.h"
#include "sip/message/from_to_spec.h"

bool lamp_state_unchanged(const blf_list& list, int account)
{
    std::set<int> rows = lamps.select(lamps_col::user, str(account, 1));
    if (rows.size() != list.size()) return false;
    size_t i = 0;
    for (int id : rows) {
        const blf_state& entry = list[i++];
        if (lamps.get(id, lamps_col::state) != entry.state || lamps.get(id, lamps_col::from) != entry.from ||
            lamps.get(id, lamps_col::to) != entry.to || lamps.get(id, lamps_col::number) != entry.number)
            return false;
    }
    return true;
}

void store_lamp_state(const blf_list& list, int account)
{
    forget_lamp_state(account);
    str user(account, 1);
    for (const blf_state& entry : list) {
        int id = lamps.add(false);
        lamps.set(id, lamps_col::user, user, false);
        lamps.set(id, lamps_col::state, entry.state, false);
        lamps.set(id, lamps_col::from, entry.from, false);
        lamps.set(id, lamps_col::to, entry.to, false);
        lamps.set(id, lamps_col::number, entry.number, false);
    }
}

void forget_lamp_state(int account)
{
    lamps.remove_where(lamps_col::user, str(account, 1));
}

namespace {

str account_type(int account) REQUIRES(ctrl_run_mutex)
{
    return users.get(account, users_col::type);
}

// The busy entry of a condition without a call: lit, nothing else.
blf_state lit_entry()
{
    blf_state entry;
    entry.state = str("on");
    return entry;
}

// A queue call as the queue's watchers see it: "pickup" until the queue
// connects it to an agent.
blf_state acd_blf_state(int cobj) REQUIRES(ctrl_run_mutex)
{
    blf_state entry;
    entry.cobj = cobj;
    entry.leg = cobjs.get(cobj, cobjs_col::leg).to_int();
    entry.call_id = legs.get(entry.leg, legs_col::cid);
    set_blf_parties(entry, cobj);
    entry.direction = str("recipient");
    entry.state = str(cobjs.get(cobj, cobjs_col::is) == "connected" ? "on" : "pickup");
    return entry;
}

str srvflag_state_of(int flag) REQUIRES(ctrl_run_mutex)
{
    return attendant_hooks.srvflag_state ? attendant_hooks.srvflag_state(flag) : str("false");
}

}  // namespace

void set_blf_parties(blf_state& entry, int cobj)
{
    from_to_spec from(cobjs.get(cobj, cobjs_col::from));
    from_to_spec to(cobjs.get(cobj, cobjs_col::to));
    entry.from = from.addr_spec().serialize();
    entry.to = to.addr_spec().serialize();
    // A quoted display name may carry control bytes, which no XML body may
    // hold even escaped: one would make every watcher's NOTIFY unreadable.
    entry.from_display = without_control_bytes(from.display_name());
    entry.to_display = without_control_bytes(to.display_name());
}

blf_state call_blf_state(int cobj, int account)
{
    blf_state entry;
    entry.cobj = cobj;
    const str state = cobjs.get(cobj, cobjs_col::state);
    if (state == "idle") return entry;
    entry.leg = cobjs.get(cobj, cobjs_col::leg).to_int();
    const str call_id = legs.get(entry.leg, legs_col::cid);
    if (call_id.empty()) return entry;
    const int placed_by = legs.get(entry.leg, legs_col::ext).to_int();
    const bool initiator = placed_by != 0 && placed_by == account;
    entry.call_id = call_id;
    set_blf_parties(entry, cobj);
    if (state == "connected") {
        entry.direction = str(initiator ? "initiator" : "recipient");
        entry.state = str("on");
    } else if (state == "alerting") {
        entry.direction = str(initiator ? "initiator" : "recipient");
        entry.state = str(initiator ? "on" : "pickup");
    }
    return entry;
}

blf_state coline_blf_state(int account)
{
    blf_state entry;
    const int line = users.get(account, users_col::id).to_int();
    const int leg = line == 0 ? 0 : colines.get(line, colines_col::leg).to_int();
    if (leg == 0) return entry;
    entry.leg = leg;
    entry.cobj = legs.get(leg, legs_col::ref).to_int();
    const str state = cobjs.get(entry.cobj, cobjs_col::state);
    if (state == "idle") return entry;
    entry.call_id = legs.get(leg, legs_col::cid);
    set_blf_parties(entry, entry.cobj);
    if (state == "alerting")
        entry.state = str(cobjs.get(entry.cobj, cobjs_col::type) == "extcall" ? "on" : "pickup");
    else if (state == "connected")
        entry.state = str("on");
    return entry;
}

blf_state orbit_blf_state(int orbit, int cobj)
{
    blf_state entry;
    entry.direction = str("recipient");
    entry.call_id = legs.get(cobjs.get(cobj, cobjs_col::leg).to_int(), legs_col::cid);
    entry.state = str("park");
    entry.from = from_to_spec(cobjs.get(cobj, cobjs_col::from)).addr_spec().get_user();
    entry.to = account_from(orbit, str());
    return entry;
}

blf_state srvflag_blf_state(int flag, const str& flag_state)
{
    blf_state entry;
    if (flag_state != "true") return entry;
    entry.direction = str("recipient");
    entry.call_id = str("dummy");
    entry.state = str("on");
    entry.from = account_from(flag, str());
    entry.to = entry.from;
    return entry;
}

str get_external_call_state(int account)
{
    const str expiry = get_extension_value(account, extensions_col::extts);
    if (expiry.empty()) return str();
    if (rtimestamp::now() < rtimestamp(expiry)) return get_extension_value(account, extensions_col::extcall);
    set_extension_value(account, extensions_col::extts, str());
    return str();
}

blf_list collect_blf_states(int account)
{
    blf_list list;
    const str type = account_type(account);
    const str id(account, 1);
    if (type == "srvflags") {
        list.push_back(srvflag_blf_state(account, srvflag_state_of(account)));
    } else if (type == "colines") {
        blf_state entry = coline_blf_state(account);
        if (entry.cobj != 0) list.push_back(entry);
    } else if (type == "acds") {
        for (int cobj : cobjs.select(cobjs_col::type, "acd", cobjs_col::iu, id)) list.push_back(acd_blf_state(cobj));
    } else if (type == "extensions") {
        if (!get_external_call_state(account).empty()) list.push_back(lit_entry());
        if (is_dnd(account, 0)) list.push_back(lit_entry());
        std::set<int> calls;
        for (int leg : legs.select(legs_col::ext, id)) {
            const int cobj = legs.get(leg, legs_col::ref).to_int();
            if (cobj != 0) calls.insert(cobj);
        }
        for (int cobj : calls) list.push_back(call_blf_state(cobj, account));
    } else if (type == "orbits") {
        const std::set<int> parked = cobjs.select(cobjs_col::iu, id);
        if (!parked.empty()) list.push_back(orbit_blf_state(account, *parked.begin()));
    } else {
        for (int cobj : cobjs.select(cobjs_col::iu, id)) list.push_back(call_blf_state(cobj, account));
    }
    return list;
}
