// The call objects' hooks and the table of call types; both are filled by the
// start-up wiring only.
#include "pbx/calls/call_hooks.h"

#include "runtime/sync/boundary.h"

call_object_duties call_object_hooks;
VANTREL_BOUNDARY(call_object_hooks, notify_watchers, push_call_state, set_call_object_user, get_external_call_state,
                 csta_leg_state_changed, write_leg_cdr, deliver_domain_cdr, expire_cdrs, trunk_caller_id,
                 cobj_set_stage, account_dial_plan, route_call, place_call, lookup_caller_name, crm_login,
                 say_phone_number, say_digits, say_time, press_key_prompt, attendant_answer, mailbox_start,
                 conference_join_scheduled, starcode_start, extcall_ask_number, trunk_failover, cobj_set_diversion,
                 send_action_url, send_text_email, hoot_play_next_page, add_message, on_dialog_rec, park_on_orbit,
                 start_call_management, attendant_init_cobj)

namespace {

struct named_type {
    const char* name;
    call_type_duties duties;
};

named_type call_types[] = {
    {"attendant", {}}, {"hunt", {}},    {"hoot", {}},    {"extcall", {}},    {"acd", {}},      {"mailbox", {}},
    {"caller", {}},    {"ivrnode", {}}, {"orbit", {}},   {"conference", {}}, {"starcode", {}}, {"srvflag", {}},
};

}  // namespace

// Each call type is a boundary of its own: its feature fills it.
#define CALL_TYPE_BOUNDARY(index, type)                                                                        \
    VANTREL_BOUNDARY_AS(call_type_##type, "call_type_" #type, call_types[index].duties, timeout, hangup, eof, \
                        leg_eof, dtmf, leg_dtmf, hold, moh_source, ringing, answered, failed)
CALL_TYPE_BOUNDARY(0, attendant)
CALL_TYPE_BOUNDARY(1, hunt)
CALL_TYPE_BOUNDARY(2, hoot)
CALL_TYPE_BOUNDARY(3, extcall)
CALL_TYPE_BOUNDARY(4, acd)
CALL_TYPE_BOUNDARY(5, mailbox)
CALL_TYPE_BOUNDARY(6, caller)
CALL_TYPE_BOUNDARY(7, ivrnode)
CALL_TYPE_BOUNDARY(8, orbit)
CALL_TYPE_BOUNDARY(9, conference)
CALL_TYPE_BOUNDARY(10, starcode)
CALL_TYPE_BOUNDARY(11, srvflag)

call_type_duties* call_type_hooks(const str& type)
{
    for (named_type& entry : call_types)
        if (type == entry.name) return &entry.duties;
    return nullptr;
}
