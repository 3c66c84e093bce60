// Members of a conference; see conference_members.h.
#include "pbx/conference/conference_members.h"

#include "ctrl/dialog_commands.h"
#include "ctrl/media_file_commands.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/file_wipers.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_recording.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/prompt_index.h"
#include "pbx/conference/conference_status_mail.h"
#include "pbx/conference/scheduled_calls.h"
#include "pbx/routing/call_phases.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"

namespace {

const str white(" \t\r\n");

void app_log(const conference& view, int level, const str& text) REQUIRES(ctrl_run_mutex)
{
    call_log(log_category::APP, level, view.domain, text);
}

// The other calls of the conference (same room and key), in any state.
std::set<int> other_calls(const conference& view) REQUIRES(ctrl_run_mutex)
{
    std::set<int> calls;
    if (view.key.empty()) return calls;
    for (int other : cobjs_select(cobj_column::iu, str(view.room, 1), cobj_column::i4, view.key))
        if (other != view.call_object) calls.insert(other);
    return calls;
}

void hang_up_others(const conference& view, const str& reason_log, const str& setting_text) REQUIRES(ctrl_run_mutex)
{
    for (int other : other_calls(view)) {
        cobj_set_stage(other, str());
        cobj_hangup(other, 486, str("Busy Here"));
        app_log(view, 8,
                reason_log.empty()
                    ? str::sprintf("Conference is configured to clear call %d when last moderator exited",
                                   str::make_arg(other))
                    : str::sprintf("Conference call %d cleared up by pressing %s", str::make_arg(other),
                                   str::make_arg(setting_text)));
    }
}

// The chime of a member who comes or goes, with the recorded name.
str chime(const conference& view, const char* sound) REQUIRES(ctrl_run_mutex)
{
    if (view.name_file.empty()) return conference_intro(view) == "none" ? str() : str(sound);
    if (view.name_file == "false") return str(sound);
    return str(sound) + " " + view.name_file;
}

// Whether one member of a scheduled conference is recorded on its own.
bool member_recorded(const conference& view) REQUIRES(ctrl_run_mutex)
{
    const int extension = call_leg_at(view.leg).ext().to_int();
    const str member = extension != 0 ? get_extension_value(extension, extensions_col::rec_internal) : str("false");
    const str in_domain = domains.get(account_domain(view.room), domains_col::rec_internal);
    return member == "true" || (member != "false" && in_domain == "true");
}

void call_out(const conference& view) REQUIRES(ctrl_run_mutex)
{
    const str numbers = conference_room_value(view, conferences_col::numbers);
    const int domain = conference_domain(view);
    for (int i = 0;; i++) {
        const str item = numbers.word(i, str(" ")).trim(white);
        if (item.empty()) {
            if (numbers.word(i, str(" ")).empty()) break;
            continue;
        }
        schedule_call(call_wall_clock(), view.room, str("conf_join"), normalize_phone_number(domain, item), str());
    }
}

}  // namespace

str conference_recording_file(const str& name)
{
    return str::sprintf("%s/conference%s.wav", str::make_arg(str("recordings")), str::make_arg(name));
}

str conference_enter_rule(const conference& view)
{
    const str scheduled = conference_schedule_value(view, schedules_col::mod_enter);
    if (!scheduled.empty()) return scheduled;
    const str room = conference_room_value(view, conferences_col::mod_enter);
    return room.empty() ? str("no_mod") : room;
}

str conference_exit_rule(const conference& view)
{
    const str scheduled = conference_schedule_value(view, schedules_col::mod_exit);
    if (!scheduled.empty()) return scheduled;
    const str room = conference_room_value(view, conferences_col::mod_exit);
    return room.empty() ? str("no_change") : room;
}

str conference_music_source(const conference& view)
{
    const str moh = conference_room_value(view, conferences_col::moh);
    const int row = moh.to_int();
    if (row <= 0 || !mohs.exists(row)) return str();
    const str owner = mohs.get(row, mohs_col::domain);
    if (!owner.empty() && owner.to_int() != conference_domain(view)) return str();
    return format_moh_source(mohs.get(row, mohs_col::type), mohs.get(row, mohs_col::file));
}

void conference_music_on(conference& view)
{
    const str source = conference_music_source(view);
    if (!source.empty()) send_set_moh_file(view.callid, source, 65536, 4);
}

void conference_music_off(conference& view, int skip)
{
    if (view.key.empty()) return;
    for (int other : cobjs_select(cobj_column::i4, view.key)) {
        if (other == skip) continue;
        const str callid = call_leg_at(call_object_at(other).leg()).id();
        if (!callid.empty()) send_set_moh_file(callid, str(), 0, -512);
    }
}

void conference_music_step(conference& view)
{
    if (conference_count(view, true) == 1)
        conference_music_on(view);
    else
        conference_music_off(view, view.call_object);
}

bool conference_has_moderator(const conference& view)
{
    if (view.role == "chair") return true;
    for (int other : other_calls(view))
        if (call_object_at(other).i3().trim(white).word(0, white) == "chair") return true;
    return false;
}

bool conference_last_moderator(const conference& view)
{
    if (view.key.empty()) return false;
    for (int other : other_calls(view))
        if (call_object_at(other).i3().trim(white).word(0, white) != "participant") return false;
    return true;
}

