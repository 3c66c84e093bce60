// The routing hooks and the owner write that every hand-over uses.
#include "pbx/routing/routing_hooks.h"

#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/calls/call_hooks.h"
#include "runtime/sync/boundary.h"

routing_duties routing_hooks;
VANTREL_BOUNDARY(routing_hooks, attendant_start, attendant_intercom, attendant_call_extension, attendant_refer,
                 mailbox_start, mailbox_start_fax, hunt_start, conference_start, hoot_start, acd_start, srvflag_start,
                 ivrnode_start, star_code_call_actions, star_code_pickup, starcode_start, find_parked_call,
                 directed_pickup, group_pickup, park_user_call, park_referred_call, orbit_start,
                 extension_list_contains, match_mailbox_prefix, cobj_set_diversion, match_number_ere, srvflag_state,
                 dictionary_text, notify_admins, send_domain_notification_email, add_cdri_record, crm_call_event,
                 acd_stage_changed, schedule_call, agent_queue)

void set_call_owner(int call_object, int account, const str& type, int alias)
{
    if (call_object_hooks.set_call_object_user) {
        call_object_hooks.set_call_object_user(call_object, account, type, alias);
        return;
    }
    call_object_at(call_object).set_iu(account == 0 ? str() : str(account, 1), false);
    call_object_at(call_object).set_il(alias == 0 ? str() : str(alias, 1), false);
    call_object_at(call_object).set_type(type, true);
}
