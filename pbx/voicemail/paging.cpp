// Paging groups: the view, the start of a page, its states and member calls;
// see paging.h.
#include "pbx/voicemail/paging.h"

#include <set>

#include "core/pattern/number_pattern.h"
#include "core/string/file_helpers.h"
#include "core/text/string_list.h"
#include "core/text/text_wrap.h"
#include "ctrl/admin_notices.h"
#include "ctrl/dialog_commands.h"
#include "ctrl/media_file_commands.h"
#include "ctrl/media_path_commands.h"
#include "ctrl/prompt_files.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/extension_ringing.h"
#include "pbx/routing/call_limits.h"
#include "pbx/routing/call_phases.h"
#include "pbx/voicemail/message_store.h"
#include "prov/ring_tones.h"
#include "runtime/log/log.h"
#include "sip/message/from_to_spec.h"

const char* const hoot_max_duration_timer = "max-duration";

namespace {

const char* const begin_prompt = "$m/page_begin.wav";
const char* const end_prompt = "$m/page_end.wav";
const char* const noise_prompt = "$m/noise.wav";
const char* const beep_prompt = "$m/mb_beep.wav";

void app_log(int domain, int level, const str& text)
{
    call_log(log_category::APP, level, domain, text);
}

// A member whose registrations exist now: others get no call and are not
// counted for the limits.
bool registered_extension(int account) REQUIRES(ctrl_run_mutex)
{
    return account != 0 && is_extension(account) && !account_registrations(account, str()).empty();
}

std::vector<str> member_keys(const hoot& view)
{
    std::vector<str> keys;
    for (const str& key : split_list(view.members, '\t')) keys.push_back(key);
    return keys;
}

void answer_caller(hoot& view, const str& prompt, bool loop, bool alert) REQUIRES(ctrl_run_mutex)
{
    dialog_state_request request;
    request.prompts = prompt;
    request.loop = loop;
    request.alert = alert;
    request.code = 200;
    request.reason = str("Ok");
    send_set_dialog_state(view.leg, view.callid, request);
}

// Rings every member (ascending account id) that may take a call now;
// played pages also wait for each new leg on a timer of its own.
void place_member_calls(hoot& view, const std::set<int>& members, bool secure, bool wait_per_leg)
    REQUIRES(ctrl_run_mutex)
{
    const str group_address = call_object_at(view.call_object).to();
    for (int member : members) {
        if (!extension_available(member, true, true)) continue;
        const int target = redirect_target(member);
        const std::set<int> registrations = account_registrations(target, str());
        if (registrations.empty()) continue;
        const std::set<int> rung = call_extension(registrations, view.call_object, view.leg, group_address,
                                                  group_address, member, secure, ringtone_intercom, str());
        view.pending += int(rung.size());
        if (!wait_per_leg) continue;
        for (int leg : rung)
            cobj_schedule_callback_arg(view.call_object, leg, hoot_member_wait_ms, str(), account_name(member),
                                       false);
    }
}

// The media-only dialog of a multicast page and its leg; its Call-ID
// becomes the member list.
void start_multicast(hoot& view) REQUIRES(ctrl_run_mutex)
{
    const str call_id = make_call_id();
    view.members = call_id;
    const str display = hoot_value(view.account, hoots_col::display);
    send_start_dialog_media(view.domain, call_id, str("ip:") + hoot_value(view.account, hoots_col::ip),
                            display.empty() ? str("PA") : display, hoot_value(view.account, hoots_col::codec));
    const call_object_at call(view.call_object);
    const int leg = leg_create(false, str(), call_id, call.from(), call.to(), view.call_object, str(), false);
    // The stream flows at once; nothing answers it, and it must not count
    // as a member still ringing.
    if (leg != 0) call_leg_at(leg).set_state(str("connected"), true);
}

void start_live_multicast(hoot& view) REQUIRES(ctrl_run_mutex)
{
    hoot_play_to_caller(view, str(noise_prompt));
    view.state = hoot_states::waiting;
    start_multicast(view);
    // The caller's noise stops: the begin tone follows at once.
    dialog_state_request quiet;
    quiet.loop = true;
    quiet.code = 200;
    quiet.reason = str("Ok");
    send_set_dialog_state(view.leg, view.callid, quiet);
    send_change_rtp_dest(view.callid, view.members);
    cobj_set_state(view.call_object, str("connected"));
    hoot_set_state(view, str(hoot_states::begin_tone));
}

// Nobody could be called, or every call failed, although members were
// there: the caller would otherwise hear noise, or speak to nobody.
void end_unplaced_page(hoot& view) REQUIRES(ctrl_run_mutex)
{
    app_log(view.domain, 5, str("Paging: No member could be reached"));
    const call_object_at call(view.call_object);
    hoot_failure_notice(view.domain, call.from(), call.to());
    cobj_hangup(view.call_object, 486, str("Busy Here"));
}

void start_live_page(hoot& view, int caller_extension) REQUIRES(ctrl_run_mutex)
{
    std::set<int> members;
    for (const str& name : split_blanks(hoot_value(view.account, hoots_col::ext))) {
        const int account = find_account(view.domain, name);
        if (account == 0) {
            app_log(view.domain, 5,
                    str::sprintf("Paging: Extension %s cannot be found in domain %s", str::make_arg(name),
                                 str::make_arg(domain_name(view.domain))));
        } else if (account != caller_extension && registered_extension(account)) {
            members.insert(account);
        }
    }
    if (members.empty()) {
        app_log(view.domain, 5, str("Paging: No registered destinations at this moment"));
        cobj_set_state(view.call_object, str("idle"));
        cobj_hangup(view.call_object, 404, str("Not Found"));
        return;
    }
    if (!check_call_limits(view.domain, int(members.size()), false)) {
        app_log(view.domain, 5, str("Paging: Paging would cause too many active calls"));
        hoot_set_state(view, str(hoot_states::refused));
        cobj_hangup(view.call_object, 503, str("Service Unavailable"));
        return;
    }
    hoot_play_to_caller(view, str(noise_prompt));
    view.state = hoot_states::waiting;
    place_member_calls(view, members, call_leg_at(view.leg).sec(), false);
    if (view.pending == 0) {
        end_unplaced_page(view);
        return;
    }
    cobj_schedule_callback_arg(view.call_object, view.leg, hoot_member_wait_ms, str(), str(), false);
}

// Begin tone, file, end tone: the tones only where they exist.
str played_list(const str& file) REQUIRES(ctrl_run_mutex)
{
    std::list<str> items;
    if (!hoot_existing_prompt(str(begin_prompt)).empty()) items.push_back(str(begin_prompt));
    items.push_back(file);
    if (!hoot_existing_prompt(str(end_prompt)).empty()) items.push_back(str(end_prompt));
    return join_list(items);
}

}  // namespace

