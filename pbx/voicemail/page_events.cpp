// What drives a page once it has started; see page_events.h.
#include "pbx/voicemail/page_events.h"

#include "core/text/string_list.h"
#include "ctrl/dialog_events.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/call_phases.h"
#include "pbx/voicemail/paging.h"
#include "runtime/log/log.h"
#include "pbx/calls/call_hooks.h"
#include "runtime/sync/boundary.h"

namespace {

void app_log(int domain, int level, const str& text)
{
    call_log(log_category::APP, level, domain, text);
}

bool settled(int leg) REQUIRES(ctrl_run_mutex)
{
    const str state = call_leg_at(leg).state();
    return state == "connected" || state == "terminated";
}

// One member call fewer to wait for; the page goes on once none is left.
void count_off(hoot& view) REQUIRES(ctrl_run_mutex)
{
    view.pending--;
    if (view.pending == 0) hoot_proceed(view);
}

}  // namespace

void hoot_ringing(hoot& view)
{
    if (view.state == hoot_states::waiting) cobj_set_state(view.call_object, str("alerting"));
}

void hoot_answered(hoot& view, const dialog_response_input& response)
{
    const int leg = legs_find(leg_column::id, response.call_id);
    if (leg == 0) return;
    // The caller is gone and the end tone is playing: a member answering
    // now would stay connected to nothing.
    if (view.state == hoot_states::end_tone) {
        leg_hangup(view.call_object, leg, 486, str("Busy Here"));
        return;
    }
    if (!view.callid.empty()) send_change_rtp_dest(view.callid, response.call_id);
    view.members = view.members.empty() ? response.call_id : view.members + "\t" + response.call_id;
    leg_set_state(leg, str("connected"));
    count_off(view);
}

void hoot_failed(hoot& view, const dialog_response_input& response)
{
    if (legs_find(leg_column::id, response.call_id) == 0) return;
    count_off(view);
}

void hoot_eof(hoot& view)
{
    if (view.state == hoot_states::begin_tone) {
        hoot_set_state(view, str(hoot_states::speaking));
        hoot_arm_max_duration(view);
    } else if (view.state == hoot_states::beep) {
        hoot_set_state(view, str(hoot_states::recording));
        hoot_arm_max_duration(view);
    }
}

void hoot_member_eof(hoot& view, int leg)
{
    if (view.state == hoot_states::end_tone) {
        leg_hangup(view.call_object, leg, 486, str("Busy Here"));
    } else if (view.state == hoot_states::playing) {
        delete_page_message(view.message.to_int());
        cobj_hangup(view.call_object, 486, str("Busy Here"));
    } else if (view.state == hoot_states::static_playing) {
        cobj_hangup(view.call_object, 486, str("Busy Here"));
    }
}

void hoot_hangup(hoot& view, int leg, int own_leg)
{
    if (leg != own_leg) return;
    if (view.state == hoot_states::speaking) {
        hoot_set_state(view, str(hoot_states::end_tone));
        hoot_drop_ringing_members(view);
        return;
    }
    cobj_hangup(view.call_object, 486, str("Busy Here"));
}

void hoot_timeout(hoot& view, int leg, const str& name, const str& data)
{
    if (name == hoot_max_duration_timer) {
        app_log(view.domain, 6, str("Paging max call duration timeout"));
        cobj_hangup(view.call_object, 486, str("Busy Here"));
        return;
    }
    if (view.state == hoot_states::waiting) {
        cobj_set_stage(view.call_object, str("dt"));
        cobj_set_state(view.call_object, str("connected"));
        hoot_set_state(view, str(hoot_states::begin_tone));
        hoot_add_media_destinations(view);
        return;
    }
    if (view.state != hoot_states::playing && view.state != hoot_states::static_playing) return;
    if (!leg_exists(leg) || settled(leg)) return;
    app_log(view.domain, 6,
            str::sprintf("Paging member timeout: Looks like %s is on another call", str::make_arg(data)));
    count_off(view);
}

void hoot_add_media_destinations(hoot& view)
{
    if (view.callid.empty()) return;
    for (const str& key : split_list(view.members, '\t')) send_change_rtp_dest(view.callid, key);
}

void hoot_drop_ringing_members(hoot& view)
{
    for (int leg : legs_select(leg_column::ref, str(view.call_object, 1))) {
        if (leg == view.leg || settled(leg)) continue;
        app_log(view.domain, 6,
                str::sprintf("Paging ended. Member %s is still ringing. Disconnecting now...",
                             str::make_arg(call_leg_at(leg).to())));
        leg_hangup(view.call_object, leg, 486, str("Busy Here"));
    }
}

void register_hoot_call_type()
{
    install_view_call_type<hoot>("hoot", {
        .timeout = [](hoot& view, int argument, const str& event, const str& data) REQUIRES(ctrl_run_mutex) {
            hoot_timeout(view, argument, event, data);
        },
        .hangup = [](hoot& view, int leg, int primary) REQUIRES(ctrl_run_mutex) { hoot_hangup(view, leg, primary); },
        .eof = [](hoot& view) REQUIRES(ctrl_run_mutex) { hoot_eof(view); },
        .leg_eof = [](hoot& view, int leg, const str&) REQUIRES(ctrl_run_mutex) { hoot_member_eof(view, leg); },
        .ringing = [](hoot& view, const dialog_response_input&) REQUIRES(ctrl_run_mutex) { hoot_ringing(view); },
        .answered = [](hoot& view, const dialog_response_input& response) REQUIRES(ctrl_run_mutex) {
            hoot_answered(view, response);
            return false;
        },
        .failed = [](hoot& view, int, const dialog_response_input& response) REQUIRES(ctrl_run_mutex) {
            hoot_failed(view, response);
        },
    }, {
        // Hold and resume change nothing on a page.
        .hold = [](int, bool) { return false; },
    }, {"A page takes no keys and plays no hold music.", {"dtmf", "leg_dtmf", "moh_source"}});
}