void conference_enter(conference& view)
{
    const bool moderator = view.role == "chair";
    dialog_state_request join;
    join.conference = view.key;
    join.code = 200;
    join.reason = str("Ok");
    join.moderator = moderator;
    send_set_dialog_state(view.leg, view.callid, join);
    const str now = call_wall_clock().get_string();
    call_object_at(view.call_object).set_i5(now, true);
    const str announcement = chime(view, "$m/dingdong.wav");
    if (!announcement.empty()) send_play_conference_announcement(view.callid, view.key, announcement);
    const str rule = conference_enter_rule(view);
    if (moderator) {
        if (conference_is_recorded(view))
            send_set_recording(view.callid, view.key, conference_recording_file(view.key), true, true, str());
        if (rule == "unmute_enter") {
            app_log(view, 8,
                    str::sprintf("Conference %s is configured to unmute when the moderator enters",
                                 str::make_arg(view.key)));
            send_conf_mute(view.key, false);
        } else if (rule == "unmute_explicit") {
            app_log(view, 8,
                    str::sprintf("Conference %s is configured to unmute explicitily by the moderator",
                                 str::make_arg(view.key)));
            send_conf_mute(view.key, true);
        }
        conference_music_step(view);
    } else if (conference_has_moderator(view)) {
        if (rule != "unmute_explicit") conference_music_off(view, view.call_object);
    } else if (rule == "unmute_enter" || rule == "unmute_explicit") {
        app_log(view, 8, str::sprintf("No moderator present in conference %s yet", str::make_arg(view.key)));
        send_conf_mute(view.key, true);
        conference_music_on(view);
    } else {
        conference_music_step(view);
    }
    if (view.schedule != 0) {
        if (!conference_is_recorded(view) && member_recorded(view)) {
            // The call's id keeps members who enter in the same second apart.
            const str name = str::sprintf("%d-%d-%d", str::make_arg(static_cast<int>(call_wall_clock().get_time())),
                                          str::make_arg(view.room), str::make_arg(view.call_object));
            const str file = conference_recording_file(name);
            send_set_recording(view.callid, str(view.room, 1), file, true, false, str());
            leg_add_recording(view.leg, view.room, file);
        }
        conference_music_step(view);
    }
    if (conference_room_value(view, conferences_col::type) == "call" && conference_count(view, true) == 1) call_out(view);
}

void conference_command(conference& view, const str& keys)
{
    if (keys.empty()) return;
    const char first = keys[0];
    if (first == '*') {
        view.keypad = str("*");
        return;
    }
    if (first < '0' || first > '9') return;
    view.keypad += keys;
    if (view.keypad.length() > conference_max_keypad) {
        view.keypad = str();
        return;
    }
    const bool moderator = view.role == "chair";
    const str typed = view.keypad;
    auto matches = [&](setting which) { const str text = registry_value(which); return !text.empty() && text == typed; };
    bool done = true;
    if (moderator && matches(setting::conf_terminate)) {
        const str text = registry_value(setting::conf_terminate);
        app_log(view, 4, str::sprintf("Conference cleared up by pressing %s", str::make_arg(text)));
        hang_up_others(view, str("pressed"), text);
    } else if (moderator && matches(setting::conf_list)) {
        const int extension = call_leg_at(view.leg).ext().to_int();
        if (extension != 0) {
            app_log(view, 8,
                    str::sprintf("Conference: %s is pressed, sending the participnats list", str::make_arg(typed)));
            conference_status_email(view, extension);
        }
    } else if (matches(setting::conf_mute)) {
        app_log(view, 8,
                str::sprintf("Conference: %s is pressed, mute the leg %s", str::make_arg(typed),
                             str::make_arg(view.callid)));
        send_call_mute(view.callid, true);
    } else if (matches(setting::conf_unmute)) {
        app_log(view, 8,
                str::sprintf("Conference: %s is pressed, unmute the leg %s", str::make_arg(typed),
                             str::make_arg(view.callid)));
        send_call_mute(view.callid, false);
        conference_music_off(view, view.call_object);
    } else if (moderator && matches(setting::conf_muteall)) {
        app_log(view, 8,
                str::sprintf("Conference: %s is pressed, mute the conf %s users", str::make_arg(typed),
                             str::make_arg(view.key)));
        send_conf_mute(view.key, true);
    } else if (moderator && matches(setting::conf_unmuteall)) {
        app_log(view, 8,
                str::sprintf("Conference: %s is pressed, unmute the conf %s users", str::make_arg(typed),
                             str::make_arg(view.key)));
        send_conf_mute(view.key, false);
        conference_music_off(view, view.call_object);
    } else {
        done = false;
    }
    // A command that ran starts the next one afresh.
    if (done) view.keypad = str();
}

void conference_hangup(conference& view)
{
    const int members = conference_count(view, true);
    const bool last_moderator = view.role == "chair" && conference_last_moderator(view);
    if (view.state == "conference" && members > 1) {
        const str announcement = chime(view, "$m/dongding.wav");
        if (!announcement.empty()) send_play_conference_announcement(view.callid, view.key, announcement);
        if (last_moderator) {
            const str rule = conference_exit_rule(view);
            if (rule == "mute_all") {
                app_log(view, 8,
                        str::sprintf("Conference %s is configured to mute when last moderator exited",
                                     str::make_arg(view.key)));
                send_conf_mute(view.key, true);
            } else if (rule == "hangup_all") {
                app_log(view, 5,
                        str::sprintf("Conference %s is configured to hang up all when the last moderator exited",
                                     str::make_arg(view.key)));
                hang_up_others(view, str(), str());
            }
        }
    }
    // The recorded names go with the last call of the conference: one still
    // in its menu may have recorded a name, or be about to hear the others'.
    if (conference_count(view, false) == 1) wipe_context(str("c:") + view.key);
    cobj_set_stage(view.call_object, str());
}