hoot::hoot(int object, int leg_row) : call_object(object), leg(leg_row), row(object)
{
    if (leg == 0) leg = row.leg;
    callid = leg != 0 ? call_leg_at(leg).id() : str();
    account = row.iu.to_int();
    domain = account != 0 ? account_domain(account) : row.domain;
    state = row.dialog_state;
    members = row.i1;
    pending = loaded_pending = row.i2.to_int();
    message = row.i3;
    prompts = row.dialog_prompts;
}

hoot::~hoot()
{
    row.dialog_state = state;
    row.i1 = members;
    if (pending != loaded_pending) row.i2 = str(pending, 1);
    row.i3 = message;
    row.dialog_prompts = prompts;
    row.store();
}

int hoot_row(int account)
{
    return is_hoot(account) ? users.get(account, users_col::id).to_int() : 0;
}

str hoot_value(int account, hoots_col column)
{
    const int row = hoot_row(account);
    return row != 0 ? hoots.get(row, column) : str();
}

bool hoot_may_page(const str& list, int caller_extension)
{
    if (list == "*") return true;
    if (caller_extension == 0) return false;
    const str name = account_name(caller_extension);
    if (name.empty()) return false;
    for (const str& pattern : split_blanks(list))
        if (match_pattern(name, pattern)) return true;
    return false;
}

str hoot_permission_list(int account)
{
    const str perm = hoot_value(account, hoots_col::perm);
    if (perm.empty() && hoot_value(account, hoots_col::mode) != "multicast") return hoot_value(account, hoots_col::ext);
    return perm;
}

