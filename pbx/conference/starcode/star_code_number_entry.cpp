// The typed targets of the intercom, park and retrieve codes.
#include "pbx/conference/starcode/star_code_number_entry.h"

#include "ctrl/dialog_commands.h"
#include "ctrl/in_dialog_commands.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/attendant/attendant.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/dialog_responses.h"
#include "pbx/conference/account_lists.h"
#include "pbx/conference/starcode/star_code_call.h"
#include "pbx/conference/starcode/star_code_dialog.h"
#include "pbx/routing/routing_hooks.h"
#include "pbx/voicemail/park_orbit.h"
#include "sip/message/from_to_spec.h"

namespace {

// The typed extension may be called by intercom when the user's "picom"
// list holds it; the attendant then places the call.
void intercom(starcode& view, int extension) REQUIRES(ctrl_run_mutex)
{
    if (!extension_list_contains(view.account, extension, extensions_col::picom, false)) {
        starcode_set_state(view, str("not_allowed"));
        return;
    }
    const int call_object = view.call_object;
    const str name = view.i1;
    view.call_object = 0;
    set_call_owner(call_object, 0, str("attendant"), 0);
    attendant_intercom_call(call_object, name);
}

// The user's call parked on the typed orbit; the phone then shows the
// orbit as the party it talks to.
void park(starcode& view, int orbit) REQUIRES(ctrl_run_mutex)
{
    const int parked_on = is_orbit(orbit) ? park_user_call(view.account, view.call_object, view.i1) : 0;
    if (parked_on == 0) {
        starcode_set_state(view, str("park_failed"));
        return;
    }
    view.i1 = account_name(parked_on);
    from_to_spec shown{sip_uri(account_sip_uri(parked_on, 0))};
    shown.set_display_name(account_display_name(parked_on));
    send_set_dialog_cid(call_leg_at(view.leg).id(), shown.name_addr());
    starcode_set_state(view, str("park"));
}

// The call held on the typed orbit or IVR node takes the caller's leg, as
// the retrieve code followed by the orbit does; the star-code call ends.
void retrieve(starcode& view, int holder) REQUIRES(ctrl_run_mutex)
{
    const int parked = is_orbit(holder) || is_ivrnode(holder) ? find_parked_call(view.account, view.leg, view.i1) : 0;
    if (parked == 0) {
        starcode_set_state(view, str("retrieve_failed"));
        return;
    }
    // The parked party is its call's primary leg: a call parked with "##"
    // keeps the parker's leg too, and that one may be the lower-numbered.
    const int parked_leg = cobj_primary_leg(parked);
    if (parked_leg == 0) return;
    const int leg = view.leg;
    view.call_object = 0;
    cobj_take_leg(parked, leg, parked_leg);
    send_reinvite(call_leg_at(parked_leg).id());
}

}  // namespace

void starcode_number_entry_key(starcode& view, const str& key)
{
    if (view.i1 == key) starcode_stop_prompt(view);
    const int account = find_account(view.domain, view.i1);
    if (account == 0) {
        if (!user_alias.exists_prefix(user_alias_col::domain, str(view.domain, 1), user_alias_col::name, view.i1))
            starcode_set_state(view, str("not_exist"));
        return;
    }
    if (view.word == "ie") {
        // Another kind of account may still be the start of an extension's
        // name: the entry goes on.
        if (is_extension(account)) intercom(view, account);
        return;
    }
    if (view.word == "pe") return park(view, account);
    retrieve(view, account);
}
