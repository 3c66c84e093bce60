// The mailbox's entry operations; see mailbox_start.h.
#include "pbx/voicemail/mailbox_start.h"

#include "ctrl/media_file_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/registration_duties.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_recording.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/extension_ringing.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/call_placement.h"
#include "pbx/routing/extcall_dialog.h"
#include "pbx/voicemail/mailbox.h"
#include "pbx/voicemail/mailbox_keys.h"
#include "pbx/voicemail/mailbox_prompts.h"
#include "pbx/voicemail/mailbox_queue.h"
#include "pbx/voicemail/mailbox_states.h"
#include "runtime/settings/settings.h"
#include "runtime/settings/setting_list.h"
#include "sip/message/sip_uri.h"
#include "runtime/sync/boundary.h"

namespace {

// The mailbox takes the call: other legs (still ringing phones) go, pending
// timers of the call's earlier owner go, the inactivity timer starts.
void answer(mailbox& view, bool leg_connected) REQUIRES(ctrl_run_mutex)
{
    cobj_set_stage(view.cobj, str());
    cobj_disconnect_others(view.cobj, view.leg, 486, str("Busy Here"));
    cobj_set_state(view.cobj, str("connected"));
    if (leg_connected) leg_set_state(view.leg, str("connected"));
    cobj_remove_callbacks(view.cobj, false);
    mailbox_arm_inactivity(view, 0);
}

bool redirected(mailbox& view) REQUIRES(ctrl_run_mutex)
{
    if (registration_hooks.update_lastcall) registration_hooks.update_lastcall(view.iu);
    const str destination = mailbox_domain_value(view, domains_col::voicemail);
    if (destination.empty()) return false;
    mailbox_redirect_external(view, destination);
    return true;
}

void record_whole_call(mailbox& view) REQUIRES(ctrl_run_mutex)
{
    if (recording_wanted(view.iu, recording_case::extension, view.domain))
        start_recording(view.cobj, view.leg, view.iu, str("i"), str());
}

void play_first(mailbox& view, int greeting) REQUIRES(ctrl_run_mutex)
{
    view.prompts = mailbox_prompts(view, greeting);
    mailbox_play_prompts(view);
}

void start_recording_entry(mailbox& view, const char* state) REQUIRES(ctrl_run_mutex)
{
    cobj_set_stage(view.cobj, str());
    cobj_disconnect_others(view.cobj, view.leg, 486, str("Busy Here"));
    cobj_set_state(view.cobj, str("connected"));
    cobj_set_stage(view.cobj, str("dt"));
    cobj_remove_callbacks(view.cobj, false);
    mailbox_arm_inactivity(view, 0);
    view.is = str(state);
    play_first(view, 0);
}

}  // namespace

void mailbox_start(mailbox& view, bool owner_access, int greeting)
{
    if (redirected(view)) return;
    answer(view, true);
    const bool owner = owner_access || legs.get(view.leg, legs_col::ext) == str(view.iu, 1);
    send_fax_detection(view.leg_key, true);
    cobj_set_stage(view.cobj, str("dt"));
    view.is = mailbox_entry_state(view, owner);
    if (view.is == "announcement") record_whole_call(view);
    play_first(view, greeting);
}

void mailbox_start_fax(mailbox& view)
{
    if (redirected(view)) return;
    answer(view, true);
    send_fax_detection(view.leg_key, true);
    cobj_set_stage(view.cobj, str("dt"));
    view.is = str("annfax");
    record_whole_call(view);
    play_first(view, 0);
}

void mailbox_start_read(mailbox& view, const str& message_queue)
{
    answer(view, true);
    cobj_set_stage(view.cobj, str("dt"));
    const int message = message_queue.to_int();
    const str leg_account = legs.get(view.leg, legs_col::ext);
    const bool pin_asked =
        mailbox_domain_value(view, domains_col::mb_enter_pin) != "false" && !mailbox_extension_value(view, extensions_col::mb_pin).empty();
    if (leg_account != str(view.iu, 1) || messages.get(message, messages_col::user) != leg_account || pin_asked)
        return mailbox_start(view, false, 0);
    view.is = str("read_short");
    view.i1 = message_queue;
    play_first(view, 0);
}

void mailbox_start_greeting(mailbox& view)
{
    start_recording_entry(view, "greet_prerec");
}

void mailbox_start_name_recording(mailbox& view)
{
    start_recording_entry(view, "name_prerec");
}

void mailbox_start_record_message(mailbox& view)
{
    start_recording_entry(view, "rec1");
}

void mailbox_redirect_external(mailbox& view, const str& destination_template)
{
    sip_uri uri;
    make_destination_uri(uri, expand_account_template(destination_template, view.iu, str()), view.domain);
    const str target = uri.serialize();
    send_fax_detection(view.leg_key, false);
    mailbox_log(view, 6,
                str::sprintf("Redirecting to external voicemail account %s destination %s",
                             str::make_arg(account_name(view.iu)), str::make_arg(target)));
    if (call_object_hooks.set_call_object_user)
        call_object_hooks.set_call_object_user(view.cobj, view.iu, str("extcall"), 0);
    extcall_start_call(view.cobj, target);
    view.cobj = 0;
}

str diversion_value(int account, const str& reason)
{
    const str tail = str(";reason=") + reason + ";screen=no;privacy=off";
    if (ctrl_read_registry(setting::diversion_style) == "sip") return account_from(account, str()) + tail;
    return str("<tel:") + account_name(account) + ">" + tail;
}

void cobj_set_diversion(int call_object, int account, const str& reason)
{
    cobjs.set(call_object, cobjs_col::diversion, diversion_value(account, reason), true);
}

void mailbox_start_call(int call_object, bool owner_access, int greeting)
{
    mailbox view(call_object, 0);
    mailbox_start(view, owner_access, greeting);
}

void mailbox_start_fax_call(int call_object)
{
    mailbox view(call_object, 0);
    mailbox_start_fax(view);
}

void mailbox_start_owner_call(int call_object, int owner)
{
    // The placed call was handed to the owner's mailbox before; a hand-over
    // that left no owner would open no one's mailbox.
    if (cobjs.get(call_object, cobjs_col::iu).to_int() != owner) cobjs.set(call_object, cobjs_col::iu, str(owner, 1), false);
    mailbox_start_call(call_object, true, 0);
}

void mailbox_timer_event(int call_object, int argument, const str& event, const str& data)
{
    (void)argument;
    mailbox view(call_object, 0);
    mailbox_timeout(view, event, data);
}

void mailbox_hangup_event(int call_object, int leg, int primary)
{
    (void)leg;
    (void)primary;
    {
        mailbox view(call_object, 0);
        mailbox_hangup(view);
    }
    cobj_hangup(call_object, 486, str("Busy Here"));
}

void mailbox_eof_event(int call_object)
{
    mailbox view(call_object, 0);
    mailbox_eof(view);
}

void mailbox_dtmf_event(int call_object, int leg, const str& digits)
{
    mailbox view(call_object, leg);
    mailbox_dtmf(view, digits);
}

void register_mailbox_call_type()
{
    install_boundary(*call_type_hooks(str("mailbox")), {
        .timeout = mailbox_timer_event,
        .hangup = mailbox_hangup_event,
        .eof = mailbox_eof_event,
        .dtmf = mailbox_dtmf_event,
    }, {"A mailbox rings no legs and plays no hold music of its own.",
        {"answered", "failed", "hold", "leg_dtmf", "leg_eof", "moh_source", "ringing"}});
}