void hoot_start(hoot& view)
{
    view.members = str();
    cobj_set_stage(view.call_object, str());
    cobj_disconnect_others(view.call_object, view.leg, 486, str("Busy Here"));
    cobj_set_state(view.call_object, str("idle"));
    cobj_set_stage(view.call_object, str("dr"));
    view.pending = 0;

    const int caller_extension = call_leg_at(view.leg).ext().to_int();
    if (!hoot_may_page(hoot_permission_list(view.account), caller_extension)) {
        hoot_set_state(view, str(hoot_states::refused));
        cobj_hangup(view.call_object, 403, str("Permission Denied"));
        return;
    }

    from_to_spec address(sip_uri(str("sip"), account_name(view.account), domain_name(view.domain), str()));
    const str display = hoot_value(view.account, hoots_col::display);
    if (!display.empty()) address.set_display_name(display);
    call_object_at(view.call_object).set_to(address.name_addr(), true);

    const str record = hoot_value(view.account, hoots_col::record);
    if (record == "true") {
        hoot_set_state(view, str(hoot_states::beep));
    } else if (record == "static") {
        hoot_set_state(view, str(hoot_states::static_start));
    } else if (hoot_value(view.account, hoots_col::mode) == "multicast") {
        start_live_multicast(view);
    } else {
        start_live_page(view, caller_extension);
    }
}

void hoot_call_members(hoot& view, const str& state, int message)
{
    if (hoot_value(view.account, hoots_col::mode) == "multicast") {
        start_multicast(view);
        send_set_playfile_list(member_keys(view), view.prompts, true, false, true);
        cobj_set_state(view.call_object, str("connected"));
        hoot_set_state(view, state);
        return;
    }
    const int caller_extension = view.leg != 0 ? call_leg_at(view.leg).ext().to_int() : 0;
    const bool caller_hears = hoot_value(view.account, hoots_col::playback) != "false";
    std::set<int> members;
    if (caller_hears && caller_extension != 0) members.insert(caller_extension);
    for (const str& name : split_blanks(hoot_value(view.account, hoots_col::ext))) {
        const int account = find_account(view.domain, name);
        if (!caller_hears && account != 0 && account == caller_extension) continue;
        if (registered_extension(account))
            members.insert(account);
        else
            app_log(view.domain, 5, str::sprintf("Paging: Extension %s cannot be paged", str::make_arg(name)));
    }
    if (members.empty()) {
        hoot_playback_failed(view.domain, message);
        app_log(view.domain, 5, str("Paging: No registered destinations at this moment"));
        cobj_set_state(view.call_object, str("idle"));
        cobj_hangup(view.call_object, 404, str("Not Found"));
        return;
    }
    if (!check_call_limits(view.domain, int(members.size()), false)) {
        hoot_playback_failed(view.domain, message);
        app_log(view.domain, 5, str("Paging: Paging would cause too many active calls"));
        hoot_set_state(view, str(hoot_states::refused));
        cobj_hangup(view.call_object, 503, str("Service Unavailable"));
        return;
    }
    view.state = state;
    place_member_calls(view, members, false, true);
    if (view.pending == 0) {
        hoot_playback_failed(view.domain, message);
        cobj_hangup(view.call_object, 486, str("Busy Here"));
    }
}

void hoot_failure_notice(int domain, const str& from, const str& to)
{
    const str text = str::sprintf("The system could not play back the message from %s to %s.", str::make_arg(from),
                                  str::make_arg(to));
    notify_admins(domain, setting::email_page_failure, str("Page playback failed"), wrap_text(text, 72), str());
}

void hoot_playback_failed(int domain, int message)
{
    const bool known = message > 0 && messages.exists(message);
    hoot_failure_notice(domain, known ? messages.get(message, messages_col::from) : str(),
                        known ? messages.get(message, messages_col::to) : str());
    if (known) delete_page_message(message);
}

