// The call-management menu and its outside line.
#include "pbx/conference/starcode/star_code_dialog.h"

#include "ctrl/dialog_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/outbound_list.h"
#include "pbx/accounts/accounts.h"
#include "pbx/conference/account_lists.h"
#include "pbx/conference/starcode/call_management_dialog.h"
#include "pbx/conference/starcode/star_code_actions.h"
#include "pbx/conference/starcode/star_code_call.h"
#include "pbx/attendant/spoken_numbers.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/routing/extcall_dialog.h"
#include "pbx/routing/routing_hooks.h"
#include "pbx/voicemail/call_pickup.h"
#include "runtime/log/log.h"

namespace {

// A waiting menu is repeated for this long, then the call ends.
constexpr int menu_repeat_ms = 20000;

// Key 1 of the outbound list question: the caller works through the
// queue's list as its agent.
void start_outbound_list(int call_object) REQUIRES(ctrl_run_mutex)
{
    const int queue = call_object_at(call_object).i1().to_int();
    if (!is_acd(queue)) return;
    const int agent = call_object_at(call_object).iu().to_int();
    acd view(call_object, 0);
    acd_outbound_call(view, queue, agent, true);
}

// The codes that join the caller to another extension's connected call,
// each with the extension column that says whom the caller may join and
// what is logged when the join cannot be made.
struct intercept_code {
    const char* code;
    const char* permission;
    const char* mode;
    const char* no_account;
    const char* not_permitted;
    const char* no_call;
};

const intercept_code intercept_codes[] = {
    {"code_barge", "barge", "barge", "Call barge in to %s failed, user not found",
     "Call barge in to %s failed, permission denied", "Call barge in: No call found"},
    {"code_teach", "teach", "teach", "Teach to %s failed, user not found", "Teach to %s failed, permission denied",
     "Teach: No call found"},
    {"code_listen", "listen", "listen", "Listen to %s failed, user not found",
     "Listen to %s failed, permission denied", "Listen: No call found"},
};

// The word's prompts are stored with it and played.
void play_word(starcode& view) REQUIRES(ctrl_run_mutex)
{
    view.prompts = starcode_prompts(view);
    view.i4 = call_wall_clock().get_string();
    dialog_state_request request;
    request.prompts = view.prompts;
    request.alert = true;
    request.code = 200;
    request.reason = str("Ok");
    send_set_dialog_state(view.leg, call_leg_at(view.leg).id(), request);
}

// The code's own mailbox takes the call.
void hand_to_mailbox(starcode& view) REQUIRES(ctrl_run_mutex)
{
    const int call_object = view.call_object;
    view.call_object = 0;
    set_call_owner(call_object, view.account, str("mailbox"), 0);
    if (routing_hooks.cobj_set_diversion)
        routing_hooks.cobj_set_diversion(call_object, view.account, str("unconditional"));
    if (!routing_hooks.mailbox_start) {
        call_log(log_category::APP, 3, view.domain,
                 str::sprintf("Call %d: No mailbox service to take the call", str::make_arg(call_object)));
        cobj_hangup(call_object, 480, str("Temporarily Unavailable"));
        return;
    }
    routing_hooks.mailbox_start(call_object, false, 0);
}

}  // namespace

bool starcode_intercept(int call_object, const str& dialled)
{
    const int domain = cobj_domain(call_object);
    const int caller = call_object_at(call_object).iu().to_int();
    const int own_leg = cobj_primary_leg(call_object);
    for (const intercept_code& each : intercept_codes) {
        const str code = domains.get(domain, str(each.code));
        if (code.empty() || dialled.leftstr(code.length()) != code) continue;
        const str name = dialled.midstr(code.length());
        const auto log = [&](const char* text) REQUIRES(ctrl_run_mutex) {
            call_log(log_category::APP, 5, domain, str::sprintf(text, str::make_arg(name)));
        };
        const int target = find_account(domain, name);
        if (target == 0) {
            log(each.no_account);
            continue;
        }
        if (!extension_list_contains(caller, target, str(each.permission), false)) {
            log(each.not_permitted);
            continue;
        }
        int connected = 0;
        for (int leg : legs_select(leg_column::ext, str(target, 1)))
            if (leg != own_leg && call_leg_at(leg).state() == "connected") {
                connected = leg;
                break;
            }
        if (connected == 0) {
            log(each.no_call);
            continue;
        }
        if (!intercept_call(connected, own_leg, str(each.mode))) continue;
        cobj_remove_callbacks(call_object, false);
        cobj_set_state(call_object, str("connected"));
        call_object_at(call_object).set_dialog_state(str("tap"), true);
        return true;
    }
    return false;
}

void starcode_start(int call_object, const str& code, bool trusted)
{
    // The scratch columns are cleared on the row itself, before the view
    // loads them, so that an action writing the row directly is not undone.
    const call_object_at row(call_object);
    row.set_i1(str());
    row.set_i2(str());
    row.set_i3(str());
    starcode view(call_object);
    const str word = starcode_execute(view, code, trusted);
    if (view.call_object == 0) return;
    if (word == "tap") {
        view.word = word;
        return;
    }
    cobj_remove_callbacks(call_object, false);
    if (word == "mailbox") return hand_to_mailbox(view);
    cobj_set_state(call_object, str("connected"));
    view.word = word;
    if (word == "cm") {
        view.i4 = call_wall_clock().get_string();
        call_management_play_menu(call_object);
        return;
    }
    if (word == "unavail")
        call_log(log_category::APP, 6, view.domain,
                 str::sprintf("Call %d: Star code %s is not available", str::make_arg(call_object), str::make_arg(code)));
    play_word(view);
}

void starcode_dtmf(int call_object, int, const str& digits)
{
    if (digits.empty()) return;
    if (call_object_at(call_object).dialog_state() == "ob") {
        // Only the first key counts; any other is ignored.
        if (digits[0] == '1') start_outbound_list(call_object);
        return;
    }
    if (call_object_at(call_object).dialog_state() == "cm") call_management_dtmf(call_object, digits);
}

void starcode_eof(int call_object)
{
    const str state = call_object_at(call_object).dialog_state();
    // A confirmation ends the call once it has been heard; the keypad steps
    // that follow some words are not taken here, so their request ends it
    // too rather than leaving the line open.
    if (state != "cm" && state != "ob" && state != "tap") {
        cobj_hangup(call_object, 200, str("Ok"));
        return;
    }
    if (state != "cm") return;
    const atimestamp entered(call_object_at(call_object).i4());
    if (call_wall_clock().ms_since(entered) <= menu_repeat_ms) {
        call_management_play_menu(call_object);
        return;
    }
    cobj_hangup(call_object, 486, str("Busy Here"));
}