void hoot_set_state(hoot& view, const str& state)
{
    if (view.state == state) return;
    view.state = state;
    if (state == hoot_states::begin_tone) {
        const str file = resolve_audio_files(view.callid, str(begin_prompt));
        if (!file_exists(file)) {
            app_log(view.domain, 5, str::sprintf("File %s not found for paging", str::make_arg(file)));
            view.state = hoot_states::speaking;
            // Without a tone nothing else would arm the page's limit.
            hoot_arm_max_duration(view);
            return;
        }
        std::vector<str> keys;
        if (!view.callid.empty()) keys.push_back(view.callid);
        for (const str& key : member_keys(view)) keys.push_back(key);
        send_set_playfile_list(keys, str(begin_prompt), true, false, true);
    } else if (state == hoot_states::end_tone) {
        const str file = resolve_audio_files(view.callid, str(end_prompt));
        if (!file_exists(file)) {
            app_log(view.domain, 5, str::sprintf("File %s not found for paging", str::make_arg(file)));
            cobj_hangup(view.call_object, 486, str("Busy Here"));
            return;
        }
        const std::vector<str> keys = member_keys(view);
        if (!keys.empty()) send_set_playfile_list(keys, str(end_prompt), true, false, true);
    } else if (state == hoot_states::beep) {
        answer_caller(view, str(beep_prompt), false, true);
    } else if (state == hoot_states::recording) {
        const int message = add_message(view.call_object, view.account, str("page"), str("wav"));
        if (message == 0) {
            app_log(view.domain, 5, str("Paging: The page cannot be recorded"));
            cobj_hangup(view.call_object, 503, str("Service Unavailable"));
            return;
        }
        send_set_recording(view.callid, str("page"), messages.get(message, messages_col::filename), false, false, str());
    } else if (state == hoot_states::static_start) {
        answer_caller(view, str(), false, true);
        hoot_proceed(view);
    }
}

void hoot_proceed(hoot& view)
{
    if (view.state == hoot_states::waiting) {
        // Every member call failed: nobody would hear the caller.
        if (view.members.empty()) {
            end_unplaced_page(view);
            return;
        }
        cobj_set_stage(view.call_object, str("dt"));
        cobj_set_state(view.call_object, str("connected"));
        hoot_set_state(view, str(hoot_states::begin_tone));
    } else if (view.state == hoot_states::playing || view.state == hoot_states::static_playing) {
        cobj_set_stage(view.call_object, str("dt"));
        cobj_set_state(view.call_object, str("connected"));
        const std::vector<str> keys = member_keys(view);
        if (!keys.empty()) {
            send_set_playfile_list(keys, view.prompts, true, false, true);
            return;
        }
        hoot_playback_failed(view.domain, view.message.to_int());
        app_log(view.domain, 5, str("Paging: No device available for message playback"));
        cobj_hangup(view.call_object, 503, str("Service Unavailable"));
    } else if (view.state == hoot_states::static_start) {
        cobj_set_stage(view.call_object, str("dt"));
        cobj_set_state(view.call_object, str("connected"));
        hoot_arm_max_duration(view);
        const str file = hoot_value(view.account, hoots_col::wavfile);
        if (file.empty()) {
            app_log(view.domain, 5,
                    str::sprintf("Paging: no static file associated with the paging group %s",
                                 str::make_arg(account_address(view.account))));
            cobj_hangup(view.call_object, 487, str("Temporarily Unavailable"));
            return;
        }
        view.prompts = played_list(file);
        hoot_call_members(view, str(hoot_states::static_playing), 0);
    }
}

void hoot_play_to_caller(hoot& view, const str& prompt)
{
    answer_caller(view, prompt, true, false);
}

void hoot_arm_max_duration(hoot& view)
{
    if (cobj_pending_callbacks(view.call_object, str(hoot_max_duration_timer)) > 0) return;
    const int seconds = get_max_call_duration(view.domain);
    if (seconds <= 0) return;
    app_log(view.domain, 4,
            str::sprintf("Paging %s: Paging will be disconnected after %d seconds",
                         str::make_arg(account_name(view.account)), str::make_arg(seconds)));
    // A limit beyond what a timer holds waits as long as one can.
    const int delay = seconds > 2147483 ? 2147483647 : seconds * 1000;
    cobj_schedule_callback(view.call_object, delay, str(hoot_max_duration_timer), str(), false);
}

str hoot_existing_prompt(const str& item)
{
    const str file = resolve_audio_files(str(), item);
    return file_exists(file) ? file : str();
}

void delete_page_message(int message)
{
    if (!messages.exists(message)) return;
    if (messages.get(message, messages_col::filename) != message_file_name(message, str("wav")))
        messages.set(message, messages_col::filename, str(), false);
    delete_message(message);
}

void hoot_start_call(int call_object)
{
    hoot view(call_object, 0);
    hoot_start(view);
}
